/*
 * Checks how Config starts up, stores the user's settings, lists its servers and builds its paths.
 * Start-up happens once per process, so tests that need a fresh one call start(), which runs this
 * program as a child on a temporary home folder; childMain() plays the named scenario and reports
 * the resulting state as key and value texts for the parent to compare. Running several children
 * on the same home imitates restarts, with only the files carried over. The remaining tests use
 * this process's own Config::instance() and share its state, so they have to leave it as they
 * found it.
 */
#include "ChildRun.h"
#include "Config.h"
#include "LDateTime.h"
#include "Log.h"
#include "SqlProbe.h"
#include "Version.h"
#include "installation_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Every start must leave these folders and the databases below in place, whatever it found. The
// logs folder is deliberately not among them.
const QStringList createdFolders = {"KIRO", "KIRO/Config", "KIRO/Update/Temp", "KIRO/Update/Downloaded",
                                    "KIRO/Update/Installer"};
const QStringList databases = {"KIRO/Config/historial.db", "KIRO/Config/userConfig.db", "KIRO/Config/marks.db"};

// Runs in the child process. For "save" the arguments are, in order: use proxy, host, port, user,
// password, priority, with "1" for true. QStringList::value gives an empty string for a missing
// one, which reads as false.
int childMain(const QString& scenario, const QStringList& args)
{
    // This must come before the first Config::instance(): with no library paths Qt finds no SQLite
    // plug-in, so start-up itself meets the missing driver.
    if (scenario == "nodriver")
        QCoreApplication::setLibraryPaths({});
    Config* c = Config::instance();
    if (scenario == "save") {
        const bool ok = c->saveUserConfiguration(args.value(0) == "1", args.value(1), args.value(2), args.value(3),
                                                 args.value(4), args.value(5) == "1");
        childPut("saved", ok);
    } else if (scenario == "reset") {
        childPut("saved", c->resetUserConfiguration());
    } else if (scenario == "dump") {
        Log::instance();
        c->logConfiguration();
    } else if (scenario == "nodriver") {
        childPut("saved", c->saveUserConfiguration(true, "h", "1", "u", "p", true));
    } else if (scenario == "savefails") {
        // The driver is there and start-up went well; then userConfig.db cannot be opened any more.
        childPut("sqliteBefore", c->isSqliteAvailable());
        const QString path = c->getUserConfigDbPath();
        // Removing the file is not enough, since SQLite would simply create a new one. A folder of
        // the same name can't be opened as a database, so the save has to fail.
        QFile::remove(path);
        QDir().mkpath(path);
        childPut("saved", c->saveUserConfiguration(true, "h", "1", "u", "p", true));
        // This asks Qt whether the driver is installed, whereas isSqliteAvailable() gives Config's
        // own view. After the failed save the two are expected to differ.
        childPut("driverAvailable", QSqlDatabase::isDriverAvailable("QSQLITE"));
    }
    // The state is reported after the scenario has run, so it includes the scenario's effects;
    // "sqlite" may therefore differ from "sqliteBefore".
    childPut("firstRun", c->isFirstTimeRun());
    childPut("broken", c->isUserConfigBreaked());
    childPut("sqlite", c->isSqliteAvailable());
    bool useProxy = false, priorized = false;
    QString ip, user, pass;
    quint16 port = 0;
    c->getUserConfiguration(useProxy, ip, port, user, pass, priorized);
    childPut("useProxy", useProxy);
    childPut("ip", ip);
    childPut("port", QString::number(port));
    childPut("user", user);
    childPut("pass", pass);
    childPut("priorized", priorized);
    const ServerEndpoint update = c->getUpdateServer();
    childPut("updatePort", QString::number(update.port));
    childPut("updateWs", update.webServiceMode);
    return 0;
}

