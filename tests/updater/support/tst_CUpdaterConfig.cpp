/*
 * Checks the update library's configuration object: the values it starts with, the log level it
 * sets, the banner it builds about itself and the paths it derives from the executable's folder.
 * The tests share one object, as instance() gives the same pointer again, and they read it without
 * changing it. Expected paths are built from the home and application folders of the machine the
 * test runs on.
 */
#include "CUpdaterConfig.h"
#include "CUpdaterLog.h"
#include "Config.h"
#include "ExpectedBanner.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

class TestCUpdaterConfig : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void setsTheLogLevel();
    void banner();
    void pathsBelowTheExecutable();
};

void TestCUpdaterConfig::defaults()
{
    CUpdaterConfig* c = CUpdaterConfig::instance();
    QVERIFY(c);
    QCOMPARE(CUpdaterConfig::instance(), c);
    QCOMPARE(c->logName, QString("LogUpdater"));
    QCOMPARE(int(c->logLevel), 6);
    QCOMPARE(c->logFolder, QDir::homePath() + "/KIRO/logs/Updater/");
    const UpdaterCoreConfig& r = c->coreConfig;
    QCOMPARE(int(r.IdSistema), 1);
    QCOMPARE(int(r.IdJurisdiccion), 1);
    QCOMPARE(int(r.IdEmpresa), 1);
    QCOMPARE(int(r.TipoTerminal), 1);
    QCOMPARE(r.IdTerminal, 0u);
    QCOMPARE(r.CicloUpdate_Tout, 60u);
    QCOMPARE(r.CicloUpload_Tout, 0u);
    QCOMPARE(int(r.Cmd_Reint), 5);
    QCOMPARE(r.Cmd_Tout, 5000u);
    QCOMPARE(int(r.FragMaxSize), 1024);
    QCOMPARE(r.NroSecFrameIni, 0u);
    QCOMPARE(QString::fromStdString(r.DirDownload), QDir::homePath() + "/KIRO/Update/Temp/");
    QCOMPARE(QString::fromStdString(r.DirUpdates), QDir::homePath() + "/KIRO/Update/Downloaded/");
    QCOMPARE(QString::fromStdString(r.DirResults), QDir::homePath() + "/KIRO/Update/Installer/");
    QVERIFY(c->uptimeMs() >= 0);
}

void TestCUpdaterConfig::setsTheLogLevel()
{
    // Must come first: creating the configuration is what gives the log its level of 6.
    QVERIFY(CUpdaterConfig::instance());
    CUpdaterLog* log = CUpdaterLog::instance();
    QVERIFY(log->isEnabled(0));
    QVERIFY(log->isEnabled(6));
    QVERIFY(!log->isEnabled(7));
    QVERIFY(!log->isEnabled(255));
}

void TestCUpdaterConfig::banner()
{
    const QString banner = CUpdaterConfig::instance()->configurationBanner();
    QVERIFY(banner.endsWith("\n"));
    QStringList lines = banner.split('\n');
    // The text ends with a line break, so split() leaves an empty last piece: 24 pieces for 23
    // lines.
    lines.removeLast();
    QCOMPARE(lines.size(), 23);
    // A stamp such as 17-12-26 09:41:07 has 17 characters. One stamp serves the whole banner, so
    // no line may differ from the first.
    const QString stamp = lines.first().left(17);
    QVERIFY(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(stamp).hasMatch());
    const QString home = QDir::homePath();
    const QStringList expected = expectedBannerLines(home);
    for (int i = 0; i < 23; ++i) {
        QCOMPARE(lines[i].left(17), stamp);
        QCOMPARE(lines[i].mid(17), expected[i]);
    }
}

void TestCUpdaterConfig::pathsBelowTheExecutable()
{
    const QString dir = QCoreApplication::applicationDirPath();
    CUpdaterConfig* c = CUpdaterConfig::instance();
    QCOMPARE(c->getEventosDbPath(), dir + "/dbs/eventos.db");
    QCOMPARE(c->getNewReleasePath(), dir + "/newRelease/");
    QCOMPARE(c->getAppPath(), dir + "/");
    QCOMPARE(c->getParametrosDbPath(), dir + "/dbs/parametros.db");
}

QTEST_GUILESS_MAIN(TestCUpdaterConfig)
#include "tst_CUpdaterConfig.moc"
