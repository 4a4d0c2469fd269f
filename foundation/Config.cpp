/*
 * Builds the process-wide settings object on first use and then answers from it. Construction
 * creates the data folders, loads the user configuration through Sqlite, fills the server lists
 * and runs the database check, in that order, because the update list depends on the loaded
 * web-service preference. Sqlite asks instance() for paths during these steps and gets the
 * half-built object. Later, the user-configuration calls take userConfigMutex, and saving passes
 * the proxy password through the framed AES functions before it is stored.
 */
#include "Config.h"

#include "Aes.h"
#include "Log.h"
#include "ProxyCipherKey.h"
#include "Sqlite.h"
#include "Version.h"
#include "installation_settings.h"

#include <QDir>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QThread>

#include <atomic>

namespace
{

std::atomic<Config*> readyInstance{nullptr}; // fully built
Config* partialInstance = nullptr;           // registered while the constructor runs
// Set while construct() runs. It lets instance() tell a nested call on the building thread from a
// call on another thread, which has to wait.
std::atomic<Qt::HANDLE> constructingThread{nullptr};
QMutex creationMutex;

const char* const transactionWsPath = "/virtualPos/rest/sendToVP/";
const char* const updateWsPath = "/virtualPos/rest/updateAPP/";
constexpr quint16 socketPort = 19000;
constexpr quint16 webServicePort = 80;

ServerEndpoint endpoint(const QString& ip, quint16 port, bool webService)
{
    ServerEndpoint e;
    e.ip = ip;
    e.port = port;
    e.webServiceMode = webService;
    return e;
}

// Nothing is put between host and path, so path must begin with a slash. The port is not part of
// the URL; it travels in the endpoint's own field.
QString webServiceUrl(const char* host, const char* path)
{
    return QStringLiteral("http://") + QString::fromUtf8(host) + QString::fromUtf8(path);
}

} // namespace

Config* Config::instance()
{
    // The acquire pairs with the release store below: a thread that sees the pointer also sees
    // everything construct() wrote.
    Config* config = readyInstance.load(std::memory_order_acquire);
    // Without this test a nested call would lock creationMutex a second time on the same thread
    // and hang. partialInstance needs no lock, as it is returned only to the thread that set it.
    if (config)
        return config;
    // The constructor's own steps ask for the instance (database paths); they get the object being built.
    if (constructingThread.load() == QThread::currentThreadId())
        return partialInstance;

    QMutexLocker creation(&creationMutex);
    // Another thread may have finished the object while this one waited for the mutex, so the
    // pointer is looked at again before building.
    config = readyInstance.load(std::memory_order_acquire);
    if (config)
        return config;
    constructingThread.store(QThread::currentThreadId());
    config = new Config();
    config->construct();
    // Published only after construct() has returned, so other threads never get a half-built
    // object.
    readyInstance.store(config, std::memory_order_release);
    constructingThread.store(nullptr);
    return config;
}

Config::Config()
{
    // Registered before anything else: the user-configuration load and the database check below ask
    // instance() for database paths while the object is still being built.
    partialInstance = this;
}

Config::~Config() = default;

void Config::construct()
{
    QDir dir;
    const QString home = getHomePath();
    if (!dir.exists(home)) {
        // Must be found out before mkpath creates the folder. On such a run the configuration
        // folder is missing too, which sets userConfigBroken below; isUserConfigBreaked() then
        // hides that flag.
        firstRun = true;
        dir.mkpath(home);
    }
    const QString configFolder = getConfigPath();
    if (!dir.exists(configFolder)) {
        userConfigBroken = true;
        dir.mkpath(configFolder);
    }
    // Missing update folders are created without raising a flag. mkpath also makes their common
    // parent, Update.
    for (const QString& folder : {getTempPath(), getDownloadedPath(), getUpdateInstallerPath()}) {
        if (!dir.exists(folder))
            dir.mkpath(folder);
    }

    // No lock is taken, since other threads cannot reach the object yet. It has to come before
    // initUpdateServers(), which reads PriorizedWs.
    loadUserConfiguration();

    initTransactionServers();
    initUpdateServers();

    Sqlite check;
    check.checkIntegrity();
    // The load above and this check each use their own Sqlite object, so a recreated user database
    // is asked about in both places and ends in the same flag.
    if (check.isUserConfigRecreated()) {
        QMutexLocker lock(&userConfigMutex);
        userConfigBroken = true;
    }
}

