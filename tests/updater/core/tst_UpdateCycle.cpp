// The update core's passes against the simulated update server, reached over datagrams through the
// application's update-server transport, on real files and marks under the test's HOME: when passes
// run, how the module list is batched, downloads and their resume (also after the process was killed),
// the routing of every kind of failure, the results cycles, cancellation, and one whole scenario.

#include "CoreRig.h"
#include "SimTestSupport.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"
#include "updater/core/CUpdater.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

using namespace coretest;
using KiroTest::SimUpdater;

namespace
{

const Key firmware{4, 1, 0x00020000};
const Key installer{1, 2, 0x01070000};
const IdUpdate firmwareModule{4, 1, 0x00010000};
const IdUpdate installerModule{1, 2, 0x01060000};

std::uint32_t nextTerminal = 1000;

// The child process of resumeAfterKill: downloads until it is killed.
int childDownload(const QStringList& args)
{
    CoreRig rig;
    rig.app.modules = {firmwareModule};
    rig.build(simConfig(args.value(0).toUInt()));
    rig.runUntil([](const UpdaterStatus&) { return false; }, 120000);
    return 0;
}

} // namespace

class TestUpdateCycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void passTiming();
    void zeroIdentities();
    void batching_data();
    void batching();
    void boundedQueries_data();
    void boundedQueries();
    void listStartsAgain();
    void download();
    void resumeAfterKill();
    void destroyedMidDownload();
    void longerThanOffered();
    void downloadMarkNotMatching_data();
    void downloadMarkNotMatching();
    void failureRouting_data();
    void failureRouting();
    void resultReportedLater();
    void registrationRefused_data();
    void registrationRefused();
    void refusedConnectPaced();
    void appliedByTheApplication();
    void startCiclo_data();
    void startCiclo();
    void cancel_data();
    void cancel();
    void scenario();

private:
    UpdaterCoreConfig config(std::uint32_t updatePeriod = 60);

    SimUpdater sim;
    const QByteArray firmwareData = content(5000, 'f');
    const QByteArray installerData = content(3000, 'i');
};

void TestUpdateCycle::initTestCase()
{
    KIRO_REQUIRE_NETNS();
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
}

void TestUpdateCycle::init()
{
    freshState();
    QVERIFY(sim.loadScenario(QJsonObject()));
    QVERIFY(sim.clearRequests());
    for (const QString& name : QDir(sim.catalogueDir()).entryList(QDir::Files))
        QFile::remove(sim.catalogueDir() + "/" + name);
}

UpdaterCoreConfig TestUpdateCycle::config(std::uint32_t updatePeriod)
{
    UpdaterCoreConfig c = simConfig(++nextTerminal);
    c.CicloUpdate_Tout = updatePeriod;
    return c;
}

// A pass right after start-up, then one about every 60 s, with an UPDATE cycle when its period has
// passed since the last one began; a server that refuses is tried again at every pass.
void TestUpdateCycle::passTiming()
{
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->build(config(120));

    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UpdateResult, -1);
    QCOMPARE(rig->status().UploadResult, -2);
    QCOMPARE(requestsOf(sim, "CHECKUPDATE").size(), 1);

    rig->app.advance(58000);
    rig->runSteps(50);
    QCOMPARE(rig->passesStarted(), 1);

    rig->app.advance(2000);
    QVERIFY(rig->runPass());
    QCOMPARE(rig->passesStarted(), 2);
    QCOMPARE(rig->status().UpdateResult, -2); // 60 s since the UPDATE began, of 120
    QCOMPARE(requestsOf(sim, "CHECKUPDATE").size(), 1);

    rig->app.advance(60000);
    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UpdateResult, -1);
    QCOMPARE(requestsOf(sim, "CHECKUPDATE").size(), 2);

    QVERIFY(sim.setFault(fault("refuse")));
    for (int pass = 0; pass < 2; ++pass) {
        const int before = rig->app.frames;
        rig->app.advance(120000);
        QVERIFY(rig->runPass());
        QCOMPARE(rig->status().UpdateResult, -10);
        QCOMPARE(rig->app.frames - before, 3); // the first send and Cmd_Reint retries
    }
    QVERIFY(sim.clearFaults());
    rig->app.advance(120000);
    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UpdateResult, -1);
}

void TestUpdateCycle::zeroIdentities()
{
    UpdaterCoreConfig c = config();
    c.IdSistema = 0;
    c.IdJurisdiccion = 0;
    c.IdEmpresa = 0;
    c.TipoTerminal = 0;
    c.IdTerminal = 0;
    auto rig = std::make_unique<CoreRig>();
    rig->build(c);
    QVERIFY(rig->runPass());

    const QList<QJsonObject> queries = requestsOf(sim, "CHECKUPDATE");
    QCOMPARE(queries.size(), 1);
    QCOMPARE(queries[0].value("IdSistema").toInt(), 0xFF);
    QCOMPARE(queries[0].value("IdJurisdiccion").toInt(), 0xFFFF);
    QCOMPARE(queries[0].value("IdEmpresa").toInt(), 0xFFFF);
    QCOMPARE(queries[0].value("TipoTerminal").toInt(), 0xFF);
    QCOMPARE(queries[0].value("IdTerminal").toDouble(), double(0xFFFFFFFFu));
}