// The default scenario "startup" matches no branch in childMain(), so such a child only starts and
// reports.
ChildResult start(const QString& home, const QString& scenario = "startup", const QStringList& args = {})
{
    ChildResult r = runChild(home, scenario, args);
    // A failed child is only logged here. The caller notices it through the exit code or through
    // values that are missing and so read as empty.
    if (r.exitCode != 0)
        qWarning("child %s failed: %s", qPrintable(scenario), r.errors.constData());
    return r;
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void startupFlags_data();
    void startupFlags();
    void configurationDump();
    void userConfigurationAcrossRestart();
    void passwordOnlyDecipheredWithProxyOn();
    void resetThenRestart();
    void databaseLayerUnusable_data();
    void databaseLayerUnusable();

    void portTexts_data();
    void portTexts();
    void serverLists();
    void updateServerRotation();
    void pathsAndCredentials();
};

// The two flags exclude each other: a first run means that there was no data folder at all, while
// broken means that the folder existed but the user configuration in it was missing or unusable.
void TestConfig::startupFlags_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<bool>("broken");
    QTest::newRow("no data folder") << "none" << true << false;
    QTest::newRow("data folder without Config") << "kiro" << false << true;
    QTest::newRow("healthy") << "healthy" << false << false;
    QTest::newRow("user configuration table damaged") << "damaged" << false << true;
    QTest::newRow("user configuration file unreadable") << "garbage" << false << true;
    QTest::newRow("user configuration file missing") << "nofile" << false << true;
}

void TestConfig::startupFlags()
{
    QFETCH(QString, setup);
    QFETCH(bool, firstRun);
    QFETCH(bool, broken);
    QTemporaryDir home;
    const QString h = home.path() + "/";
    if (setup == "kiro")
        QVERIFY(QDir().mkpath(h + "KIRO"));
    // The other setups need a complete data folder to work on, so a first child creates it, and
    // must itself report a first run.
    if (setup != "none" && setup != "kiro")
        QCOMPARE(start(h).values.value("firstRun"), QString("1"));
    if (setup == "damaged") {
        // The table keeps its name but loses most of its columns, so looking for the name alone
        // would not reveal the damage. The probe closes at the end of this branch, before the next
        // child opens the file.
        SqlProbe p(h + "KIRO/Config/userConfig.db");
        QVERIFY(p.exec("drop table userConfiguration"));
        QVERIFY(p.exec("create table userConfiguration (useProxy, ProxyIp)"));
    } else if (setup == "garbage") {
        // 600 times the letter z lacks the header of a SQLite file, so the file can't be read as a
        // database at all.
        QVERIFY(writeWholeFile(h + "KIRO/Config/userConfig.db", QByteArray(600, 'z')));
    } else if (setup == "nofile") {
        QVERIFY(QFile::remove(h + "KIRO/Config/userConfig.db"));
    }

    const ChildResult r = start(h);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.values.value("firstRun"), QString(firstRun ? "1" : "0"));
    QCOMPARE(r.values.value("broken"), QString(broken ? "1" : "0"));
    // Damage to one file must not be mistaken for a missing database layer: SQLite stays available
    // in every row.
    QCOMPARE(r.values.value("sqlite"), QString("1"));
    for (const QString& folder : createdFolders)
        QVERIFY2(QFileInfo(h + folder).isDir(), qPrintable(folder));
    for (const QString& db : databases)
        QVERIFY2(QFileInfo(h + db).isFile(), qPrintable(db));
    QVERIFY(!QFileInfo::exists(h + "KIRO/logs"));
    // Nothing else is created in the data folder.
    QCOMPARE(QDir(h + "KIRO").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"Config", "Update"}));

    // Whatever this start mended, the next one finds everything healthy.
    const ChildResult next = start(h);
    QCOMPARE(next.values.value("firstRun"), QString("0"));
    QCOMPARE(next.values.value("broken"), QString("0"));
    // The unreadable file is kept under a new name, not deleted. Exactly one copy after two starts
    // also shows that the second start set nothing aside.
    if (setup == "garbage")
        QCOMPARE(QDir(h + "KIRO/Config").entryList({"userConfig.db.damaged_*"}).size(), 1);
}

