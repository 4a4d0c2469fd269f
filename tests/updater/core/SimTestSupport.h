#pragma once

// The update core's scenario tests against the simulated update server: faults, the server's request
// log read by command, and a configuration of a terminal of its own per test (the server keeps lists
// and the last request per terminal).

#include "CoreTestSupport.h"
#include "support/SimUpdater.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace coretest
{

inline QJsonObject fault(const char* kind, const char* command = nullptr, QJsonObject parameters = {})
{
    parameters.insert("kind", kind);
    if (command)
        parameters.insert("command", command);
    return parameters;
}

// The decoded requests of a command that the server read, oldest first.
inline QList<QJsonObject> requestsOf(KiroTest::SimUpdater& sim, const char* command)
{
    QList<QJsonObject> out;
    for (const QJsonValue& v : sim.requests()) {
        const QJsonObject request = v.toObject().value("request").toObject();
        if (request.value("command_name").toString() == command)
            out << request;
    }
    return out;
}

inline QList<int> offsetsOf(const QList<QJsonObject>& requests)
{
    QList<int> out;
    for (const QJsonObject& r : requests)
        out << r.value("Offset").toInt();
    return out;
}

// The result codes the server recorded, oldest first.
inline QList<int> resultCodes(KiroTest::SimUpdater& sim)
{
    QList<int> out;
    for (const QJsonValue& v : sim.results())
        out << v.toObject().value("ResultCode").toInt();
    return out;
}

inline UpdaterCoreConfig simConfig(std::uint32_t terminal)
{
    UpdaterCoreConfig c = testConfig();
    c.IdTerminal = terminal;
    return c;
}

inline QString firmaHex(const QByteArray& data)
{
    return KiroTest::SimUpdater::firma(data).toHex();
}

} // namespace coretest
