// The update core's UPLOAD cycle and the sending of files against the simulated update server, over
// the datagram transport: folders offered by the test interface, kinds the server refuses, empty
// files, an upload continued where the server has it, and the result file of an applied update.

#include "CoreRig.h"
#include "SimTestSupport.h"
#include "support/TestEnvironment.h"
#include "updater/core/CUpdater.h"

#include <QCoreApplication>
#include <QTest>

using namespace coretest;
using KiroTest::SimUpdater;

namespace
{

std::uint32_t nextTerminal = 2000;

QString uploadFolder(const char* name)
{
    return UpdaterTestInterfaz::dataFolder() + "/uploads/" + name;
}

UploadDir dir(const char* name, std::uint8_t disp, std::uint16_t type, std::uint16_t formato = 0)
{
    UploadDir d;
    d.Path = uploadFolder(name).toStdString();
    d.IdDisp = disp;
    d.IdTipoFile = type;
    d.Formato = formato;
    return d;
}

// The upload the server holds under a name, or an empty object.
QJsonObject uploadNamed(SimUpdater& sim, const QString& name)
{
    for (const QJsonValue& v : sim.uploads())
        if (v.toObject().value("FileName").toString() == name)
            return v.toObject();
    return QJsonObject();
}

} // namespace

class TestUploadCycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusedKind();
    void emptyFile();
    void continuedWhereTheServerIs();
    void nothingToUpload();
    void fileShrank();
    void destroyedMidUpload();
    void cancel_data();
    void cancel();
    void resultFile();
    void storedResultFile_data();
    void storedResultFile();

private:
    UpdaterCoreConfig uploadConfig();

    SimUpdater sim;
};

void TestUploadCycle::initTestCase()
{
    KIRO_REQUIRE_NETNS();
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
}

void TestUploadCycle::init()
{
    freshState();
    QDir(UpdaterTestInterfaz::dataFolder() + "/uploads").removeRecursively();
    QVERIFY(sim.loadScenario(QJsonObject()));
    QVERIFY(sim.clearRequests());
}

UpdaterCoreConfig TestUploadCycle::uploadConfig()
{
    UpdaterCoreConfig c = simConfig(++nextTerminal);
    c.CicloUpdate_Tout = 0;
    c.CicloUpload_Tout = 60;
    return c;
}

// A kind the server refuses with code 2 is not offered again in the cycle; other kinds go on.
void TestUploadCycle::refusedKind()
{
    QVERIFY(sim.loadScenario(QJsonObject{{"refused_kinds", QJsonArray{QJsonArray{5, 7}}}}));
    const QByteArray a1 = content(1500, 'p'), a2 = content(700, 'q'), b1 = content(2500, 'r');
    QVERIFY(writeFile(uploadFolder("a") + "/a1.log", a1));
    QVERIFY(writeFile(uploadFolder("a") + "/a2.log", a2));
    QVERIFY(writeFile(uploadFolder("a") + "/skip.tmp", "x"));
    QVERIFY(writeFile(uploadFolder("b") + "/b1.log", b1));
    QDir().mkpath(uploadFolder("c"));
    auto rig = std::make_unique<CoreRig>();
    rig->app.uploadDirs = {dir("a", 5, 7, 2), dir("b", 5, 8), dir("c", 5, 9)};
    rig->app.acceptUpload = [](const std::string& path) { return path.find(".tmp") == std::string::npos; };
    rig->build(uploadConfig());
    QVERIFY(rig->runPass());

    QCOMPARE(rig->itemResults(STATUS_UPLOADING), (std::vector<std::int32_t>{-17, -17, -1}));
    const UpdaterStatus s = rig->status();
    QCOMPARE(s.UploadResult, -1);
    QCOMPARE(s.UpdateResult, -2);
    QCOMPARE(s.CantItems, 3u);
    QCOMPARE(s.LenTotal, 4700u);
    const QList<QJsonObject> asked = requestsOf(sim, "CHECKUPLOADFILE");
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[0].value("FileName").toString(), QString("a1.log"));
    QCOMPARE(asked[0].value("Formato").toInt(), 2);
    QCOMPARE(asked[0].value("LenFile").toInt(), 1500);
    QCOMPARE(asked[0].value("Firma").toString(), firmaHex(a1));
    QCOMPARE(asked[1].value("FileName").toString(), QString("b1.log"));
    QCOMPARE(offsetsOf(requestsOf(sim, "SENDFILE")), (QList<int>{0, 1024, 2048}));
    const QJsonObject taken = uploadNamed(sim, "b1.log");
    QCOMPARE(taken.value("verdict").toString(), QString("accepted"));
    QCOMPARE(QByteArray::fromHex(taken.value("data").toString().toLatin1()), b1);
    QCOMPARE(rig->app.count("UploadReady"), 1);
    QCOMPARE(rig->app.calls.back().path, (uploadFolder("b") + "/b1.log").toStdString());
    QVERIFY(rig->app.logHas("UPDATERCORE: Directorio: " + uploadFolder("c").toStdString() + " sin files a subir"));
    QCOMPARE(rig->app.openFiles(), 0);
}

