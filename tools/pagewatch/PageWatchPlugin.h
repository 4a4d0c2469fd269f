#pragma once

#include <QGenericPlugin>

// The plugin's entry: Qt creates it for "pagewatch:<file>" in
// QT_QPA_GENERIC_PLUGINS while the application object is being built, before
// the program makes its window.
class PageWatchPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "pagewatch.json")

public:
    QObject* create(const QString& key, const QString& parameter) override;
};
