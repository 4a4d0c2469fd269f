/*
 * Hands a line to the log instance, or drops it when there is none.
 */
#include "protocol/ProtocolLog.h"

#include "foundation/Log.h"

void protocolLog(const QByteArray& text, quint8 level)
{
    if (Log* log = Log::instance())
        log->write(text, level);
}
