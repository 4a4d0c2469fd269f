// The update core's item operations and its start-up, on real files and marks under the test's HOME
// with no update server: the identity check, verification, applying and the result records, the
// removal of an update's folders, and what start-up makes of the marks and files an earlier run left.

#include "CoreTestSupport.h"
#include "UpdaterTestInterfaz.h"
#include "updater/core/CUpdater.h"
#include "updater/core/CUpdaterCore.h"

#include <QTest>

using namespace coretest;

namespace
{

// The number parts of this key also appear spelled out in the expected log lines, as 4, 1 and
// 0x00020001. Changing it means changing those texts too.
const Key key{4, 1, 0x00020001};

} // namespace

class TestCUpdaterCore : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init() before each test function and again before each data row, so marks and
    // files stored by one row don't decide the outcome of the next.
    void init() { freshState(); }

    void construction();
    void verification_data();
    void verification();
    void applying_data();
    void applying();
    void recordWithoutTerminator();
    void resultForms_data();
    void resultForms();
    void removeUpdateDir();
    void startUp_data();
    void startUp();
};

// The three fields given bad values must each produce an error line and then show their defaults
// in the configuration dump: 65535, 4294967295 and 1024. The error lines come first, so the dump
// shows the values in use and not the ones passed in.
void TestCUpdaterCore::construction()
{
    UpdaterCoreConfig c = testConfig();
    c.IdEmpresa = 0;
    c.IdTerminal = 0;
    c.FragMaxSize = 7;
    // The application object is declared before the core that receives its address, so it is
    // destroyed after it. The other tests keep the same order.
    UpdaterTestInterfaz app;
    CUpdaterCore core(c, &app);

    const std::string invalid = "UPDATERCORE: **** Error en CUpdaterCore::CUpdaterCore. Se configuro ";
    const std::string fallback = " con valor invalido. Tomando valor por default.";
    const std::vector<std::string> expected = {
        invalid + "IdEmpresa" + fallback,
        invalid + "IdTerminal" + fallback,
        invalid + "FragMaxSize" + fallback,
        "UPDATERCORE: Estructura de configuracion:",
        "UPDATERCORE: IdSistema: 1",
        "UPDATERCORE: IdJurisdiccion: 1",
        "UPDATERCORE: IdEmpresa: 65535",
        "UPDATERCORE: TipoTerminal: 1",
        "UPDATERCORE: IdTerminal: 4294967295",
        "UPDATERCORE: CicloUpdate_Tout: 60",
        "UPDATERCORE: CicloUpload_Tout: 0",
        "UPDATERCORE: Cmd_Reint: 2",
        "UPDATERCORE: Cmd_Tout: 800",
        "UPDATERCORE: FragMaxSize: 1024",
        "UPDATERCORE: NroSecFrameIni: 0",
        "UPDATERCORE: DirDownload: " + c.DirDownload,
        "UPDATERCORE: DirUpdates: " + c.DirUpdates,
        "UPDATERCORE: DirResults: " + c.DirResults,
    };
    // The whole log is compared, so an added, missing or reordered line at construction fails the
    // test.
    QCOMPARE(app.log, expected);

    // A core that has run no cycle reports -2 for both the update and the upload result, while the
    // applied-result field starts at 0.
    UpdaterStatus s;
    core.GetStatus(s);
    QCOMPARE(s.TipoCiclo, 0);
    QCOMPARE(s.UpdateResult, -2);
    QCOMPARE(s.UploadResult, -2);
    QCOMPARE(s.SendResultAppliedResult, 0);
}