// Each row: the modules, a fault of the server's, and the CHECKUPDATE requests as flags/keys.
void TestUpdateCycle::batching_data()
{
    QTest::addColumn<int>("modules");
    QTest::addColumn<QJsonObject>("serverFault");
    QTest::addColumn<QStringList>("queries");

    QTest::newRow("no modules") << 0 << QJsonObject() << QStringList{"1/0"};
    QTest::newRow("one full batch") << 128 << QJsonObject() << QStringList{"1/128"};
    QTest::newRow("300 modules") << 300 << QJsonObject() << QStringList{"3/128", "2/128", "0/44"};
    QTest::newRow("server has more") << 128 << fault("more_forever", "CHECKUPDATE", {{"times", 1}})
                                     << QStringList{"1/128", "0/0"};
    QTest::newRow("server has more, no modules")
        << 0 << fault("more_forever", "CHECKUPDATE", {{"times", 1}}) << QStringList{"1/0", "0/0"};
}

void TestUpdateCycle::batching()
{
    QFETCH(int, modules);
    QFETCH(QJsonObject, serverFault);
    QFETCH(QStringList, queries);

    if (!serverFault.isEmpty())
        QVERIFY(sim.setFault(serverFault));
    auto rig = std::make_unique<CoreRig>();
    for (int i = 0; i < modules; ++i)
        rig->app.modules.push_back({std::uint8_t(1 + i % 7), std::uint16_t(1 + i / 7), std::uint32_t(i + 1)});
    rig->build(config());
    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UpdateResult, -1);

    QStringList seen;
    int key = 0;
    for (const QJsonObject& q : requestsOf(sim, "CHECKUPDATE")) {
        const QJsonArray keys = q.value("keys").toArray();
        seen << QString("%1/%2").arg(q.value("FragmentoFlags").toInt()).arg(keys.size());
        QCOMPARE(q.value("LenFrag").toInt(), 1024);
        for (const QJsonValue& k : keys) {
            const IdUpdate& m = rig->app.modules[std::size_t(key++)];
            QCOMPARE(k.toObject().value("IdDisp").toInt(), int(m.IdDisp));
            QCOMPARE(k.toObject().value("IdTipoUpd").toInt(), int(m.IdTipoUpd));
            QCOMPARE(k.toObject().value("Version").toInt(), int(m.Version));
        }
    }
    QCOMPARE(seen, queries);
    QCOMPARE(key, modules);
}

// A server that never ends its list, in either way, is asked at most 256 times in a cycle.
void TestUpdateCycle::boundedQueries_data()
{
    QTest::addColumn<QJsonObject>("serverFault");
    QTest::newRow("always more") << fault("more_forever", "CHECKUPDATE");
    QTest::newRow("always starting again") << fault("list_restart", "CHECKUPDATE", {{"times", 100000}});
}

void TestUpdateCycle::boundedQueries()
{
    QFETCH(QJsonObject, serverFault);
    QVERIFY(sim.setFault(serverFault));
    QVERIFY(sim.setOffers(QJsonArray{
        QJsonObject{{"IdDisp", 4}, {"IdTipoUpd", 1}, {"Version", 2}, {"LenFile", 10}, {"Firma", "01020304"}},
        QJsonObject{{"IdDisp", 4}, {"IdTipoUpd", 1}, {"Version", 3}, {"LenFile", 10}, {"Firma", "01020304"}}}));
    UpdaterCoreConfig c = config();
    c.FragMaxSize = 26; // one entry per answer
    auto rig = std::make_unique<CoreRig>();
    rig->build(c);
    QVERIFY(rig->runPass(60000));

    QCOMPARE(rig->status().UpdateResult, -127);
    QCOMPARE(requestsOf(sim, "CHECKUPDATE").size(), 256);
    QVERIFY(rig->app.lastServerList.empty()); // the list never reached the application
}

