#pragma once

#include <QString>

// Where the database layer sends what it has to say about the marks database: the update library's own
// log. That log lives above this folder, so it is reached only through this small interface, which the
// update library's log installs when it is created. Until then nothing is installed and those messages
// are dropped, which is what the update library's log itself does before its configuration sets its
// level.
class UpdaterLogSink
{
public:
    virtual ~UpdaterLogSink();
    virtual bool isEnabled(quint8 level) const = 0;
    virtual bool write(const QString& text) = 0;

    // The installed sink, or null. install() replaces it; the sink must outlive every use.
    static UpdaterLogSink* installed();
    static void install(UpdaterLogSink* sink);

    // Writes text when a sink is installed and admits level.
    static void post(quint8 level, const QString& text);
};
