#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVector>

// One back-end or update-server address. ip is a host name for a socket or UDP server, the whole URL
// for a web-service server.
struct ServerEndpoint
{
    QString ip;
    quint16 port = 0;
    bool webServiceMode = false;
};

// One back-end server: its socket endpoint and its web-service endpoint.
struct TransactionServer
{
    ServerEndpoint socket;
    ServerEndpoint webService;
};

// The process-wide settings: compiled-in server lists and log level, the data folder tree under the
// user's home folder, the user configuration (proxy and web-service preference) stored in
// userConfig.db, and the flags of how start-up went. Created on first use by instance(), on the GUI
// thread, and never destroyed. The compiled-in values and paths are read from any thread; the user
// configuration is guarded by a mutex of its own.
class Config
{
public:
    static Config* instance();
    virtual ~Config();

    // Folders end with the native separator.
    QString getHomePath() const;
    QString getConfigPath() const;
    QString getTempPath() const;
    QString getDownloadedPath() const;
    QString getUpdateInstallerPath() const;
    QString getInstallerPath() const;
    QString getLogsPath() const;
    QString getUpdaterLogsPath() const;
    QString getHistorialDbPath() const;
    QString getUserConfigDbPath() const;
    QString getMarksDbPath() const;
    QString getDatosDbPath() const;

    qint16 getLogLevel() const;
    QString getWebServiceUser() const;
    QString getWebServicePassword() const;

    // Socket and web-service endpoint of each back-end server in the order they are tried.
    QVector<ServerEndpoint> getTransactionServers();
    bool getUseProxy();

    ServerEndpoint getUpdateServer() const;
    // Moves to the next update server; wrapped is true when the list was exhausted and the position is
    // back at the first server.
    void nextUpdateServer(bool& wrapped);

    bool isFirstTimeRun() const;
    bool isUserConfigBreaked() const;

    // Writes the configuration to the application log (level 0).
    void logConfiguration();

    void getUserConfiguration(bool& useProxy, QString& proxyIp, quint16& proxyPort, QString& proxyUser,
                              QString& proxyPass, bool& priorizedWs);
    bool saveUserConfiguration(bool useProxy, const QString& proxyIp, const QString& proxyPort,
                               const QString& proxyUser, const QString& proxyPass, bool priorizedWs);
    bool resetUserConfiguration();
    bool isSqliteAvailable();

    // Position in the back-end list of the spare endpoint currentTransactionServer; -1 when none.
    int indexOfTransactionServer() const;
    void initServers();

    // The stored form of the proxy password: its UTF-8 bytes framed and enciphered (AES-128-CBC under the
    // installation's key and vector). decryptProxyPass gives the empty text for a blob that fails.
    static QByteArray encryptProxyPass(const QString& password);
    static QString decryptProxyPass(const QByteArray& blob);

private:
    Config();
    void construct();
    void initTransactionServers();
    void initUpdateServers();
    void loadUserConfiguration();
    void logLine(const QString& text) const;
    void logEndpoint(const ServerEndpoint& endpoint) const;

    QList<TransactionServer> transactionServers;
    QVector<ServerEndpoint> updateSocketServers;
    QVector<ServerEndpoint> updateWebServiceServers;
    QVector<ServerEndpoint> updateServers;
    int currentUpdateServer = 0;
    qint16 logLevel = 5;
    qint16 waitPort = 10;
    bool PriorizedWs = true;
    bool useProxy = false;
    QString ProxyIp;
    quint16 ProxyPort = 0;
    QString ProxyUser;
    QString ProxyPass;
    bool userConfigLoaded = false;
    bool sqliteUsable = true;
    bool userConfigBroken = false;
    bool firstRun = false;

    ServerEndpoint currentTransactionServer; // spare; nothing fills it
    mutable QMutex userConfigMutex;          // the user-configuration fields and their load
};