// An answer with bit 0 in the middle of a list starts the server's list again.
void TestUpdateCycle::listStartsAgain()
{
    QJsonArray offers;
    for (int v = 2; v <= 4; ++v)
        offers.append(
            QJsonObject{{"IdDisp", 4}, {"IdTipoUpd", 1}, {"Version", v}, {"LenFile", 10}, {"Firma", "01020304"}});
    QVERIFY(sim.setOffers(offers));
    QVERIFY(sim.setFault(fault("list_restart", "CHECKUPDATE", {{"times", 1}})));
    UpdaterCoreConfig c = config();
    c.FragMaxSize = 26;
    auto rig = std::make_unique<CoreRig>();
    rig->app.filter = [](std::vector<UpdateDescriptor>& list) { list.clear(); };
    rig->build(c);
    QVERIFY(rig->runPass());

    QCOMPARE(rig->status().UpdateResult, -1);
    QCOMPARE(requestsOf(sim, "CHECKUPDATE").size(), 4);
    QCOMPARE(rig->app.serverTimes.size(), std::size_t(2));
    QCOMPARE(rig->app.lastServerList.size(), std::size_t(3));
    for (std::size_t i = 0; i < 3; ++i)
        QCOMPARE(rig->app.lastServerList[i].Version, std::uint32_t(2 + i));
}

void TestUpdateCycle::download()
{
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->app.applyCodes[firmware] = 0;
    rig->build(config());
    QVERIFY(rig->runPass());

    QCOMPARE(offsetsOf(requestsOf(sim, "GETUPDATE")), (QList<int>{0, 1024, 2048, 3072, 4096}));
    for (const QJsonObject& r : requestsOf(sim, "GETUPDATE"))
        QCOMPARE(r.value("LenFrag").toInt(), 1024);
    // The download's mark: Formato, LenFile and the server's signature, 40 bytes.
    const auto dwld = rig->app.marksSet(MarkId::DWLD2);
    QCOMPARE(dwld.size(), std::size_t(1));
    QCOMPARE(dwld[0].data, bytesOf(dwld2(firmwareData)));
    QCOMPARE(rig->app.count("ApplyUpdate"), 1);
    QCOMPARE(resultCodes(sim), QList<int>{0});
    QCOMPARE(marksOf(firmware), QString());
    QVERIFY(!QFileInfo::exists(updateFolder(firmware)));
    const UpdaterStatus s = rig->status();
    QCOMPARE(s.UpdateResult, -1);
    QCOMPARE(rig->itemResults(), std::vector<std::int32_t>{-1});
    QCOMPARE(s.CantItems, 1u);
    QCOMPARE(s.LenTotal, 5000u);
    QCOMPARE(s.OffsetTotal, 5000u);
}