// Each row: what the download folder holds, what fails, and what verification leaves.
void TestCUpdaterCore::verification_data()
{
    QTest::addColumn<QByteArray>("downloaded");
    QTest::addColumn<bool>("serverFirmaZero");
    QTest::addColumn<QString>("failure"); // "", "unreadable", "makedir", "rename", "app5", "verify2"
    QTest::addColumn<uint>("code");
    // The working result separates the stages: -12 for a signature mismatch, -13 when the folder
    // or the move fails. It stays at -1 when the application itself refuses, so that case can be
    // told from success only by the stored code.
    QTest::addColumn<int>("working");
    QTest::addColumn<bool>("moved"); // the file is in its update folder afterwards

    const QByteArray good = content(300);
    QTest::newRow("passes") << good << false << "" << 0u << -1 << true;
    // The length is the same as that of the expected content, so only the signature can tell the
    // two files apart.
    QTest::newRow("signature differs") << content(300, 'b') << false << "" << 6u << -12 << false;
    // Nothing can be read, so nothing matches, not even a server signature of zero.
    QTest::newRow("unreadable, server firma 0") << good << true << "unreadable" << 6u << -12 << false;
    QTest::newRow("folder refused") << good << false << "makedir" << 3u << -13 << false;
    QTest::newRow("move refused") << good << false << "rename" << 4u << -13 << false;
    // A code from the application is stored with 32 added, so 5 becomes 37. This keeps it apart
    // from the core's own codes in this table, such as 3, 4 and 6.
    QTest::newRow("application refuses with 5") << good << false << "app5" << 37u << -1 << false;
}

void TestCUpdaterCore::verification()
{
    QFETCH(QByteArray, downloaded);
    QFETCH(bool, serverFirmaZero);
    QFETCH(QString, failure);
    QFETCH(uint, code);
    QFETCH(int, working);
    QFETCH(bool, moved);

    UpdaterTestInterfaz app;
    CUpdaterCore core(testConfig(), &app);
    QVERIFY(writeFile(downloadFile(key), downloaded));
    // The failure switches are set after the core is built and before Verify, so they act on the
    // verification alone.
    app.makeDirFails = failure == "makedir";
    app.renameFails = failure == "rename";
    if (failure == "unreadable")
        app.unreadable = fileName(key).toStdString();
    // The application refuses by returning false and hands its reason back through the pointer.
    if (failure == "app5")
        app.verify = [](const Key&, std::uint32_t* c) {
            *c = 5;
            return false;
        };
    const Firma expected = serverFirmaZero ? Firma() : firmaOf(content(300));

    // Verify returns true in the failing rows as well: the return value says that a verdict was
    // stored, not that the update is good. The verdict itself is in the VERIFY2 mark read next.
    QVERIFY(core.Verify({key.IdDisp, key.IdTipoUpd, key.Version}, 0, expected.bytes));

    MarkVerify2 v{};
    QVERIFY(UpdaterTestInterfaz::readMarkData(MarkId::VERIFY2, key, &v, sizeof v));
    QCOMPARE(uint(v.Code), code);
    QCOMPARE(core.WorkingUpdateResult(), working);
    // The download is gone in every row, moved on success and deleted on failure. A refused file
    // therefore can't be picked up again from the download folder.
    QVERIFY(!QFile::exists(downloadFile(key)));
    QCOMPARE(QFile::exists(updateFile(key)), moved);
    // The update folder exists only after success. When the move or the application refuses, the
    // folder must not be left behind, even if it had been made by then.
    QCOMPARE(QFileInfo(updateFolder(key)).isDir(), moved);
    if (moved) {
        QCOMPARE(readFile(updateFile(key)), downloaded);
        QCOMPARE(app.count("VerifyIntegrity"), 1);
        // The result of find_if can be dereferenced without a check for end(), because the count
        // just before has already proved that there is one such call.
        const auto call = std::find_if(app.calls.begin(), app.calls.end(),
                                       [](const UpdaterTestInterfaz::Call& c) { return c.name == "VerifyIntegrity"; });
        // The path passed to the application is the one in the update folder, which shows that the
        // file is moved first and judged by the application afterwards.
        QCOMPARE(call->path, updateFile(key).toStdString());
    }
    QVERIFY(app.logHas("UPDATERCORE: Termino verificacion de actualizacion. IdDisp: 4. IdTipoUpd: 1. Ver: "
                       "0x00020001. VerifyIntegrityCode: " +
                       std::to_string(code)));

    // A VERIFY2 mark that cannot be stored is told to the caller.
    freshState();
    // The file has to be written again, since the first Verify took it away. The row's failure
    // switches are still set, so the refused mark is tried with good and bad verdicts alike.
    QVERIFY(writeFile(downloadFile(key), downloaded));
    app.refusedMarks = {MarkId::VERIFY2};
    QVERIFY(!core.Verify({key.IdDisp, key.IdTipoUpd, key.Version}, 0, expected.bytes));
}