void TestConfig::configurationDump()
{
    QTemporaryDir home;
    const QString h = home.path() + "/";
    // A plain start makes no logs folder, so the test creates it before the child writes its log.
    QVERIFY(QDir().mkpath(h + "KIRO/logs"));
    QCOMPARE(start(h, "dump").exitCode, 0);
    const QStringList logs = QDir(h + "KIRO/logs").entryList({"Tandelo_*.txt"});
    QCOMPARE(logs.size(), 1);
    QVERIFY(QRegExp("Tandelo_\\d{8}\\.txt").exactMatch(logs.first()));
    QStringList dump;
    for (const QByteArray& line : readWholeFile(h + "KIRO/logs/" + logs.first()).split('\n')) {
        // Each line begins with a stamp of 18 characters: 8 for the date, a space, 8 for the time,
        // a space. Lines that other code logged are passed over.
        if (line.mid(18).startsWith("Config: ")) {
            QVERIFY(QRegExp("\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ").exactMatch(QString::fromUtf8(line.left(18))));
            dump << QString::fromUtf8(line.mid(18));
        }
    }
    using namespace InstallationSettings;
    const QString ws = "/virtualPos/rest/sendToVP/";
    const QString up = "/virtualPos/rest/updateAPP/";
    const QStringList expected = {
        "Config: Application Ver: 1.6.6.0",
        "Config: Application Ver: 17171968",
        "Config: Wait Port = 10",
        "Config: Log level = 5",
        "Config: Servidores Pos Virtual:",
        QString("Config: Ip: %1 Puerto: 19000").arg(backend1SocketHost),
        QString("Config: Ip: %1 Puerto: 19000").arg(backend2SocketHost),
        "Config: Servidores WebService Pos Virtual:",
        QString("Config: Ip: http://%1%2 Puerto: 80").arg(backend1WebServiceHost, ws),
        QString("Config: Ip: http://%1%2 Puerto: 80").arg(backend2WebServiceHost, ws),
        "Config: Servidores Updater:",
        QString("Config: Ip: %1 Puerto: 19000").arg(updateHost1),
        "Config: Servidores WebService Updater:",
        QString("Config: Ip: http://%1%2 Puerto: 80").arg(updateHost1, up),
        QString("Config: Ip: http://%1%2 Puerto: 80").arg(updateHost2, up),
    };
    QCOMPARE(dump, expected);
}

void TestConfig::userConfigurationAcrossRestart()
{
    QTemporaryDir home;
    const QString h = home.path() + "/";
    const QString password = QString::fromUtf8("pä55-wörd/ñ");
    // Saving and reading happen in two separate processes, so what the second one reports can only
    // have come from the file.
    ChildResult r = start(h, "save", {"1", "proxy.example", "8080", "ana", password, "1"});
    QCOMPARE(r.values.value("saved"), QString("1"));

    r = start(h);
    QCOMPARE(r.values.value("broken"), QString("0"));
    QCOMPARE(r.values.value("useProxy"), QString("1"));
    QCOMPARE(r.values.value("ip"), QString("proxy.example"));
    QCOMPARE(r.values.value("port"), QString("8080"));
    QCOMPARE(r.values.value("user"), QString("ana"));
    QCOMPARE(r.values.value("pass"), password);
    QCOMPARE(r.values.value("priorized"), QString("1"));
    // The web-service preference puts the first web-service update server first.
    QCOMPARE(r.values.value("updatePort"), QString("80"));
    QCOMPARE(r.values.value("updateWs"), QString("1"));

    // In the file the password is enciphered only.
    SqlProbe p(h + "KIRO/Config/userConfig.db");
    const QByteArray blob = p.value("select ProxyPass from userConfiguration").toByteArray();
    // The password has 11 characters but 14 bytes in UTF-8. With the 4 length bytes that makes 18,
    // which padding brings to 32; counting characters would have given a single block.
    QCOMPARE(blob.size(), 32);
    QVERIFY(!blob.contains(password.toUtf8()));
    // The search covers the whole file, not only the row, so a readable copy left elsewhere in the
    // database would be found too.
    QVERIFY(!readWholeFile(h + "KIRO/Config/userConfig.db").contains(password.toUtf8()));
    QCOMPARE(Config::decryptProxyPass(blob), password);
}