// A process killed at 3072 of 5000 bytes; the next one continues the file where it ends, once the
// files of other versions of the module are gone.
void TestUpdateCycle::resumeAfterKill()
{
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    QVERIFY(sim.setFault(fault("silent_from", "GETUPDATE", {{"offset", 3072}})));
    const UpdaterCoreConfig c = config();
    // A download that would go on for ever, had the test no end.
    KiroTest::ChildProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--child", "download", QString::number(c.IdTerminal)});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(offsetsOf(requestsOf(sim, "GETUPDATE")).contains(3072), 20000);
    child.kill();
    QVERIFY(child.waitForFinished());
    QCOMPARE(readFile(downloadFile(firmware)), firmwareData.left(3072));

    const QString older = QString::fromStdString(UpdaterTestInterfaz::downloadDir()) + "/04_0001_00010000";
    const QString otherModule = QString::fromStdString(UpdaterTestInterfaz::downloadDir()) + "/03_0001_00010000";
    QVERIFY(writeFile(older, "old"));
    QVERIFY(writeFile(otherModule, "other"));
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.clearRequests());

    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->app.applyCodes[firmware] = 0;
    rig->build(c);
    QVERIFY(rig->runPass());

    QCOMPARE(offsetsOf(requestsOf(sim, "GETUPDATE")), (QList<int>{3072, 4096}));
    QVERIFY(!QFile::exists(older));
    QVERIFY(QFile::exists(otherModule));
    const auto at = [&](const std::string& text) {
        return std::find_if(rig->app.log.begin(), rig->app.log.end(),
                            [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    QVERIFY(at("Archivo en directorio DWLD borrado: " + older.toStdString()) < at("Abre archivo modo APPEND"));
    QVERIFY(rig->app.logHas("Offset ini: 3072"));
    QCOMPARE(resultCodes(sim), QList<int>{0});
    QCOMPARE(rig->status().UpdateResult, -1);
}

// A core that is destroyed in the middle of a download (the updater thread rebuilds its core) leaves
// nothing open behind it: the download file is closed with every fragment taken in it, and the
// transport is closed, so that a late answer cannot reach the next core.
void TestUpdateCycle::destroyedMidDownload()
{
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    QVERIFY(sim.setFault(fault("silent_from", "GETUPDATE", {{"offset", 3072}})));
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->build(config());
    // Right after the step that wrote the second fragment.
    QVERIFY(
        rig->runUntil([](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_UPDATING && s.OffsetItem == 2048; }));
    QCOMPARE(rig->app.openFiles(), 1);
    const int disconnects = rig->app.disconnects;
    rig->destroy();
    QCOMPARE(rig->app.openFiles(), 0);
    QCOMPARE(rig->app.disconnects, disconnects + 1);
    QCOMPARE(readFile(downloadFile(firmware)), firmwareData.left(2048));
}

// A download already longer than offered counts as complete, fails its signature and is reported as
// such; the next pass fetches it afresh.
void TestUpdateCycle::longerThanOffered()
{
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    QVERIFY(writeFile(downloadFile(firmware), firmwareData + "tail"));
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->app.applyCodes[firmware] = 0;
    rig->build(config());
    QVERIFY(rig->runPass());

    QVERIFY(requestsOf(sim, "GETUPDATE").isEmpty());
    QCOMPARE(resultCodes(sim), QList<int>{6});
    QCOMPARE(rig->status().UpdateResult, -12);
    QCOMPARE(rig->itemResults(), std::vector<std::int32_t>{-15});
    QVERIFY(!QFile::exists(downloadFile(firmware)));
    QCOMPARE(marksOf(firmware), QString());

    rig->app.advance(60000);
    QVERIFY(rig->runPass());
    QCOMPARE(offsetsOf(requestsOf(sim, "GETUPDATE")).first(), 0);
    QCOMPARE(resultCodes(sim), (QList<int>{6, 0}));
}

// A complete-download mark whose file is gone, or whose file is not the one recorded, is dropped with
// the file, at start-up or when the item comes up in a cycle, and the update is fetched again from its
// first byte, also when the file cannot be deleted; a changed verified file is never applied.
void TestUpdateCycle::downloadMarkNotMatching_data()
{
    QTest::addColumn<bool>("atStartUp");
    QTest::addColumn<QString>("file"); // "missing", "changed", "changed undeletable", "changed verified"
    QTest::addColumn<QString>("line");

    const QString download = downloadFile(firmware);
    const QString verified = updateFile(firmware);
    const QString drop = "UPDATERCORE: **** Error archivo de marca DWLD2 ";
    for (const bool atStartUp : {true, false}) {
        const char* when = atStartUp ? ", at start-up" : ", in a cycle";
        QTest::newRow(qPrintable(QString("file gone") + when))
            << atStartUp << "missing" << drop + "ausente: " + download;
        QTest::newRow(qPrintable(QString("file changed") + when))
            << atStartUp << "changed" << drop + "con firma distinta: " + download;
        QTest::newRow(qPrintable(QString("file changed, cannot be deleted") + when))
            << atStartUp << "changed undeletable"
            << "UPDATERCORE: **** Error borrando archivo: " + download + ". Se baja nuevamente desde el inicio";
        QTest::newRow(qPrintable(QString("verified file changed") + when))
            << atStartUp << "changed verified" << drop + "con firma distinta: " + verified;
    }
}

void TestUpdateCycle::downloadMarkNotMatching()
{
    QFETCH(bool, atStartUp);
    QFETCH(QString, file);
    QFETCH(QString, line);

    const auto leaveMarksAndFile = [&] {
        const MarkDwld2 record = dwld2(firmwareData);
        QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::DWLD2, firmware, &record, sizeof record));
        const QByteArray changed = content(firmwareData.size(), 'x');
        if (file == "changed verified") {
            const MarkVerify2 passed{0};
            QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::VERIFY2, firmware, &passed, sizeof passed));
            QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLYSTART, firmware, nullptr, 0));
            QVERIFY(writeFile(updateFile(firmware), changed));
        } else if (file != "missing") {
            QVERIFY(writeFile(downloadFile(firmware), changed));
        }
    };
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->app.applyCodes[firmware] = 0;
    if (file == "changed undeletable")
        rig->app.undeletable = fileName(firmware).toStdString();
    QByteArray applied;
    rig->app.onApply = [&](const Key&) { applied = readFile(updateFile(firmware)); };
    if (atStartUp) {
        leaveMarksAndFile();
        QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
        rig->build(config());
        QVERIFY(rig->runPass());
    } else {
        rig->build(config());
        QVERIFY(rig->runPass());
        leaveMarksAndFile();
        QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
        rig->app.advance(60000);
        QVERIFY(rig->runPass());
    }

    QCOMPARE(offsetsOf(requestsOf(sim, "GETUPDATE")), (QList<int>{0, 1024, 2048, 3072, 4096}));
    QCOMPARE(rig->app.count("ApplyUpdate"), 1);
    QCOMPARE(applied, firmwareData);
    QCOMPARE(resultCodes(sim), QList<int>{0});
    QCOMPARE(marksOf(firmware), QString());
    QVERIFY2(rig->app.logHas(line.toStdString()), qPrintable(line));
}

