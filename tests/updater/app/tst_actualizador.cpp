// The installer manager: installer names and versions, which installers count as waiting, and the
// move of a verified installer download into the installer folder.

#include "UpdaterAppTestSupport.h"
#include "foundation/Sqlite.h"
#include "foundation/Version.h"
#include "updater/app/Actualizador.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace UpdaterAppTest;

namespace
{
constexpr quint32 kNewer = 0x01070000;
const QByteArray kInstallerBytes = QByteArray("MZ installer 1.7.0.0 ").repeated(50);

// File names are appended to this path directly, so it has to end in a slash. Where the folder's
// own path is used as a file, QDir::cleanPath takes that slash off first.
QString installerFolder()
{
    return Config::instance()->getInstallerPath();
}

// Makes every store of an installer digest in marks.db fail, or lets them through again; the other
// marks, and every read, are not touched.
bool refuseDigestStores(bool refuse)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "digest-blocker");
        db.setDatabaseName(Config::instance()->getMarksDbPath());
        if (db.open()) {
            QSqlQuery q(db);
            // Both triggers are dropped whichever way the call goes, so refusing twice in a row
            // does not fail on an existing trigger, and letting stores through again needs nothing
            // more.
            ok = q.exec("drop trigger if exists refuseDigestInsert") &&
                 q.exec("drop trigger if exists refuseDigestUpdate");
            // The mark's number is written into the SQL text because SQLite accepts no bound
            // parameters inside a trigger.
            const QString kind = QString::number(Actualizador::kInstallerDigestMark);
            if (ok && refuse) {
                // A store may reach the table as an insert or as an update, so each gets a
                // trigger. The abort undoes that statement and returns an error to whoever ran it.
                // Triggers live in the database file, so they also act on other connections and
                // last until they are dropped.
                ok = q.exec("create trigger refuseDigestInsert before insert on marks when new.markId = " + kind +
                            " begin select raise(abort, 'refused'); end") &&
                     q.exec("create trigger refuseDigestUpdate before update on marks when new.markId = " + kind +
                            " begin select raise(abort, 'refused'); end");
            }
            db.close();
        }
    }
    // Done outside the inner block, once db and q are destroyed; Qt warns that a connection is
    // still in use if it is removed while such objects hold it.
    QSqlDatabase::removeDatabase("digest-blocker");
    return ok;
}

// Leaves the three folders present and empty, whatever the previous test did to them, including
// removing them or putting a plain file in their place.
void emptyUpdateFolders()
{
    for (const QString& folder :
         {Config::instance()->getTempPath(), Config::instance()->getDownloadedPath(), installerFolder()}) {
        QDir(folder).removeRecursively();
        // removeRecursively() does nothing to a plain file, and one left at the folder's path by
        // failedMoveKeepsEverything() would make mkpath() fail. The trailing slash must go for the
        // path to name a file.
        QFile::remove(QDir::cleanPath(folder));
        QDir().mkpath(folder);
    }
}
} // namespace

// The tests share one manager and one engine. Folders, announcements, the rename hook and the
// digest triggers are reset around each test and data row, but marks.db is not emptied, so digests
// registered by one test may still be there in the next.
class TestActualizador : public QObject
{
    Q_OBJECT

    RecordingEngine engine;
    // Points at the shared instance and is not owned here; it is set once in initTestCase(), after
    // the HOME is ready.
    Actualizador* manager = nullptr;

private slots:
    void initTestCase()
    {
        prepareHome();
        manager = Actualizador::instance();
        // The manager is given a pointer to the member, so the installers it announces can be read
        // back from engine.announced.
        manager->setTransaction(&engine);
    }

    void init()
    {
        emptyUpdateFolders();
        // Only the announcements are cleared, because the engine's other records are not checked
        // in this class.
        engine.announced.clear();
    }

    // Qt runs this after each test and data row, also when a check failed halfway, so neither the
    // hook nor the triggers can leak into the next one.
    void cleanup()
    {
        // The hook set by failedMoveKeepsTheInstallersWaiting() refers to local variables of that
        // test, which no longer exist once it returns.
        manager->setRenameForTests(nullptr);
        QVERIFY(refuseDigestStores(false));
    }

    // --- names and versions ---

    void versionText_data()
    {
        QTest::addColumn<quint32>("version");
        QTest::addColumn<QString>("text");
        // Each byte is one decimal part, highest first: 01 06 07 00 reads 1.6.7.0.
        QTest::newRow("1.6.7.0") << 0x01060700u << "1.6.7.0";
        QTest::newRow("zero") << 0u << "0.0.0.0";
        QTest::newRow("all bits") << 0xFFFFFFFFu << "255.255.255.255";
    }