void TestCUpdaterCore::applying_data()
{
    QTest::addColumn<bool>("external");
    QTest::addColumn<int>("reported"); // code the application reports from inside ApplyUpdate; -1 none
    QTest::addColumn<bool>("refuseApply3");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<bool>("stored");

    // When the application applies the update itself, the core leaves an EXTAPPLY mark and no
    // APPLY3, as there is no result yet. The stored column is not checked for this row.
    QTest::newRow("applied by the application") << true << -1 << false << "EXTAPPLY" << false;
    QTest::newRow("reported 0") << false << 0 << false << "APPLY3=0" << true;
    // The reported 5 is stored as 37, with the same 32 added as in verification, while a reported
    // 0 stays 0.
    QTest::newRow("reported 5") << false << 5 << false << "APPLY3=37" << true;
    // If ApplyUpdate returns without a report, the core stores code 2 itself, so the update still
    // ends with a result.
    QTest::newRow("no report") << false << -1 << false << "APPLY3=2" << true;
    // The report is made but its mark can't be written. No mark is left, and applyStored() is what
    // tells the caller so.
    QTest::newRow("APPLY3 refused") << false << 0 << true << "" << false;
}

void TestCUpdaterCore::applying()
{
    QFETCH(bool, external);
    QFETCH(int, reported);
    QFETCH(bool, refuseApply3);
    QFETCH(QString, marks);
    QFETCH(bool, stored);

    UpdaterTestInterfaz app;
    CUpdaterCore core(testConfig(), &app);
    // The core needs the application at construction, so the link back can be set only afterwards.
    // The application uses it to report a result while ApplyUpdate is still running.
    app.core = &core;
    if (external)
        app.external.insert(key);
    // A key without an entry in applyCodes means that the application makes no report, so -1 must
    // not be entered as a code.
    if (reported >= 0)
        app.applyCodes[key] = std::uint32_t(reported);
    if (refuseApply3)
        app.refusedMarks = {MarkId::APPLY3};

    // True means that the application has taken over the applying, not that it succeeded. A
    // reported 0 and a reported 5 both return false.
    QCOMPARE(core.Apply({key.IdDisp, key.IdTipoUpd, key.Version}), external);
    QCOMPARE(marksOf(key), marks);
    QCOMPARE(app.count("ApplyUpdate"), external ? 0 : 1);
    // The application must be asked whether it applies the update itself before anything else is
    // called, and it is given the file in the update folder.
    QCOMPARE(app.calls.front().name, std::string("NeedExternalApply"));
    QCOMPARE(app.calls.front().path, updateFile(key).toStdString());
    if (!external)
        QCOMPARE(core.applyStored(), stored);
}

// A stored result whose file name fills its field without a terminator ends at the field's end.
void TestCUpdaterCore::recordWithoutTerminator()
{
    UpdaterTestInterfaz app;
    CUpdaterCore core(testConfig(), &app);
    // The record is stored from inside ApplyUpdate, past the core's own reporting, so that Apply
    // finds a record which its own code did not build.
    app.onApply = [](const Key& k) {
        MarkApply3 r = apply3(0);
        // This fills the field to its last byte, leaving no room for a NUL.
        std::memset(r.FileName, 'n', sizeof r.FileName);
        UpdaterTestInterfaz::storeMarkData(MarkId::APPLY3, k, &r, sizeof r);
    };
    QVERIFY(!core.Apply({key.IdDisp, key.IdTipoUpd, key.Version}));
    // Read as a plain C string, the name would run on past its field. The expected line has
    // exactly MARK_FILENAME_SIZE letters, with the next label directly after them.
    QVERIFY(app.logHas(". FileName: " + std::string(MARK_FILENAME_SIZE, 'n') + ". Firma: 0x00000000"));
}