// Each row: a fault of the server's or of the application's side, met by the first of two items
// (firmware of 5000 bytes, installer of 3000), and where it leads.
void TestUpdateCycle::failureRouting_data()
{
    QTest::addColumn<QJsonObject>("serverFault");
    QTest::addColumn<QString>("appFault");
    QTest::addColumn<QList<int>>("items"); // ResultItem of each item reached
    QTest::addColumn<int>("updateResult");
    QTest::addColumn<int>("getUpdates");      // GETUPDATE requests the server read
    QTest::addColumn<QList<int>>("reported"); // ResultCode of each UPDATERESULT taken
    QTest::addColumn<int>("partial");         // bytes of the firmware's download left; -1 none

    const QJsonObject once{{"times", 1}};
    QTest::newRow("lost reply") << fault("drop_reply", "GETUPDATE", once) << "" << QList<int>{-1, -1} << -1 << 9
                                << QList<int>{0, 0} << -1;
    QTest::newRow("late reply") << fault("late", "GETUPDATE", {{"times", 1}, {"seconds", 1.2}}) << ""
                                << QList<int>{-1, -1} << -1 << 9 << QList<int>{0, 0} << -1;
    QTest::newRow("garbled reply") << fault("corrupt_crc", "GETUPDATE", once) << "" << QList<int>{-1, -1} << -1 << 9
                                   << QList<int>{0, 0} << -1;
    QTest::newRow("stale number") << fault("stale_seq", "GETUPDATE", once) << "" << QList<int>{-1, -1} << -1 << 9
                                  << QList<int>{0, 0} << -1;
    QTest::newRow("split reply") << fault("split", "GETUPDATE", once) << "" << QList<int>{-1, -1} << -1 << 8
                                 << QList<int>{0, 0} << -1;
    // A server gone quiet ends the cycle; what was downloaded stays for the next attempt.
    QTest::newRow("silence at 3072") << fault("silent_from", "GETUPDATE", {{"offset", 3072}}) << "" << QList<int>{-10}
                                     << -10 << 6 << QList<int>{} << 3072;
    QTest::newRow("refusal") << fault("refuse") << "" << QList<int>{} << -10 << 0 << QList<int>{} << -1;
    // A server code ends one item; the next one goes on.
    QTest::newRow("server code") << fault("code", "GETUPDATE", {{"times", 1}, {"code", 9}}) << "" << QList<int>{9, -1}
                                 << 9 << 4 << QList<int>{0} << 0;
    QTest::newRow("answers without data") << fault("no_data", "GETUPDATE", {{"skip", 2}, {"times", 3}}) << ""
                                          << QList<int>{-127, -1} << -127 << 8 << QList<int>{0} << 2048;
    // The application's side.
    QTest::newRow("DWLD2 refused") << QJsonObject() << "refuse DWLD2" << QList<int>{-13, -13} << -13 << 8
                                   << QList<int>{} << 5000;
    QTest::newRow("VERIFY2 refused") << QJsonObject() << "refuse VERIFY2" << QList<int>{-13, -13} << -13 << 8
                                     << QList<int>{} << -1;
    QTest::newRow("APPLY3 refused") << QJsonObject() << "refuse APPLY3" << QList<int>{-13, -13} << -13 << 8
                                    << QList<int>{} << -1;
    QTest::newRow("open refused") << QJsonObject() << "unopenable" << QList<int>{-13, -1} << -13 << 3 << QList<int>{0}
                                  << -1;
    QTest::newRow("size unknown") << QJsonObject() << "size fails" << QList<int>{-13, -13} << -13 << 0 << QList<int>{}
                                  << 0;
    QTest::newRow("nothing written") << QJsonObject() << "writes nothing" << QList<int>{-13, -13} << -13 << 2
                                     << QList<int>{} << 0;
    // Room for 4000 bytes behind writes that report buffered bytes as written: the file's size no longer
    // agrees with what was written, and the download stops with what reached the disk.
    QTest::newRow("disk full") << QJsonObject() << "disk full" << QList<int>{-13, -1} << -13 << 7 << QList<int>{0}
                               << 4000;
    // Without its mark the result of an update the application applies itself is never reported.
    QTest::newRow("EXTAPPLY refused") << QJsonObject() << "refuse EXTAPPLY" << QList<int>{-13, -1} << -13 << 8
                                      << QList<int>{0} << -1;
}