    void versionText()
    {
        QFETCH(quint32, version);
        QFETCH(QString, text);
        QCOMPARE(Actualizador::versionText(version), text);
    }

    void installerName_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("name");
        // Seven digits are read as a number, so 1060600 and 01060600 are the same version,
        // 1.6.6.0.
        QTest::newRow("without leading zeros") << "1060600"
                                               << "KiroInstallerV1.6.6.0.exe";
        QTest::newRow("with leading zeros") << "01060600"
                                            << "KiroInstallerV1.6.6.0.exe";
        // Text that is not a hex number as a whole gives version 0; the valid digit in front of
        // the g is not used.
        QTest::newRow("letters beyond f") << "1g6"
                                          << "KiroInstallerV0.0.0.0.exe";
        QTest::newRow("empty") << ""
                               << "KiroInstallerV0.0.0.0.exe";
        // Nine digits need 33 bits. The result is version 0, not the lower 32 bits, which would
        // have given 1.6.6.0.
        QTest::newRow("more than 32 bits") << "101060600"
                                           << "KiroInstallerV0.0.0.0.exe";
    }

    void installerName()
    {
        QFETCH(QString, hex);
        QFETCH(QString, name);
        QCOMPARE(Actualizador::installerName(hex), name);
    }

    void versionFromInstallerName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("version");
        QTest::newRow("plain") << "KiroInstallerV1.6.7.0.exe" << 0x01060700u;
        QTest::newRow("below a sub-folder") << "old/KiroInstallerV1.6.7.0.exe" << 0x01060700u;
        // Parts fill the version from the highest byte down and missing ones count as 0, so 2.0
        // becomes 02 00 00 00.
        QTest::newRow("two parts") << "KiroInstallerV2.0.exe" << 0x02000000u;
        // Only the low byte of a part is kept: 300 is 0x12C, which leaves 0x2C, and the
        // neighbouring 6 is not disturbed.
        QTest::newRow("a part above 255") << "KiroInstallerV1.6.300.0.exe" << 0x01062C00u;
        // A part that is not a number counts as 0 but keeps its place, so the 7 after it still
        // lands in the third byte. The empty part below behaves the same.
        QTest::newRow("letters in a part") << "KiroInstallerV1.x.7.0.exe" << 0x01000700u;
        QTest::newRow("an empty part") << "KiroInstallerV1..7.0.exe" << 0x01000700u;
        QTest::newRow("five parts") << "KiroInstallerV1.6.7.0.9.exe" << 0x01060700u;
        // The version is still read here, although installedVersion() expects a file with such a
        // name not to be offered.
        QTest::newRow("text after .exe") << "KiroInstallerV1.6.7.0.exe.part" << 0x01060700u;
        // Prefix and extension are matched with case; a name that does not match gives 0, which is
        // never newer than the running version.
        QTest::newRow("upper-case EXE") << "KiroInstallerV1.6.7.0.EXE" << 0u;
        QTest::newRow("lower-case name") << "kiroinstallerv1.6.7.0.exe" << 0u;
        QTest::newRow("no prefix") << "Setup1.6.7.0.exe" << 0u;
    }

    void versionFromInstallerName()
    {
        QFETCH(QString, name);
        QFETCH(quint32, version);
        QCOMPARE(Actualizador::versionFromInstallerName(name), version);
    }

    void installerNameFromDownload_data()
    {
        // The rows differ only in what precedes the last path component, so all must give the same
        // installer name. Backslashes have to work as separators on whatever platform the test
        // runs.
        QTest::addColumn<QString>("path");
        QTest::newRow("the core's path") << verifiedDownload(1, 2, kNewer);
        QTest::newRow("backslashes") << "C:\\KIRO\\Update\\Downloaded\\01_0002_01070000\\01_0002_01070000";
        QTest::newRow("bare name") << "01_0002_01070000";
    }

    void installerNameFromDownload()
    {
        QFETCH(QString, path);
        QCOMPARE(manager->installerNameFromDownload(path), QString("KiroInstallerV1.7.0.0.exe"));
    }

    void listRecursive()
    {
        const QString folder = QDir::homePath() + "/listed/";
        for (const char* name : {"b.txt", "A/z.txt", "A/y/x.txt", "c.txt", ".hidden"}) {
            QVERIFY(writeFile(folder + name, "x"));
        }
        // Paths are relative to the folder, each sub-folder comes before its contents, and .hidden
        // is left out, unlike in tree(), which lists hidden entries too.
        QCOMPARE(Actualizador::listRecursive(folder),
                 (QStringList{"A", "A/y", "A/y/x.txt", "A/z.txt", "b.txt", "c.txt"}));
        QVERIFY(Actualizador::listRecursive(folder + "missing").isEmpty());
    }

    // --- the waiting installer ---

    void installedVersion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<quint32>("version");
        // The expected result when nothing newer waits is the running version itself, not 0.
        const quint32 running = getAppVersion();
        QTest::newRow("empty folder") << QString() << false << running;
        QTest::newRow("an older installer") << "KiroInstallerV1.5.0.0.exe" << true << running;
        QTest::newRow("a newer installer") << "KiroInstallerV1.7.0.0.exe" << true << kNewer;
        // Without a registered digest a newer file does not count, even under the right name in
        // the right place.
        QTest::newRow("a newer file placed by nobody") << "KiroInstallerV1.7.0.0.exe" << false << running;
        // This row and the next register the file successfully, yet it is not offered: a digest is
        // not enough, the file must also lie directly in the folder and carry the exact installer
        // name.
        QTest::newRow("a newer installer in a sub-folder") << "old/KiroInstallerV1.7.0.0.exe" << true << running;
        QTest::newRow("a newer installer under another name") << "KiroInstallerV1.7.0.0.exe.part" << true << running;
    }

    void installedVersion()
    {
        QFETCH(QString, name);
        QFETCH(bool, placed);
        QFETCH(quint32, version);
        if (!name.isEmpty()) {
            // The row's tag makes the contents differ from row to row. Otherwise a digest kept in
            // marks.db from the row "a newer installer" could match the file that nobody placed.
            QVERIFY(writeFile(installerFolder() + name, kInstallerBytes + QTest::currentDataTag()));
            if (placed) {
                QVERIFY(manager->registerInstaller(installerFolder() + name));
            }
        }
        QCOMPARE(manager->installedVersion(), version);
        // Both answers must agree: a path when the newer version is reported, an empty string when
        // the running one is.
        QCOMPARE(manager->pendingInstaller(),
                 version == kNewer ? installerFolder() + "KiroInstallerV1.7.0.0.exe" : QString());
    }

    void nothingNewerEndsOnTheVersionLine()
    {
        QVERIFY(writeFile(installerFolder() + "KiroInstallerV1.5.0.0.exe", kInstallerBytes));
        const QByteArray before = updaterLogText();
        QVERIFY(manager->pendingInstaller().isEmpty());
        const QStringList lines = newUpdaterLogLines(before, "Actualizador: ");
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(), "Actualizador: App version: " + QString::number(getAppVersion()));
    }

    void changedInstallerIsNoLongerOffered()
    {
        const QString path = installerFolder() + "KiroInstallerV1.7.0.0.exe";
        QVERIFY(writeFile(path, kInstallerBytes));
        QVERIFY(manager->registerInstaller(path));
        QCOMPARE(manager->pendingInstaller(), path);
        // Same path and same version, other bytes: the digest registered before no longer matches,
        // so the file is checked when it is asked for and not just when it is registered.
        QVERIFY(writeFile(path, kInstallerBytes + "tampered"));
        QVERIFY(manager->pendingInstaller().isEmpty());
        QVERIFY(!manager->isVerifiedInstaller(path));
    }

    // --- the move ---

    void moveLeavesOnlyTheNewInstaller()
    {
        const QString download = verifiedDownload(1, 2, kNewer);
        QVERIFY(writeFile(download, kInstallerBytes));
        // From here to the move, the folders are filled with what a successful move has to clear
        // away: a partial download, an older registered installer, an unrelated file and a
        // sub-folder.
        QVERIFY(writeFile(Config::instance()->getTempPath() + "01_0002_01070000", "partial"));
        QVERIFY(writeFile(installerFolder() + "KiroInstallerV1.6.7.0.exe", "older installer"));
        QVERIFY(manager->registerInstaller(installerFolder() + "KiroInstallerV1.6.7.0.exe"));
        QVERIFY(writeFile(installerFolder() + "notes.txt", "unrelated"));
        QVERIFY(writeFile(installerFolder() + "old/KiroInstallerV1.6.8.0.exe", "unrelated"));

        const QByteArray before = updaterLogText();
        QVERIFY(manager->moveInstaller(download));
        const QString target = installerFolder() + "KiroInstallerV1.7.0.0.exe";
        QCOMPARE(tree(installerFolder()), QStringList{"KiroInstallerV1.7.0.0.exe"});
        QCOMPARE(readFile(target), kInstallerBytes);
        // The temporary and download folders themselves are gone, not just their contents; init()
        // makes them again for the next test.
        QVERIFY(!QDir(Config::instance()->getTempPath()).exists());
        QVERIFY(!QDir(Config::instance()->getDownloadedPath()).exists());
        QCOMPARE(engine.announced, QStringList{target});
        QCOMPARE(newUpdaterLogLines(before, "Archivo movio"),
                 QStringList{"Actualizador: Archivo movio de " + download + " a " + target});
        QCOMPARE(manager->pendingInstaller(), target);
        QCOMPARE(manager->installedVersion(), kNewer);
        // The older installer's digest went with it.
        std::vector<MarkKey> digests;
        // Lists the digests of all versions, so the count of one also covers any that earlier
        // tests left in marks.db.
        Sqlite().listMarks(Actualizador::kInstallerDigestMark, digests);
        QCOMPARE(digests.size(), std::size_t(1));
        QCOMPARE(digests[0].version, kNewer);
    }

    void repeatedMoveKeepsTheInstaller()
    {
        const QString download = verifiedDownload(1, 2, kNewer);
        QVERIFY(writeFile(download, kInstallerBytes));
        QVERIFY(manager->moveInstaller(download));
        // Asked again once the download is gone: the installer stays and is offered again.
        QVERIFY(manager->moveInstaller(download));
        const QString target = installerFolder() + "KiroInstallerV1.7.0.0.exe";
        QCOMPARE(readFile(target), kInstallerBytes);
        QCOMPARE(engine.announced, (QStringList{target, target}));
        // A new download of the same version replaces it.
        QVERIFY(writeFile(download, kInstallerBytes + "rebuilt"));
        // With a download present the move does not settle for the installer already in place. The
        // new bytes replace it and their digest is stored, or pendingInstaller() would not offer
        // it below.
        QVERIFY(manager->moveInstaller(download));
        QCOMPARE(readFile(target), kInstallerBytes + "rebuilt");
        QCOMPARE(manager->pendingInstaller(), target);
    }

    void failedMoveKeepsEverything_data()
    {
        QTest::addColumn<bool>("folderIsAFile");
        QTest::addColumn<bool>("sourceThere");
        QTest::newRow("the installer folder cannot take it") << true << true;
        // The counterpart of repeatedMoveKeepsTheInstaller(): a missing download is a success only
        // when its installer is already in place.
        QTest::newRow("the download is gone, nothing moved before") << false << false;
    }

    void failedMoveKeepsEverything()
    {
        QFETCH(bool, folderIsAFile);
        QFETCH(bool, sourceThere);
        const QString download = verifiedDownload(1, 2, kNewer);
        if (sourceThere) {
            QVERIFY(writeFile(download, kInstallerBytes));
        }
        QVERIFY(writeFile(Config::instance()->getTempPath() + "01_0002_01070000", "partial"));
        const QString folder = QDir::cleanPath(installerFolder());
        if (folderIsAFile) {
            // The folder has to go before a plain file can take its path, which then leaves the
            // move no folder to put the installer in.
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(writeFile(folder, "in the way"));
        }
        const QByteArray before = updaterLogText();
        QVERIFY(!manager->moveInstaller(download));
        QVERIFY(engine.announced.isEmpty());
        QCOMPARE(QFile::exists(download), sourceThere);
        if (sourceThere) {
            QCOMPARE(readFile(download), kInstallerBytes);
        }
        // The partial download survives, so the temporary folder may be cleared only once the move
        // has succeeded.
        QVERIFY(QFile::exists(Config::instance()->getTempPath() + "01_0002_01070000"));
        const QStringList errors = newUpdaterLogLines(before, "*** ERROR Actualizador: ");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("*** ERROR Actualizador: moviendo archivo: " + download + " a "),
                 qPrintable(errors[0]));
        QVERIFY(manager->pendingInstaller().isEmpty());
    }

    // A move that fails at any of its steps leaves the download, the installers waiting (an older one,
    // and one of the same name from an earlier download) and their digests as they were.
    void failedMoveKeepsTheInstallersWaiting_data()
    {
        QTest::addColumn<QString>("failing"); // the rename that fails, or none
        QTest::addColumn<bool>("digestRefused");
        QTest::addColumn<QString>("error");
        QTest::newRow("the download cannot be taken") << "from the download" << false << "moviendo archivo: ";
        QTest::newRow("the same-name installer cannot be set aside")
            << "from the target" << false << "moviendo archivo: ";
        QTest::newRow("the download cannot be put in its place") << "to the target" << false << "moviendo archivo: ";
        // The empty name matches none of the hook's conditions, so the renames run normally and
        // the move fails at the digest, with an error text of its own.
        QTest::newRow("its digest cannot be stored") << QString() << true << "guardando firma del instalador: ";
    }

    void failedMoveKeepsTheInstallersWaiting()
    {
        QFETCH(QString, failing);
        QFETCH(bool, digestRefused);
        QFETCH(QString, error);
        const QString download = verifiedDownload(1, 2, kNewer);
        const QString older = installerFolder() + "KiroInstallerV1.6.7.0.exe";
        const QString sameName = installerFolder() + "KiroInstallerV1.7.0.0.exe";
        const QString partial = Config::instance()->getTempPath() + "01_0002_01070000";
        QVERIFY(writeFile(download, kInstallerBytes));
        QVERIFY(writeFile(partial, "partial"));
        QVERIFY(writeFile(older, "older installer"));
        QVERIFY(writeFile(sameName, "installer 1.7.0.0 of an earlier download"));
        QVERIFY(manager->registerInstaller(older));
        QVERIFY(manager->registerInstaller(sameName));
        // Taken once both installers are in place. tree() also lists hidden entries, so a file set
        // aside in this folder and not put back would show up in the comparison.
        const QStringList before = tree(installerFolder());

        // The first rename of its kind fails; those that put files back do not.
        bool failed = false;
        // Only the first match fails. In the row "to the target", putting the earlier installer
        // back is again a rename to sameName; failing that one as well would block the very
        // recovery being tested. The other renames are real, and QFile::rename() does not
        // overwrite an existing file.
        manager->setRenameForTests([&](const QString& from, const QString& to) {
            const bool fails = (failing == "from the download" && from == download) ||
                               (failing == "from the target" && from == sameName) ||
                               (failing == "to the target" && to == sameName);
            if (fails && !failed) {
                failed = true;
                return false;
            }
            return QFile::rename(from, to);
        });
        // Comes after the two registerInstaller() calls, since those store digests as well and
        // would be refused. With digestRefused false it merely drops the triggers.
        QVERIFY(refuseDigestStores(digestRefused));
        const QByteArray logBefore = updaterLogText();
        QVERIFY(!manager->moveInstaller(download));
        QVERIFY(refuseDigestStores(false));

        QCOMPARE(readFile(download), kInstallerBytes);
        QCOMPARE(readFile(partial), QByteArray("partial"));
        QCOMPARE(tree(installerFolder()), before);
        QCOMPARE(readFile(sameName), QByteArray("installer 1.7.0.0 of an earlier download"));
        QVERIFY(manager->isVerifiedInstaller(older));
        // The digest must match the earlier bytes, so a failed move may not leave the new
        // download's digest in its place.
        QVERIFY(manager->isVerifiedInstaller(sameName));
        QVERIFY(engine.announced.isEmpty());
        const QStringList errors = newUpdaterLogLines(logBefore, "*** ERROR Actualizador: ");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("*** ERROR Actualizador: " + error), qPrintable(errors[0]));
        // What waits is still offered: the earlier download of the same version.
        QCOMPARE(manager->pendingInstaller(), sameName);
    }

    void releaseInstaller()
    {
        const QString release = installerFolder() + "KiroInstallerV1.6.6.0.exe";
        QVERIFY(!manager->releaseInstallerExists());
        // The file is not registered here, so its presence under this name is enough for
        // releaseInstallerExists(), with no digest needed.
        QVERIFY(writeFile(release, "running version"));
        QVERIFY(manager->releaseInstallerExists());
        manager->deleteReleaseInstaller();
        QVERIFY(!QFile::exists(release));
        QVERIFY(!manager->releaseInstallerExists());
    }

    void removeTempFolder()
    {
        // The file sits in a sub-folder, so the removal has to be recursive to get rid of the
        // folder.
        QVERIFY(writeFile(Config::instance()->getTempPath() + "sub/01_0002_01070000", "partial"));
        manager->removeTempFolder();
        QVERIFY(!QDir(Config::instance()->getTempPath()).exists());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The include after it brings in
// the moc output that a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestActualizador)
#include "tst_actualizador.moc"