// A file of no bytes is announced and closed without a fragment.
void TestUploadCycle::emptyFile()
{
    QVERIFY(writeFile(uploadFolder("a") + "/empty.log", QByteArray()));
    auto rig = std::make_unique<CoreRig>();
    rig->app.uploadDirs = {dir("a", 5, 7)};
    rig->build(uploadConfig());
    QVERIFY(rig->runPass());

    QCOMPARE(rig->status().UploadResult, -1);
    QCOMPARE(requestsOf(sim, "CHECKUPLOADFILE").size(), 1);
    QVERIFY(requestsOf(sim, "SENDFILE").isEmpty());
    QCOMPARE(requestsOf(sim, "UPLOADRESULT").size(), 1);
    QCOMPARE(uploadNamed(sim, "empty.log").value("verdict").toString(), QString("accepted"));
    QCOMPARE(rig->app.count("UploadReady"), 1);
}

// An upload that the server already holds in part is continued from the offset it grants.
void TestUploadCycle::continuedWhereTheServerIs()
{
    const QByteArray data = content(3000, 's');
    QVERIFY(writeFile(uploadFolder("a") + "/big.log", data));
    QVERIFY(sim.setFault(fault("silent_from", "SENDFILE", {{"offset", 2048}})));
    auto rig = std::make_unique<CoreRig>();
    rig->app.uploadDirs = {dir("a", 5, 7)};
    rig->build(uploadConfig());
    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UploadResult, -10);
    QCOMPARE(rig->itemResults(STATUS_UPLOADING), std::vector<std::int32_t>{-10});

    QVERIFY(sim.clearFaults());
    QVERIFY(sim.clearRequests());
    rig->app.advance(60000);
    QVERIFY(rig->runPass());
    QCOMPARE(rig->status().UploadResult, -1);
    QCOMPARE(offsetsOf(requestsOf(sim, "SENDFILE")), QList<int>{2048});
    const QJsonObject taken = uploadNamed(sim, "big.log");
    QCOMPARE(taken.value("verdict").toString(), QString("accepted"));
    QCOMPARE(QByteArray::fromHex(taken.value("data").toString().toLatin1()), data);
}

// Folders without files to offer end the cycle at once, without a connection.
void TestUploadCycle::nothingToUpload()
{
    QDir().mkpath(uploadFolder("a"));
    auto rig = std::make_unique<CoreRig>();
    rig->app.uploadDirs = {dir("a", 5, 7), dir("missing", 5, 8)};
    rig->build(uploadConfig());
    QVERIFY(rig->runPass());

    QCOMPARE(rig->status().UploadResult, -1);
    QCOMPARE(rig->app.connects, 0);
    QCOMPARE(rig->app.frames, 0);
    QVERIFY(sim.requests().isEmpty());
}

// A core destroyed while it sends a file (the updater thread rebuilds its core) closes the file and
// its transport.
void TestUploadCycle::destroyedMidUpload()
{
    QVERIFY(writeFile(uploadFolder("a") + "/log.txt", content(3000, 'u')));
    QVERIFY(sim.setFault(fault("silent_from", "SENDFILE", {{"offset", 2048}})));
    auto rig = std::make_unique<CoreRig>();
    rig->app.uploadDirs = {dir("a", 5, 7)};
    rig->build(uploadConfig());
    QVERIFY(
        rig->runUntil([](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_UPLOADING && s.OffsetItem == 2048; }));
    QCOMPARE(rig->app.openFiles(), 1);
    const int disconnects = rig->app.disconnects;
    rig->destroy();
    QCOMPARE(rig->app.openFiles(), 0);
    QCOMPARE(rig->app.disconnects, disconnects + 1);
}

// A file that ends before the length it was offered with cannot give its next fragment: the transfer
// ends as a file failure instead of sending fragments without data.
void TestUploadCycle::fileShrank()
{
    const QString path = uploadFolder("a") + "/log.txt";
    QVERIFY(writeFile(path, content(2500, 't')));
    auto rig = std::make_unique<CoreRig>();
    rig->app.uploadDirs = {dir("a", 5, 7)};
    int opens = 0;
    rig->app.onOpen = [&](const std::string& p, bool) {
        if (p == path.toStdString() && ++opens == 2) // after the listing's signature
            writeFile(path, content(1024, 't'));
    };
    rig->build(uploadConfig());
    QVERIFY(rig->runPass());

    QCOMPARE(offsetsOf(requestsOf(sim, "SENDFILE")), QList<int>{0});
    QCOMPARE(rig->itemResults(STATUS_UPLOADING), std::vector<std::int32_t>{-13});
    QCOMPARE(rig->status().UploadResult, -13);
    QVERIFY(rig->app.logHas("UPDATERCORE: **** Error Fallo read. FileName: " + path.toStdString()));
    QCOMPARE(rig->app.openFiles(), 0);
}