void TestUpdateCycle::failureRouting()
{
    QFETCH(QJsonObject, serverFault);
    QFETCH(QString, appFault);
    QFETCH(QList<int>, items);
    QFETCH(int, updateResult);
    QFETCH(int, getUpdates);
    QFETCH(QList<int>, reported);
    QFETCH(int, partial);

    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    QVERIFY(sim.addUpdate(installer.IdDisp, installer.IdTipoUpd, installer.Version, installerData));
    if (!serverFault.isEmpty())
        QVERIFY(sim.setFault(serverFault));
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule, installerModule};
    rig->app.applyCodes[firmware] = 0;
    rig->app.applyCodes[installer] = 0;
    if (appFault == "refuse DWLD2")
        rig->app.refusedMarks = {MarkId::DWLD2};
    if (appFault == "refuse VERIFY2")
        rig->app.refusedMarks = {MarkId::VERIFY2};
    if (appFault == "refuse APPLY3")
        rig->app.refusedMarks = {MarkId::APPLY3};
    if (appFault == "refuse EXTAPPLY") {
        rig->app.refusedMarks = {MarkId::EXTAPPLY};
        rig->app.external.insert(firmware);
    }
    if (appFault == "disk full")
        rig->app.fileCap = 4000;
    if (appFault == "unopenable")
        rig->app.unopenable = fileName(firmware).toStdString();
    rig->app.fileSizeFails = appFault == "size fails";
    rig->app.writeWritesNothing = appFault == "writes nothing";
    rig->build(config());
    QVERIFY(rig->runPass());

    std::vector<std::int32_t> expectedItems(items.begin(), items.end());
    QCOMPARE(rig->itemResults(), expectedItems);
    QCOMPARE(rig->status().UpdateResult, updateResult);
    QCOMPARE(requestsOf(sim, "GETUPDATE").size(), getUpdates);
    QCOMPARE(resultCodes(sim), reported);
    const QFileInfo left(downloadFile(firmware));
    QCOMPARE(left.exists() ? int(left.size()) : -1, partial);
    if (partial > 0)
        QCOMPARE(readFile(downloadFile(firmware)), firmwareData.left(partial));
    if (!reported.isEmpty())
        QCOMPARE(marksOf(installer), QString());
    QCOMPARE(rig->app.openFiles(), 0);
    QVERIFY(rig->app.count("ApplyUpdate") <= items.size()); // each update applied once at most
}

// An UPDATERESULT that failed leaves the result in its mark; the next pass reports it.
void TestUpdateCycle::resultReportedLater()
{
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    QVERIFY(sim.setFault(fault("code", "UPDATERESULT", {{"times", 1}, {"code", 7}})));
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->app.applyCodes[firmware] = 0;
    rig->build(config());
    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UpdateResult, 7);
    QCOMPARE(marksOf(firmware), QString("APPLYSTART DWLD2 VERIFY2=0 APPLY3=0"));
    QVERIFY(resultCodes(sim).isEmpty());

    rig->app.modules = {{firmware.IdDisp, firmware.IdTipoUpd, firmware.Version}};
    rig->history.clear();
    rig->app.advance(60000);
    QVERIFY(rig->runPass());
    QVERIFY(std::any_of(rig->history.begin(), rig->history.end(),
                        [](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_SENDRESULTSAPPLIED; }));
    QCOMPARE(rig->status().SendResultAppliedResult, -1);
    QCOMPARE(resultCodes(sim), QList<int>{0});
    QCOMPARE(marksOf(firmware), QString());
    QCOMPARE(rig->app.count("ApplyUpdate"), 1);
}

// An applied update whose registration the application refuses is reported as 8: at report time of a
// stored result after one refusal, right after applying after a few.
void TestUpdateCycle::registrationRefused_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("registers");

    QTest::newRow("stored result") << true << 1;
    QTest::newRow("after applying") << false << 3;
}

void TestUpdateCycle::registrationRefused()
{
    QFETCH(bool, stored);
    QFETCH(int, registers);

    auto rig = std::make_unique<CoreRig>();
    rig->app.registerAnswers = std::deque<bool>(1000, false);
    if (stored) {
        const MarkApply3 record = apply3(0);
        QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLY3, firmware, &record, sizeof record));
        rig->build(config(0));
    } else {
        QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
        rig->app.modules = {firmwareModule};
        rig->app.applyCodes[firmware] = 0;
        rig->build(config());
    }
    QVERIFY(rig->runPass());

    QCOMPARE(resultCodes(sim), QList<int>{8});
    QCOMPARE(rig->app.count("RegisterApply"), registers);
    QVERIFY(rig->app.logHas("UPDATERCORE: **** Error registrando aplicacion de la actualizacion. IdDisp: 4"));
    QCOMPARE(marksOf(firmware), QString());
    QCOMPARE(rig->status().UpdateResult, stored ? -2 : -1);
}

// A result that waits for a server that cannot be reached: the connection is tried once a pass, and the
// next pass follows the pass period, although the UPDATE cycle, which never began, is due all along;
// only a cycle asked for with StartCiclo starts a pass before that.
void TestUpdateCycle::refusedConnectPaced()
{
    const MarkApply3 record = apply3(0);
    QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLY3, firmware, &record, sizeof record));
    auto rig = std::make_unique<CoreRig>();
    rig->build(config(60));
    rig->withCore([&](CUpdater&) { rig->app.transport.reset(); }); // no connection from now on
    rig->runSteps(20);
    QCOMPARE(rig->app.connects, 1);
    QCOMPARE(rig->status().SendResultAppliedResult, -10);

    rig->app.advance(60000);
    rig->runSteps(300);
    QCOMPARE(rig->app.connects, 2);
    QCOMPARE(rig->passesStarted(), 2);
    QCOMPARE(rig->status().TipoCiclo, std::int32_t(STATUS_IDLE));

    rig->app.advance(60000);
    rig->runSteps(20);
    QCOMPARE(rig->app.connects, 3);

    // An explicit request is not paced: the next pass tries at once.
    rig->runSteps(100);
    QCOMPARE(rig->app.connects, 3);
    rig->withCore([](CUpdater& u) { u.StartCiclo(1); });
    rig->runSteps(20);
    QCOMPARE(rig->app.connects, 4);
    QCOMPARE(rig->passesStarted(), 4);
}

