/*
 * Keeps one process-wide sink pointer in an atomic, so any thread can post while another installs.
 */
#include "UpdaterLogSink.h"

#include <atomic>

namespace
{
std::atomic<UpdaterLogSink*> installedSink{nullptr};
} // namespace

UpdaterLogSink::~UpdaterLogSink() = default;

UpdaterLogSink* UpdaterLogSink::installed()
{
    return installedSink.load(std::memory_order_acquire);
}

void UpdaterLogSink::install(UpdaterLogSink* sink)
{
    installedSink.store(sink, std::memory_order_release);
}

void UpdaterLogSink::post(quint8 level, const QString& text)
{
    // Loaded once, so the check and the write use the same sink even if install() runs meanwhile.
    UpdaterLogSink* sink = installed();
    if (sink && sink->isEnabled(level))
        sink->write(text);
}