// A stop is looked at before each file is considered for the list, before each CHECKUPLOADFILE and
// before each SENDFILE; each ends the cycle with -18 where it is.
void TestUploadCycle::cancel_data()
{
    QTest::addColumn<QString>("when"); // "listing", "asking", "sending"
    QTest::addColumn<int>("listed");   // files on the upload list
    QTest::addColumn<int>("asked");    // CHECKUPLOADFILE requests
    QTest::addColumn<int>("sent");     // SENDFILE requests
    QTest::addColumn<int>("resultItem");

    QTest::newRow("while the files are listed") << "listing" << 1 << 0 << 0 << 0;
    QTest::newRow("before asking leave") << "asking" << 2 << 0 << 0 << -18;
    QTest::newRow("between two fragments") << "sending" << 2 << 1 << 1 << -18;
}

void TestUploadCycle::cancel()
{
    QFETCH(QString, when);
    QFETCH(int, listed);
    QFETCH(int, asked);
    QFETCH(int, sent);
    QFETCH(int, resultItem);

    QVERIFY(writeFile(uploadFolder("a") + "/a1.log", content(3000, 'p')));
    QVERIFY(writeFile(uploadFolder("a") + "/a2.log", content(500, 'q')));
    auto rig = std::make_unique<CoreRig>();
    rig->app.uploadDirs = {dir("a", 5, 7)};
    CoreRig* r = rig.get();
    if (when == "listing")
        rig->app.acceptUpload = [r](const std::string&) {
            r->app.updater->StopCiclo(); // on the core's own thread, before the next file
            return true;
        };
    rig->build(uploadConfig());
    if (when == "asking")
        QVERIFY(
            rig->runUntil([](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_UPLOADING && s.NroItem == 1; }));
    if (when == "sending")
        QVERIFY(rig->runUntil(
            [](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_UPLOADING && s.OffsetItem >= 1024; }));
    if (when != "listing")
        rig->withCore([](CUpdater& u) { u.StopCiclo(); });
    QVERIFY(rig->runPass());

    const UpdaterStatus s = rig->status();
    QCOMPARE(s.UploadResult, -18);
    QCOMPARE(s.ResultItem, resultItem);
    QCOMPARE(int(s.CantItems), listed);
    QCOMPARE(requestsOf(sim, "CHECKUPLOADFILE").size(), asked);
    QCOMPARE(requestsOf(sim, "SENDFILE").size(), sent);
    QVERIFY(requestsOf(sim, "UPLOADRESULT").isEmpty());
    QCOMPARE(rig->app.connects, when == "listing" ? 0 : 1);
    QVERIFY(rig->app.logHas("UPDATERCORE: Termino ciclo de UPLOAD. Cancelado por usuario. UploadResult: -18"));
    QCOMPARE(rig->app.openFiles(), 0);
}

// The application reports an applied update with result data; the server grants a descriptor for it
// in its answer to UPDATERESULT and the result file is sent before the update's marks go.
void TestUploadCycle::resultFile()
{
    const Key firmware{4, 1, 0x00020000};
    const QByteArray update = content(2000, 'u');
    const QByteArray result = content(1500, 'z');
    QVERIFY(sim.addUpdate(firmware.IdDisp, firmware.IdTipoUpd, firmware.Version, update));
    UpdaterCoreConfig c = uploadConfig();
    c.CicloUpdate_Tout = 60;
    c.CicloUpload_Tout = 0;
    auto rig = std::make_unique<CoreRig>();
    rig->app.modules = {{4, 1, 0x00010000}};
    CoreRig* r = rig.get();
    rig->app.onApply = [r, &result](const Key& k) {
        r->app.updater->ApplyResult(k.IdDisp, k.IdTipoUpd, k.Version, 0, 3, std::uint32_t(result.size()),
                                    reinterpret_cast<const std::uint8_t*>(result.constData()));
    };
    rig->build(c);
    QVERIFY(rig->runPass());

    QCOMPARE(rig->status().UpdateResult, -1);
    const QJsonArray results = sim.results();
    QCOMPARE(results.size(), 1);
    const QJsonObject reported = results[0].toObject();
    QCOMPARE(reported.value("ResultCode").toInt(), 0);
    QCOMPARE(reported.value("Formato").toInt(), 3);
    QCOMPARE(reported.value("LenFile").toInt(), 1500);
    QCOMPARE(reported.value("Firma").toString(), firmaHex(result));
    QVERIFY(reported.value("FileDescriptor").toInt() != 0);
    QVERIFY(requestsOf(sim, "CHECKUPLOADFILE").isEmpty());
    QCOMPARE(offsetsOf(requestsOf(sim, "SENDFILE")), (QList<int>{0, 1024}));
    const QJsonObject taken = uploadNamed(sim, fileName(firmware));
    QCOMPARE(taken.value("kind").toString(), QString("result"));
    QCOMPARE(taken.value("verdict").toString(), QString("accepted"));
    QCOMPARE(QByteArray::fromHex(taken.value("data").toString().toLatin1()), result);
    QCOMPARE(rig->app.calls.back().name, std::string("DeleteMarks"));
    QCOMPARE(rig->app.count("UploadReady"), 1);
    QCOMPARE(marksOf(firmware), QString());
}