void TestConfig::passwordOnlyDecipheredWithProxyOn()
{
    QTemporaryDir home;
    const QString h = home.path() + "/";
    QCOMPARE(start(h, "save", {"0", "proxy.example", "3128", "ana", "secret", "0"}).values.value("saved"),
             QString("1"));
    const ChildResult r = start(h);
    QCOMPARE(r.values.value("useProxy"), QString("0"));
    QCOMPARE(r.values.value("ip"), QString("proxy.example"));
    QCOMPARE(r.values.value("port"), QString("3128"));
    // The save succeeded with a password, and host and port do come back, but with the proxy off
    // the password is reported as empty.
    QCOMPARE(r.values.value("pass"), QString());
    // Without the web-service preference the first update server is the one on port 19000.
    QCOMPARE(r.values.value("updatePort"), QString("19000"));
    QCOMPARE(r.values.value("updateWs"), QString("0"));
}

void TestConfig::resetThenRestart()
{
    QTemporaryDir home;
    const QString h = home.path() + "/";
    QCOMPARE(start(h, "save", {"1", "p", "1", "u", "x", "1"}).values.value("saved"), QString("1"));
    // The save before this stores values unlike the defaults, so each default seen after the
    // restart must come from the reset.
    QCOMPARE(start(h, "reset").values.value("saved"), QString("1"));
    const ChildResult r = start(h);
    QCOMPARE(r.values.value("useProxy"), QString("0"));
    QCOMPARE(r.values.value("ip"), QString());
    QCOMPARE(r.values.value("port"), QString("0"));
    QCOMPARE(r.values.value("priorized"), QString("0"));
    QCOMPARE(r.values.value("updatePort"), QString("19000"));
    // A reset has to leave a configuration that the next start accepts as healthy, not one that it
    // must repair.
    QCOMPARE(r.values.value("broken"), QString("0"));
}

void TestConfig::databaseLayerUnusable_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("expected"); // key=value lines of the child
    // The child tries to save with the proxy on. As that save fails, useProxy=0 shows that the
    // refused values were not taken into memory either, while the update server is still
    // available.
    QTest::newRow("driver missing") << "nodriver"
                                    << QStringList{"sqlite=0", "saved=0", "useProxy=0", "updatePort=19000"};
    // Config gives up on the database layer after the failed save, even though Qt still offers the
    // driver.
    QTest::newRow("driver failure during a save, driver installed")
        << "savefails" << QStringList{"sqliteBefore=1", "saved=0", "driverAvailable=1", "sqlite=0"};
}

void TestConfig::databaseLayerUnusable()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, expected);
    QTemporaryDir home;
    const ChildResult r = start(home.path() + "/", scenario);
    QCOMPARE(r.exitCode, 0);
    // Only the listed keys are compared. The key is put back in front of the child's value so that
    // a failure message shows which one differed; a key the child never reported gives an empty
    // value and fails.
    for (const QString& pair : expected)
        QCOMPARE(pair.section('=', 0, 0) + "=" + r.values.value(pair.section('=', 0, 0)), pair);
}

// Text that is not wholly a number from 0 to 65535 is stored as 0. The last row guards against
// cutting to 16 bits, which would turn 70000 into 4464.
void TestConfig::portTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");
    QTest::newRow("8080") << "8080" << 8080;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not a number") << "80a" << 0;
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("65535") << "65535" << 65535;
    QTest::newRow("beyond 16 bits") << "70000" << 0;
}

void TestConfig::portTexts()
{
    QFETCH(QString, text);
    QFETCH(int, stored);
    Config* c = Config::instance();
    QVERIFY(c->saveUserConfiguration(true, "h", text, "u", "p", false));
    bool useProxy = false, priorized = true;
    QString ip, user, pass;
    // No row expects 1, so a port that the call failed to fill in would be noticed.
    quint16 port = 1;
    c->getUserConfiguration(useProxy, ip, port, user, pass, priorized);
    QCOMPARE(int(port), stored);
    // The value is also read from the file through a separate connection, to show that the stored
    // number agrees with the one in memory. The temporary probe is gone before the reset below.
    QCOMPARE(SqlProbe(c->getUserConfigDbPath()).value("select ProxyPort from userConfiguration").toInt(), stored);
    QVERIFY(c->getUseProxy());
    // The reset returns this process's shared Config to its defaults, so later rows and tests
    // don't inherit the proxy setting.
    QVERIFY(c->resetUserConfiguration());
    QVERIFY(!c->getUseProxy());
}