// Root of every path below, so a change here moves the databases, logs and update folders
// together. The path getters take no lock, and must not: Sqlite asks for database paths while
// userConfigMutex is held, and that mutex is not recursive.
QString Config::getHomePath() const
{
    const QString sep = QDir::separator();
    return QDir::toNativeSeparators(QDir::homePath()) + sep + "KIRO" + sep;
}

QString Config::getConfigPath() const
{
    return getHomePath() + "Config" + QDir::separator();
}

QString Config::getTempPath() const
{
    const QString sep = QDir::separator();
    return getHomePath() + "Update" + sep + "Temp" + sep;
}

QString Config::getDownloadedPath() const
{
    const QString sep = QDir::separator();
    return getHomePath() + "Update" + sep + "Downloaded" + sep;
}

QString Config::getUpdateInstallerPath() const
{
    const QString sep = QDir::separator();
    return getHomePath() + "Update" + sep + "Installer" + sep;
}

QString Config::getInstallerPath() const
{
    return getUpdateInstallerPath();
}

// Unlike the configuration and update folders, this one is not created by construct().
QString Config::getLogsPath() const
{
    return getHomePath() + "logs" + QDir::separator();
}

QString Config::getUpdaterLogsPath() const
{
    return getLogsPath() + "Updater" + QDir::separator();
}

QString Config::getHistorialDbPath() const
{
    return getConfigPath() + "historial.db";
}

QString Config::getUserConfigDbPath() const
{
    return getConfigPath() + "userConfig.db";
}

QString Config::getMarksDbPath() const
{
    return getConfigPath() + "marks.db";
}

QString Config::getDatosDbPath() const
{
    return getConfigPath() + "datos.db";
}

qint16 Config::getLogLevel() const
{
    return logLevel;
}

QString Config::getWebServiceUser() const
{
    return QStringLiteral("virtual");
}

QString Config::getWebServicePassword() const
{
    return QString::fromUtf8(InstallationSettings::webServicePassword);
}

// Each server gets two endpoints: the bare host with the socket port, and a full URL with the
// web-service port.
void Config::initTransactionServers()
{
    TransactionServer first;
    first.socket = endpoint(QString::fromUtf8(InstallationSettings::backend1SocketHost), socketPort, false);
    first.webService =
        endpoint(webServiceUrl(InstallationSettings::backend1WebServiceHost, transactionWsPath), webServicePort, true);
    TransactionServer second;
    second.socket = endpoint(QString::fromUtf8(InstallationSettings::backend2SocketHost), socketPort, false);
    second.webService =
        endpoint(webServiceUrl(InstallationSettings::backend2WebServiceHost, transactionWsPath), webServicePort, true);
    transactionServers.append(first);
    transactionServers.append(second);
}

void Config::initUpdateServers()
{
    updateSocketServers.append(endpoint(QString::fromUtf8(InstallationSettings::updateHost1), socketPort, false));
    updateWebServiceServers.append(
        endpoint(webServiceUrl(InstallationSettings::updateHost1, updateWsPath), webServicePort, true));
    updateWebServiceServers.append(
        endpoint(webServiceUrl(InstallationSettings::updateHost2, updateWsPath), webServicePort, true));

    // The preference is read once, here. A later save changes PriorizedWs but not the order of
    // this list. With it set the order is the two web services, then the socket; otherwise the
    // socket comes first.
    bool priorized;
    {
        QMutexLocker lock(&userConfigMutex);
        priorized = PriorizedWs;
    }
    if (priorized) {
        updateServers += updateWebServiceServers;
        updateServers += updateSocketServers;
    } else {
        updateServers += updateSocketServers;
        updateServers += updateWebServiceServers;
    }
    currentUpdateServer = 0;
}