// A stored result with a result file, reported by the results cycle of a pass: the file is sent to the
// descriptor the server grants, and only once the server took it do all the key's marks go; a refused
// fragment or a lost server keeps them for a later pass.
void TestUploadCycle::storedResultFile_data()
{
    QTest::addColumn<QJsonObject>("serverFault");
    QTest::addColumn<QList<int>>("offsets"); // SENDFILE requests
    QTest::addColumn<QString>("verdict");    // of the server's upload
    QTest::addColumn<QString>("marks");

    const QString kept = "APPLYSTART DWLD2 VERIFY2=0 APPLY3=0";
    QTest::newRow("taken") << QJsonObject() << QList<int>{0, 1024} << "accepted"
                           << "";
    QTest::newRow("fragment refused") << fault("code", "SENDFILE", {{"skip", 1}, {"times", 1}, {"code", 9}})
                                      << QList<int>{0, 1024} << "" << kept;
    QTest::newRow("server gone") << fault("silent_from", "SENDFILE", {{"offset", 1024}})
                                 << QList<int>{0, 1024, 1024, 1024} << "" << kept;
}

void TestUploadCycle::storedResultFile()
{
    QFETCH(QJsonObject, serverFault);
    QFETCH(QList<int>, offsets);
    QFETCH(QString, verdict);
    QFETCH(QString, marks);

    const Key firmware{4, 1, 0x00020000};
    const Key other{3, 1, 0x00020000};
    const QByteArray result = content(1500, 'z');
    const QString resultPath = QString::fromStdString(UpdaterTestInterfaz::resultsDir()) + "/" + fileName(firmware);
    QVERIFY(writeFile(resultPath, result));
    MarkApply3 record = apply3(0);
    record.Formato = 3;
    record.LenFile = std::uint32_t(result.size());
    std::memcpy(record.Firma, firmaOf(result).bytes, sizeof record.Firma);
    const QByteArray name = fileName(firmware).toUtf8();
    std::memcpy(record.FileName, name.constData(), std::size_t(name.size()));
    const MarkDwld2 download = dwld2(content(2000, 'u'));
    const MarkVerify2 passed{0};
    QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLYSTART, firmware, nullptr, 0));
    QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::DWLD2, firmware, &download, sizeof download));
    QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::VERIFY2, firmware, &passed, sizeof passed));
    QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLYSTART, other, nullptr, 0));
    QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLY3, firmware, &record, sizeof record));
    if (!serverFault.isEmpty())
        QVERIFY(sim.setFault(serverFault));
    UpdaterCoreConfig c = uploadConfig();
    c.CicloUpload_Tout = 0;
    auto rig = std::make_unique<CoreRig>();
    rig->build(c);
    QVERIFY(rig->runPass());

    QCOMPARE(resultCodes(sim), QList<int>{0});
    QCOMPARE(sim.results()[0].toObject().value("LenFile").toInt(), 1500);
    QVERIFY(requestsOf(sim, "CHECKUPLOADFILE").isEmpty());
    QCOMPARE(offsetsOf(requestsOf(sim, "SENDFILE")), offsets);
    const QJsonObject taken = uploadNamed(sim, fileName(firmware));
    QCOMPARE(taken.value("verdict").toString(), verdict);
    if (verdict == "accepted")
        QCOMPARE(QByteArray::fromHex(taken.value("data").toString().toLatin1()), result);
    QCOMPARE(rig->app.count("UploadReady"), verdict == "accepted" ? 1 : 0);
    QCOMPARE(marksOf(firmware), marks);
    QCOMPARE(marksOf(other), QString("APPLYSTART"));
    QCOMPARE(rig->app.openFiles(), 0);
}

QTEST_GUILESS_MAIN(TestUploadCycle)
#include "tst_UploadCycle.moc"