void TestConfig::serverLists()
{
    const QVector<ServerEndpoint> list = Config::instance()->getTransactionServers();
    QCOMPARE(list.size(), 4);
    // The list alternates between socket and web service and finishes one backend before the next,
    // so a caller going through it in order tries both ways to the first backend before turning to
    // the second.
    const quint16 ports[] = {19000, 80, 19000, 80};
    const bool ws[] = {false, true, false, true};
    const QString ips[] = {
        InstallationSettings::backend1SocketHost,
        QString("http://%1/virtualPos/rest/sendToVP/").arg(InstallationSettings::backend1WebServiceHost),
        InstallationSettings::backend2SocketHost,
        QString("http://%1/virtualPos/rest/sendToVP/").arg(InstallationSettings::backend2WebServiceHost)};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(list[i].port, ports[i]);
        QCOMPARE(list[i].webServiceMode, ws[i]);
        QCOMPARE(list[i].ip, ips[i]);
    }
    QCOMPARE(Config::instance()->indexOfTransactionServer(), -1);
}

void TestConfig::updateServerRotation()
{
    // This process started without a stored preference: UDP first, then both web services.
    Config* c = Config::instance();
    QCOMPARE(c->getUpdateServer().ip, QString(InstallationSettings::updateHost1));
    QCOMPARE(c->getUpdateServer().port, quint16(19000));
    // Starting from true shows that the call really writes false, and doesn't only set the flag
    // when the list wraps.
    bool wrapped = true;
    c->nextUpdateServer(wrapped);
    QVERIFY(!wrapped);
    QCOMPARE(c->getUpdateServer().ip,
             QString("http://%1/virtualPos/rest/updateAPP/").arg(InstallationSettings::updateHost1));
    c->nextUpdateServer(wrapped);
    QVERIFY(!wrapped);
    QCOMPARE(c->getUpdateServer().ip,
             QString("http://%1/virtualPos/rest/updateAPP/").arg(InstallationSettings::updateHost2));
    QVERIFY(c->getUpdateServer().webServiceMode);
    // With three entries, the third step returns to the first and reports the wrap. It also leaves
    // the shared Config at the server where this test began.
    c->nextUpdateServer(wrapped);
    QVERIFY(wrapped);
    QCOMPARE(c->getUpdateServer().port, quint16(19000));
    QVERIFY(!c->getUpdateServer().webServiceMode);
}

void TestConfig::pathsAndCredentials()
{
    Config* c = Config::instance();
    // The folder paths end in a slash, so a file name can be appended directly, as the database
    // paths show.
    const QString home = QDir::homePath() + "/KIRO/";
    QCOMPARE(c->getHomePath(), home);
    QCOMPARE(c->getConfigPath(), home + "Config/");
    QCOMPARE(c->getTempPath(), home + "Update/Temp/");
    QCOMPARE(c->getDownloadedPath(), home + "Update/Downloaded/");
    QCOMPARE(c->getUpdateInstallerPath(), home + "Update/Installer/");
    QCOMPARE(c->getInstallerPath(), c->getUpdateInstallerPath());
    // The path is given whether or not the folder exists; start-up doesn't create it.
    QCOMPARE(c->getLogsPath(), home + "logs/");
    QCOMPARE(c->getUpdaterLogsPath(), home + "logs/Updater/");
    QCOMPARE(c->getHistorialDbPath(), home + "Config/historial.db");
    QCOMPARE(c->getUserConfigDbPath(), home + "Config/userConfig.db");
    QCOMPARE(c->getMarksDbPath(), home + "Config/marks.db");
    QCOMPARE(c->getDatosDbPath(), home + "Config/datos.db");
    QCOMPARE(c->getLogLevel(), qint16(5));
    QCOMPARE(c->getWebServiceUser(), QString("virtual"));
    QCOMPARE(c->getWebServicePassword(), QString(InstallationSettings::webServicePassword));
}

// Passing childMain here lets the processes begun by start() run a scenario instead of the tests.
KIRO_TEST_MAIN_WITH_CHILD(TestConfig, childMain)
#include "tst_Config.moc"