void Config::initServers()
{
    initTransactionServers();
    initUpdateServers();
}

// Returns the list flattened server by server: first socket, first web service, second socket,
// second web service. The load does nothing once it has succeeded; after a failed one, this call
// tries again.
QVector<ServerEndpoint> Config::getTransactionServers()
{
    {
        QMutexLocker lock(&userConfigMutex);
        loadUserConfiguration();
    }
    QVector<ServerEndpoint> list;
    for (const TransactionServer& server : transactionServers) {
        list.append(server.socket);
        list.append(server.webService);
    }
    return list;
}

// Does not trigger a load; it gives the value from the last load or save.
bool Config::getUseProxy()
{
    QMutexLocker lock(&userConfigMutex);
    return useProxy;
}

ServerEndpoint Config::getUpdateServer() const
{
    // A position outside the list gives an endpoint with an empty ip and port 0, which callers can
    // test for.
    if (currentUpdateServer < 0 || currentUpdateServer >= updateServers.size())
        return ServerEndpoint();
    return updateServers.at(currentUpdateServer);
}

// With three servers the position goes 0, 1, 2, and the next call returns to 0 with wrapped set.
// An empty list sets wrapped at once. The position has no lock, so this must not run alongside
// getUpdateServer() on another thread.
void Config::nextUpdateServer(bool& wrapped)
{
    wrapped = false;
    if (currentUpdateServer < updateServers.size()) {
        ++currentUpdateServer;
        if (currentUpdateServer < updateServers.size())
            return;
    }
    currentUpdateServer = 0;
    wrapped = true;
}

bool Config::isFirstTimeRun() const
{
    return firstRun;
}

bool Config::isUserConfigBreaked() const
{
    QMutexLocker lock(&userConfigMutex);
    // On a first run the missing folder and database are expected, so they are not reported as
    // damage.
    return firstRun ? false : userConfigBroken;
}

int Config::indexOfTransactionServer() const
{
    if (currentTransactionServer.ip.isEmpty())
        return -1;
    for (int i = 0; i < transactionServers.size(); ++i) {
        // The mode picks which of a server's two endpoints is compared; a match needs both ip and
        // port.
        const ServerEndpoint& candidate = currentTransactionServer.webServiceMode ? transactionServers.at(i).webService
                                                                                  : transactionServers.at(i).socket;
        if (candidate.ip == currentTransactionServer.ip && candidate.port == currentTransactionServer.port)
            return i;
    }
    return -1;
}

void Config::logLine(const QString& text) const
{
    Log* log = Log::instance();
    // Without a log object the line is dropped.
    if (log)
        log->write(("Config: " + text).toUtf8(), 0);
}

void Config::logEndpoint(const ServerEndpoint& e) const
{
    logLine("Ip: " + e.ip + " Puerto: " + QString::number(e.port));
}

// Writes the version, port, log level and server lists. The proxy settings and password are left
// out, so userConfigMutex is not needed.
void Config::logConfiguration()
{
    logLine("Application Ver: " + getAppVersionFullString());
    logLine("Application Ver: " + QString::number(getAppVersion()));
    logLine("Wait Port = " + QString::number(waitPort));
    logLine("Log level = " + QString::number(logLevel));
    logLine("Servidores Pos Virtual:");
    for (const TransactionServer& server : qAsConst(transactionServers))
        logEndpoint(server.socket);
    logLine("Servidores WebService Pos Virtual:");
    for (const TransactionServer& server : qAsConst(transactionServers))
        logEndpoint(server.webService);
    logLine("Servidores Updater:");
    for (const ServerEndpoint& e : qAsConst(updateSocketServers))
        logEndpoint(e);
    logLine("Servidores WebService Updater:");
    for (const ServerEndpoint& e : qAsConst(updateWebServiceServers))
        logEndpoint(e);
}