void TestCUpdaterCore::resultForms_data()
{
    QTest::addColumn<QString>("form"); // "code", "file", "data", "no data", "data unopenable"
    QTest::addColumn<bool>("stored");

    QTest::newRow("code only") << "code" << true;
    QTest::newRow("result file") << "file" << true;
    QTest::newRow("result data") << "data" << true;
    QTest::newRow("no result data") << "no data" << true;
    QTest::newRow("result file cannot be made") << "data unopenable" << false;
}

// The three overloads of ApplyResult are told apart by their arguments: a code alone, a code with
// a format and a file path, or a code with a format, a length and bytes. Whichever is used, the
// outcome is read back from the APPLY3 mark.
void TestCUpdaterCore::resultForms()
{
    QFETCH(QString, form);
    QFETCH(bool, stored);

    UpdaterTestInterfaz app;
    CUpdater updater(testConfig(), &app);
    const QByteArray data = content(100, 'r');
    const QString given = UpdaterTestInterfaz::dataFolder() + "/result.bin";
    // Result bytes passed in memory are written to the results folder under the update's own file
    // name, so the expected path can be worked out from the key.
    const QString written = QString::fromStdString(UpdaterTestInterfaz::resultsDir()) + "/" + fileName(key);
    QVERIFY(writeFile(given, data));
    QDir().mkpath(QString::fromStdString(UpdaterTestInterfaz::resultsDir()));

    if (form == "code") {
        updater.ApplyResult(key.IdDisp, key.IdTipoUpd, key.Version, 5);
    } else if (form == "file") {
        updater.ApplyResult(key.IdDisp, key.IdTipoUpd, key.Version, 0, 9, given.toUtf8().constData());
    } else {
        if (form == "data unopenable")
            app.unopenable = fileName(key).toStdString();
        // The pointer stays valid when the length is 0, so it is the length that decides whether
        // there is a result file.
        const std::uint32_t length = form == "no data" ? 0 : std::uint32_t(data.size());
        updater.ApplyResult(key.IdDisp, key.IdTipoUpd, key.Version, 0, 9, length,
                            reinterpret_cast<const std::uint8_t*>(data.constData()));
    }

    MarkApply3 r;
    QCOMPARE(UpdaterTestInterfaz::readMarkData(MarkId::APPLY3, key, &r, sizeof r), stored);
    // If the result file can't be opened, no APPLY3 mark may be stored. The test returns here
    // because r has not been filled and its fields mean nothing.
    if (!stored) {
        QVERIFY(app.logHas("UPDATERCORE: **** Error en ApplyResult. Fallo open. FileName: "));
        return;
    }
    QVERIFY(app.logHas("UPDATERCORE: SetApplyMark. IdDisp: 4. IdTipoUpd: 1. Ver: 0x00020001"));
    // In the "no data" row the format 9 was passed but must be stored as 0: format, length,
    // signature and name are set together or not at all.
    const bool withFile = form == "file" || form == "data";
    QCOMPARE(uint(r.Code), form == "code" ? 37u : 0u);
    QCOMPARE(uint(r.Formato), withFile ? 9u : 0u);
    QCOMPARE(uint(r.LenFile), withFile ? uint(data.size()) : 0u);
    // The signature is compared as 32 raw bytes with an explicit length, since a zero byte inside
    // it would end a C string early.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.Firma), 32),
             QByteArray(reinterpret_cast<const char*>(withFile ? firmaOf(data).bytes : Firma().bytes), 32));
    const QString name = QString::fromUtf8(r.FileName);
    // For a given file the record names the caller's own path. For bytes it names the copy written
    // to the results folder.
    QCOMPARE(name, form == "file" ? given : form == "data" ? written : QString());
    if (form == "data")
        QCOMPARE(readFile(written), data);
}