// An update the application applies itself is reported as 1 in the next pass; afterwards nothing of
// the core's is left for it, so a new core neither applies it again nor keeps it from a download.
void TestUpdateCycle::appliedByTheApplication()
{
    QVERIFY(sim.addUpdate(installer.IdDisp, installer.IdTipoUpd, installer.Version, installerData));
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {installerModule};
    rig->app.external.insert(installer);
    rig->build(config());
    QVERIFY(rig->runPass());
    QCOMPARE(rig->itemResults(), std::vector<std::int32_t>{-1});
    QCOMPARE(marksOf(installer), QString("APPLYSTART EXTAPPLY DWLD2 VERIFY2=0"));
    QVERIFY(resultCodes(sim).isEmpty());
    QCOMPARE(rig->app.count("ApplyUpdate"), 0);

    rig->app.modules = {{installer.IdDisp, installer.IdTipoUpd, installer.Version}};
    rig->app.advance(60000);
    QVERIFY(rig->runPass());
    QCOMPARE(resultCodes(sim), QList<int>{1});
    QCOMPARE(rig->status().SendResultPendingResult, -1);
    QCOMPARE(marksOf(installer), QString());

    rig->build(config());
    rig->runSteps(5);
    QCOMPARE(rig->app.count("NeedExternalApply"), 1);
}

// A stop is looked at only before each CHECKUPDATE, GETUPDATE, file offered or SENDFILE; while idle it
// is forgotten, and the results cycles are never interrupted.
void TestUpdateCycle::cancel_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("updateResult");
    QTest::addColumn<QList<int>>("reported");

    QTest::newRow("while idle") << "idle" << -1 << QList<int>{0};
    QTest::newRow("during a download") << "download" << -18 << QList<int>{};
    QTest::newRow("during a results cycle") << "results" << -18 << QList<int>{0};
}

void TestUpdateCycle::cancel()
{
    QFETCH(QString, when);
    QFETCH(int, updateResult);
    QFETCH(QList<int>, reported);

    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule};
    rig->app.applyCodes[firmware] = 0;
    if (when == "results") {
        const Key earlier{4, 1, 0x00010000};
        const MarkApply3 record = apply3(0);
        QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLY3, earlier, &record, sizeof record));
    }
    rig->build(config());
    if (when == "idle") {
        QVERIFY(rig->runPass());
        rig->withCore([](CUpdater& u) { u.StopCiclo(); });
        rig->app.advance(60000);
    }
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    if (when == "download")
        QVERIFY(rig->runUntil(
            [](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_UPDATING && s.OffsetItem >= 1024; }));
    if (when == "results")
        QVERIFY(rig->runUntil([](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_SENDRESULTSAPPLIED; }));
    if (when != "idle")
        rig->withCore([](CUpdater& u) { u.StopCiclo(); });
    QVERIFY(rig->runPass());

    QCOMPARE(rig->status().UpdateResult, updateResult);
    QCOMPARE(resultCodes(sim), reported);
    if (when == "download") {
        QCOMPARE(rig->status().ResultItem, -18);
        const qint64 left = QFileInfo(downloadFile(firmware)).size();
        QVERIFY(left >= 1024 && left < 5000);
    }
    if (when == "results")
        QVERIFY(requestsOf(sim, "CHECKUPDATE").isEmpty());
}

// StartCiclo asks for a cycle in the next pass, at once: bit 0 an UPDATE, bit 1 an UPLOAD; while idle
// the status shows a pass starting, while a cycle runs it stays as it is.
void TestUpdateCycle::startCiclo_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("duringUpdate");
    QTest::addColumn<int>("tipoCiclo"); // right after the call
    QTest::addColumn<int>("updateResult");
    QTest::addColumn<int>("uploadResult");
    QTest::addColumn<int>("queries"); // CHECKUPDATE requests after the call; -1 no pass runs

    QTest::newRow("UPDATE") << 1 << false << 4 << -1 << -2 << 1;
    QTest::newRow("UPLOAD") << 2 << false << 4 << -2 << -1 << 0;
    QTest::newRow("both") << 3 << false << 4 << -1 << -1 << 1;
    QTest::newRow("neither") << 4 << false << 0 << -2 << -2 << -1;
    QTest::newRow("UPLOAD during an UPDATE") << 2 << true << 2 << -1 << -1 << 1;
}