// Called with userConfigMutex held (or from the constructor).
void Config::loadUserConfiguration()
{
    // Set only after a successful read, so a failed load is repeated on the next call and a good
    // one is never read twice.
    if (userConfigLoaded)
        return;
    Sqlite db;
    QByteArray storedPass;
    bool found = false;
    if (db.loadUserConfiguration(useProxy, ProxyIp, ProxyPort, ProxyUser, storedPass, PriorizedWs, found)) {
        if (db.isUserConfigRecreated())
            userConfigBroken = true;
        userConfigLoaded = true;
        // No stored configuration is not an error: both switches go off, including PriorizedWs,
        // whose initial value is true.
        if (!found) {
            useProxy = false;
            PriorizedWs = false;
        } else if (useProxy) {
            // The password is deciphered only when the proxy is on; otherwise ProxyPass keeps the
            // value it had.
            ProxyPass = decryptProxyPass(storedPass);
        }
    } else {
        useProxy = false;
        PriorizedWs = false;
        if (db.isDriverFailure())
            sqliteUsable = false;
        // Nothing here sets this flag back to false, so one failed load marks the configuration as
        // broken for the rest of the run, even if a retry succeeds.
        userConfigBroken = true;
    }
}

void Config::getUserConfiguration(bool& outUseProxy, QString& outIp, quint16& outPort, QString& outUser,
                                  QString& outPass, bool& outPriorizedWs)
{
    QMutexLocker lock(&userConfigMutex);
    loadUserConfiguration();
    outUseProxy = useProxy;
    outIp = ProxyIp;
    outPort = ProxyPort;
    outUser = ProxyUser;
    outPass = ProxyPass;
    outPriorizedWs = PriorizedWs;
}

bool Config::saveUserConfiguration(bool newUseProxy, const QString& newIp, const QString& newPort,
                                   const QString& newUser, const QString& newPass, bool newPriorizedWs)
{
    QMutexLocker lock(&userConfigMutex);
    // The fields change before the write, so the new values apply in this process even when
    // storing them fails and the method returns false.
    useProxy = newUseProxy;
    ProxyIp = newIp;
    // A port outside 0..65535 is not a port: it is kept as 0, like any other text that is not one.
    bool ok = false;
    const uint port = newPort.toUInt(&ok, 10);
    // "8080" is kept as 8080. "70000" parses as a number but exceeds 65535 and becomes 0, as does
    // an empty text.
    ProxyPort = (ok && port <= 0xFFFFu) ? quint16(port) : quint16(0);
    ProxyUser = newUser;
    ProxyPass = newPass;
    PriorizedWs = newPriorizedWs;

    const QByteArray blob = encryptProxyPass(ProxyPass);
    Sqlite db;
    const bool stored = db.saveUserConfiguration(useProxy, ProxyIp, ProxyPort, ProxyUser, blob, PriorizedWs);
    if (!stored && db.isDriverFailure())
        sqliteUsable = false;
    return stored;
}

// Goes through the normal save: the empty port text becomes 0, and the empty password is still
// stored as an enciphered blob.
bool Config::resetUserConfiguration()
{
    return saveUserConfiguration(false, QString(), QString(), QString(), QString(), false);
}

bool Config::isSqliteAvailable()
{
    {
        QMutexLocker lock(&userConfigMutex);
        // A driver failure while loading or saving clears this for the rest of the run, so the
        // answer stays false even if the driver is listed as available.
        if (!sqliteUsable)
            return false;
    }
    return QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
}

// An empty password still gives a blob: 4 length bytes and 12 pad bytes make one 16-byte block.
QByteArray Config::encryptProxyPass(const QString& password)
{
    const ProxyCipherKey cipher;
    QByteArray out;
    aesEncryptFramed(cipher.key(), cipher.iv(), password.toUtf8(), out);
    return out;
}

QString Config::decryptProxyPass(const QByteArray& blob)
{
    const ProxyCipherKey cipher;
    QByteArray out;
    if (!aesDecryptFramed(cipher.key(), cipher.iv(), blob, out))
        return QString();
    // The text ends at the first zero byte, so stored bytes a, b, 0, c give "ab".
    const int zero = out.indexOf('\0');
    if (zero >= 0)
        out.truncate(zero);
    return QString::fromUtf8(out);
}