// An update's folder may carry its type with two digits or with four, and one call has to remove
// both forms.
void TestCUpdaterCore::removeUpdateDir()
{
    const Key k{1, 2, 5};
    const QString updates = QString::fromStdString(UpdaterTestInterfaz::updatesDir());
    // The folders are not empty, so removing them takes a recursive delete. The third differs from
    // the key only in its version, 6 against 5, and must survive with its file.
    for (const char* folder : {"01_02_00000005", "01_0002_00000005", "01_0002_00000006"})
        QVERIFY(writeFile(updates + "/" + folder + "/file", "x"));
    UpdaterTestInterfaz app;
    CUpdaterCore core(testConfig(), &app);

    core.RemoveUpdateDir({k.IdDisp, k.IdTipoUpd, k.Version});
    QVERIFY(!QFileInfo::exists(updates + "/01_02_00000005"));
    QVERIFY(!QFileInfo::exists(updates + "/01_0002_00000005"));
    QVERIFY(QFileInfo::exists(updates + "/01_0002_00000006/file"));
}

// Each row: the marks and files an earlier run left for the key, and what the first step makes of
// them. Mark texts: kinds with the codes of VERIFY2 and APPLY3 (APPLY2:n is a one-byte record of n,
// APPLY2:r a full record of code 40). Files: "download" or "updates" holds the update's file, "short"
// a download shorter than its DWLD2 record says, "changed" one of its length with other bytes
// ("changed updates" the verified file so, "changed undeletable" a download that cannot be deleted).
void TestCUpdaterCore::startUp_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("files");
    QTest::addColumn<bool>("external");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("applied");        // ApplyUpdate calls
    QTest::addColumn<QString>("filesAfter"); // "download", "updates" or ""
    QTest::addColumn<QString>("dropped");    // what the line that drops the download marks says; "" none

    // The code of an older APPLY2 mark is carried over as it is: 9 becomes APPLY3=9, without the
    // 32 added to codes the application reports. The old marks stay in place.
    QTest::newRow("APPLY2 of one byte") << "APPLYSTART APPLY2:9"
                                        << "" << false << "APPLYSTART APPLY2 APPLY3=9" << 0 << ""
                                        << "";
    QTest::newRow("APPLY2 of a record") << "APPLYSTART APPLY2:r"
                                        << "" << false << "APPLYSTART APPLY2 APPLY3=40" << 0 << ""
                                        << "";
    QTest::newRow("APPLY") << "APPLYSTART APPLY"
                           << "" << false << "APPLYSTART APPLY APPLY3=0" << 0 << ""
                           << "";
    // A bare APPLY would be turned into APPLY3=0, as in the row before. An APPLY3 that already
    // exists wins, so its code 5 is not overwritten.
    QTest::newRow("APPLY3 already there") << "APPLYSTART APPLY APPLY3=5"
                                          << "" << false << "APPLYSTART APPLY APPLY3=5" << 0 << ""
                                          << "";
    // APPLYSTART alone says only that applying began. No result can be drawn from it, so none is
    // invented.
    QTest::newRow("nothing older") << "APPLYSTART"
                                   << "" << false << "APPLYSTART" << 0 << ""
                                   << "";
    // One step goes all the way: the download is verified, moved to its update folder and applied.
    // APPLYSTART is new here, whereas Apply called on its own in applying() leaves no such mark.
    QTest::newRow("DWLD2 alone is verified and applied")
        << "DWLD2"
        << "download" << false << "APPLYSTART DWLD2 VERIFY2=0 APPLY3=0" << 1 << "updates"
        << "";
    QTest::newRow("VERIFY2 0 is applied")
        << "DWLD2 VERIFY2=0"
        << "updates" << false << "APPLYSTART DWLD2 VERIFY2=0 APPLY3=0" << 1 << "updates"
        << "";
    QTest::newRow("applied by the application")
        << "DWLD2 VERIFY2=0"
        << "updates" << true << "APPLYSTART EXTAPPLY DWLD2 VERIFY2=0" << 0 << "updates"
        << "";
    // A failed verification is final: its code is copied unchanged to APPLY3, and nothing is
    // applied, so APPLYSTART does not appear.
    QTest::newRow("another code becomes APPLY3") << "DWLD2 VERIFY2=6"
                                                 << "" << false << "DWLD2 VERIFY2=6 APPLY3=6" << 0 << ""
                                                 << "";
    // A result already stored blocks a second applying, even though VERIFY2=0 alone would start
    // one.
    QTest::newRow("waiting result left alone") << "DWLD2 VERIFY2=0 APPLY3=37"
                                               << "" << false << "DWLD2 VERIFY2=0 APPLY3=37" << 0 << ""
                                               << "";
    // Marks that speak of a file no longer there as recorded are dropped with the file; the update is
    // fetched again.
    const QString drop = "UPDATERCORE: **** Error archivo de marca DWLD2 ";
    const QString again = ". Se borran el archivo y las marcas y se baja nuevamente. IdDisp: 4. IdTipoUpd: 1. Ver: "
                          "0x00020001";
    // This ending belongs to a missing file, where only the marks can be dropped. The one above is
    // for a file that is there and has to be deleted too.
    const QString gone = ". Se borran las marcas y se baja nuevamente. IdDisp: 4. IdTipoUpd: 1. Ver: 0x00020001";
    const QString download = downloadFile(key);
    const QString verified = updateFile(key);
    QTest::newRow("DWLD2 without its file") << "DWLD2"
                                            << "" << false << "" << 0 << "" << drop + "ausente: " + download + gone;
    // The length is compared before the signature, so for 1500 bytes against a recorded 2000 the
    // line gives lengths and no signatures.
    QTest::newRow("DWLD2 with a short file")
        << "DWLD2"
        << "short" << false << "" << 0 << ""
        << drop + "de largo distinto: " + download + ". Largo: 1500. LenFile: 2000" + again;
    QTest::newRow("DWLD2 with a changed file")
        << "DWLD2"
        << "changed" << false << "" << 0 << ""
        << drop + "con firma distinta: " + download + ". Firma calculada: " + firmaText(content(2000, 'c')) +
               ". Firma esperada: " + firmaText(content(2000)) + again;
    // The marks are dropped even when the file can't be deleted, so a leftover file does not keep
    // a bad record alive.
    QTest::newRow("DWLD2 with a changed file that cannot be deleted")
        << "DWLD2"
        << "changed undeletable" << false << "" << 0 << "download" << drop + "con firma distinta: " + download;
    // Once VERIFY2 is 0 the file is looked for in the update folder only. The good copy in the
    // download folder does not count and is left untouched, but the marks go, APPLYSTART included.
    QTest::newRow("VERIFY2 0 without its file")
        << "APPLYSTART DWLD2 VERIFY2=0"
        << "download" << false << "" << 0 << "download" << drop + "ausente: " + verified + gone;
    QTest::newRow("VERIFY2 0 with a changed file")
        << "APPLYSTART DWLD2 VERIFY2=0"
        << "changed updates" << false << "" << 0 << "" << drop + "con firma distinta: " + verified;
}