void TestUpdateCycle::startCiclo()
{
    QFETCH(int, flags);
    QFETCH(bool, duringUpdate);
    QFETCH(int, tipoCiclo);
    QFETCH(int, updateResult);
    QFETCH(int, uploadResult);
    QFETCH(int, queries);

    auto rig = std::make_unique<CoreRig>();
    rig->build(config());
    if (duringUpdate)
        QVERIFY(rig->runUntil([](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_UPDATING; }));
    else
        QVERIFY(rig->runPass());
    QVERIFY(sim.clearRequests());
    rig->history.clear();

    UpdaterStatus s;
    rig->withCore([&](CUpdater& u) {
        u.StartCiclo(flags);
        u.GetStatus(s);
    });
    QCOMPARE(s.TipoCiclo, std::int32_t(tipoCiclo));
    if (queries < 0) {
        rig->runSteps(50);
        QCOMPARE(rig->passesStarted(), 0);
        return;
    }
    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UpdateResult, updateResult);
    QCOMPARE(rig->status().UploadResult, uploadResult);
    QCOMPARE(requestsOf(sim, "CHECKUPDATE").size(), queries);
}

// Reader firmware and the application's installer offered to a terminal with both modules; the
// firmware's download meets a lost reply, a bad CRC, a stale number and then silence at 3072; a new
// core resumes it, verifies, applies and reports it, and fetches the installer, which the application
// takes over and the next pass reports.
void TestUpdateCycle::scenario()
{
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, firmwareData));
    QVERIFY(sim.addUpdate(installer.IdDisp, installer.IdTipoUpd, installer.Version, installerData));
    QVERIFY(sim.setFault(fault("drop_reply", "CHECKUPDATE", {{"times", 1}})));
    QVERIFY(sim.setFault(fault("corrupt_crc", "GETUPDATE", {{"times", 1}})));
    QVERIFY(sim.setFault(fault("stale_seq", "GETUPDATE", {{"skip", 1}, {"times", 1}})));
    QVERIFY(sim.setFault(fault("silent_from", "GETUPDATE", {{"offset", 3072}})));
    UpdaterCoreConfig c = config();
    c.Cmd_Reint = 3;

    auto first = std::make_unique<CoreRig>();
    first->app.modules = {firmwareModule, installerModule};
    first->build(c);
    QVERIFY(first->runPass());
    QCOMPARE(first->status().UpdateResult, -10);
    QCOMPARE(first->status().CantItems, 2u);
    QCOMPARE(first->status().LenTotal, 8000u);
    QCOMPARE(first->itemResults(), std::vector<std::int32_t>{-10});
    QCOMPARE(requestsOf(sim, "CHECKUPDATE").size(), 2);
    QCOMPARE(offsetsOf(requestsOf(sim, "GETUPDATE")).mid(0, 6), (QList<int>{0, 0, 0, 1024, 2048, 3072}));
    QCOMPARE(readFile(downloadFile(firmware)), firmwareData.left(3072));
    first.reset();

    QVERIFY(sim.clearFaults());
    QVERIFY(sim.clearRequests());
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {firmwareModule, installerModule};
    rig->app.applyCodes[firmware] = 0;
    rig->app.external.insert(installer);
    rig->build(c);
    QVERIFY(rig->runPass());

    const UpdaterStatus s = rig->status();
    QCOMPARE(s.UpdateResult, -1);
    QCOMPARE(s.CantItems, 2u);
    QCOMPARE(s.LenTotal, 8000u);
    QCOMPARE(rig->itemResults(), (std::vector<std::int32_t>{-1, -1}));
    QCOMPARE(offsetsOf(requestsOf(sim, "GETUPDATE")), (QList<int>{3072, 4096, 0, 1024, 2048}));
    QCOMPARE(rig->app.count("VerifyIntegrity"), 2);
    QCOMPARE(rig->app.count("ApplyUpdate"), 1);
    QCOMPARE(rig->app.count("RegisterApply"), 1);
    QCOMPARE(resultCodes(sim), QList<int>{0});
    QCOMPARE(marksOf(firmware), QString());
    QCOMPARE(marksOf(installer), QString("APPLYSTART EXTAPPLY DWLD2 VERIFY2=0"));

    rig->app.modules = {{firmware.IdDisp, firmware.IdTipoUpd, firmware.Version},
                        {installer.IdDisp, installer.IdTipoUpd, installer.Version}};
    rig->app.advance(60000);
    QVERIFY(rig->runPass());
    QCOMPARE(resultCodes(sim), (QList<int>{0, 1}));
    QCOMPARE(marksOf(installer), QString());
    QCOMPARE(rig->status().UpdateResult, -1);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0 && qstrcmp(argv[2], "download") == 0) {
        QStringList args;
        for (int i = 3; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return childDownload(args);
    }
    TestUpdateCycle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UpdateCycle.moc"
