/*
 * Drives a simulated fare back-end that runs as a child process. Starting writes the scenario to a
 * file, turns the options into a command line and hands both to the ControlledPeer member, which
 * owns the process and the control channel. Later changes go out as posts, and requests and cards
 * are read back out of one state object. The control endpoint sits on the first listen address, so
 * the options are stored before that address is worked out. Failed starts, posts and state reads
 * copy the peer's message into error_.
 */
#include "support/SimBackend.h"

#include "installation_settings.h"
#include "support/TestEnvironment.h"

namespace KiroTest
{

SimBackend::Options SimBackend::Options::forInstallation(const QJsonObject& scenario)
{
    Options options;
    // The default list holds the loopback address; left in place, it would stay first and become
    // the control host.
    options.addresses.clear();
    // The settings may name one address several times; it is kept once, at its first position.
    for (const char* host : {InstallationSettings::backend1SocketHost, InstallationSettings::backend1WebServiceHost,
                             InstallationSettings::backend2SocketHost, InstallationSettings::backend2WebServiceHost}) {
        const QString address = QString::fromLatin1(host);
        if (!options.addresses.contains(address))
            options.addresses.append(address);
    }
    options.scenario = scenario;
    return options;
}

SimBackend::SimBackend()
    : peer_(QStringLiteral("simbackend"))
{
}

SimBackend::~SimBackend()
{
    stop();
}

bool SimBackend::start(const QJsonObject& scenario, const QStringList& addresses)
{
    Options options;
    options.scenario = scenario;
    options.addresses = addresses;
    return start(options);
}

bool SimBackend::start(const Options& options, int timeoutMs)
{
    // Stored before the arguments are built, because controlHost() reads options_.
    options_ = options;
    error_.clear();
    // The scenario file must exist before the start, as its path is passed on the command line.
    if (!peer_.prepare() || !peer_.writeJson(QStringLiteral("scenario.json"), options.scenario)) {
        error_ = peer_.lastError();
        return false;
    }
    QStringList args{
        QStringLiteral("--settings"),  options.settingsPath.isEmpty() ? settingsEnvPath() : options.settingsPath,
        QStringLiteral("--scenario"),  peer_.filePath(QStringLiteral("scenario.json")),
        QStringLiteral("--tcp-port"),  QString::number(options.tcpPort),
        QStringLiteral("--http-port"), QString::number(options.httpPort),
        QStringLiteral("--control"),   controlHost() + QLatin1Char(':') + QString::number(options.controlPort)};
    for (const QString& address : options.addresses)
        args << QStringLiteral("--listen") << address;
    if (!peer_.start(args, controlHost(), options.controlPort, timeoutMs)) {
        error_ = peer_.lastError();
        return false;
    }
    return true;
}

void SimBackend::stop()
{
    peer_.stop();
}

bool SimBackend::isRunning() const
{
    return peer_.isRunning();
}

qint64 SimBackend::processId() const
{
    return peer_.processId();
}

QString SimBackend::controlHost() const
{
    return options_.addresses.isEmpty() ? QStringLiteral("127.0.0.1") : options_.addresses.first();
}

quint16 SimBackend::controlPort() const
{
    return options_.controlPort;
}

QString SimBackend::lastError() const
{
    return error_;
}

QByteArray SimBackend::log()
{
    return peer_.log();
}

bool SimBackend::post(const QByteArray& path, const QJsonValue& body)
{
    if (peer_.post(path, body))
        return true;
    // A later success does not clear error_; only start() does.
    error_ = peer_.lastError();
    return false;
}

bool SimBackend::setFault(const QJsonObject& fault)
{
    return post("/faults", fault);
}

bool SimBackend::setFault(const QString& kind, const QString& transport, const QString& server,
                          const QJsonObject& parameters)
{
    QJsonObject fault = parameters;
    // Inserted over the parameters, so a "kind" among them is replaced.
    fault.insert(QStringLiteral("kind"), kind);
    // An empty transport is left out, which keeps one given in the parameters.
    if (!transport.isEmpty())
        fault.insert(QStringLiteral("transport"), transport);
    if (!server.isEmpty())
        fault.insert(QStringLiteral("server"), server);
    return setFault(fault);
}

bool SimBackend::clearFaults()
{
    return post("/faults/clear", QJsonObject());
}

bool SimBackend::setCards(const QJsonObject& cards)
{
    return post("/cards", cards);
}

bool SimBackend::loadScenario(const QJsonObject& scenario)
{
    return post("/scenario", scenario);
}

bool SimBackend::clearRequests()
{
    return post("/requests/clear", QJsonObject());
}

QJsonObject SimBackend::state()
{
    // An empty object counts as a failed read.
    const QJsonObject out = peer_.state();
    if (out.isEmpty())
        error_ = peer_.lastError();
    return out;
}

QJsonArray SimBackend::requests()
{
    return state().value(QStringLiteral("requests")).toArray();
}

bool SimBackend::waitForRequests(int count, int timeoutMs)
{
    return peer_.waitForRequests(count, timeoutMs);
}

QJsonObject SimBackend::card(const QString& uidHex)
{
    // Looked up in lower case; an unknown card gives an empty object.
    return state().value(QStringLiteral("cards")).toObject().value(uidHex.toLower()).toObject();
}

} // namespace KiroTest