void TestCUpdaterCore::startUp()
{
    QFETCH(QString, before);
    QFETCH(QString, files);
    QFETCH(bool, external);
    QFETCH(QString, after);
    QFETCH(int, applied);
    QFETCH(QString, filesAfter);
    QFETCH(QString, dropped);

    const QByteArray data = content(2000);
    for (const QString& mark : before.split(' ', Qt::SkipEmptyParts)) {
        // The first '=' or ':' splits a mark text: "APPLY2:r" gives the kind APPLY2 and the value
        // r, and "APPLYSTART" gives an empty value.
        const QString kind = mark.section(QRegExp("[=:]"), 0, 0);
        const QString value = mark.section(QRegExp("[=:]"), 1);
        if (kind == "APPLYSTART" || kind == "APPLY") {
            QVERIFY(UpdaterTestInterfaz::storeMarkData(kind == "APPLY" ? MarkId::APPLY : MarkId::APPLYSTART, key,
                                                       nullptr, 0));
        } else if (kind == "APPLY2" && value == "r") {
            const MarkApply3 r = apply3(40);
            QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLY2, key, &r, sizeof r));
        } else if (kind == "APPLY2") {
            const std::uint8_t code = std::uint8_t(value.toUInt());
            QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLY2, key, &code, 1));
        } else if (kind == "DWLD2") {
            const MarkDwld2 r = dwld2(data);
            QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::DWLD2, key, &r, sizeof r));
        } else if (kind == "VERIFY2") {
            const MarkVerify2 r{value.toUInt()};
            QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::VERIFY2, key, &r, sizeof r));
        } else if (kind == "APPLY3") {
            const MarkApply3 r = apply3(value.toUInt());
            QVERIFY(UpdaterTestInterfaz::storeMarkData(MarkId::APPLY3, key, &r, sizeof r));
        }
    }
    const QByteArray changed = content(2000, 'c');
    if (files == "download")
        QVERIFY(writeFile(downloadFile(key), data));
    if (files == "short")
        QVERIFY(writeFile(downloadFile(key), data.left(1500)));
    if (files == "changed" || files == "changed undeletable")
        QVERIFY(writeFile(downloadFile(key), changed));
    if (files == "updates")
        QVERIFY(writeFile(updateFile(key), data));
    if (files == "changed updates")
        QVERIFY(writeFile(updateFile(key), changed));

    // The application and the updater are built only after the marks and files are on disk, as
    // they would be after a restart.
    UpdaterTestInterfaz app;
    CUpdater updater(testConfig(), &app);
    app.updater = &updater;
    // A code is set in every row, so an applied update always ends in APPLY3=0. Rows where nothing
    // may be applied are recognised by the call count.
    app.applyCodes[key] = 0;
    if (external)
        app.external.insert(key);
    if (files == "changed undeletable")
        app.undeletable = fileName(key).toStdString();
    // A single call is made, so whatever is checked below has to happen in the first step.
    updater.Task();

    QCOMPARE(marksOf(key), after);
    QCOMPARE(app.count("ApplyUpdate"), applied);
    // RegisterApply must be called exactly as often as ApplyUpdate, so it is not called when the
    // application applies the update itself or when old marks are merely converted.
    QCOMPARE(app.count("RegisterApply"), applied);
    // The working folders must exist after the first step in every row, including those where
    // there was nothing to do.
    for (const char* folder : {"Temp", "Downloaded", "Installer"})
        QVERIFY(QFileInfo(UpdaterTestInterfaz::dataFolder() + "/Update/" + folder).isDir());
    QCOMPARE(QFile::exists(downloadFile(key)), filesAfter == "download");
    QCOMPARE(QFile::exists(updateFile(key)), filesAfter == "updates");
    if (!dropped.isEmpty())
        QVERIFY2(app.logHas(dropped.toStdString()), qPrintable(dropped));
    else
        QVERIFY(!app.logHas("archivo de marca DWLD2"));
    // The failed delete gets an error line of its own, which names the path and says that the
    // download starts again from the beginning.
    if (files == "changed undeletable")
        QVERIFY(app.logHas("UPDATERCORE: **** Error borrando archivo: " + downloadFile(key).toStdString() +
                           ". Se baja nuevamente desde el inicio"));
}

QTEST_GUILESS_MAIN(TestCUpdaterCore)
#include "tst_CUpdaterCore.moc"
