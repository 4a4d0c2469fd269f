#pragma once

#include <QByteArray>
#include <QtGlobal>

// Writes one line to the application log when the log exists. Internal to
// the protocol library.
void protocolLog(const QByteArray& text, quint8 level);
