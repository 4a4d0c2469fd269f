/*
 * Exercises the file and folder helpers of CExec on real files: making, removing, listing,
 * copying, joining, searching and checksumming. A new temporary folder is made before each test or
 * data row and deleted after it, so nothing carries over between them. Tests of error lines take
 * the log's text first, run the helper, and then compare just the lines added since. Symbolic
 * links get special attention, because a helper that followed one could remove or list files
 * outside the folder it was given.
 */
#include "LogLines.h"
#include "updater/support/CExec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// Callers name files in folders that do not exist yet and rely on the parents being made. QVERIFY2
// here returns from this helper only: a failure is recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& data = "x")
{
    QVERIFY2(KiroTest::writeFile(path, data), qPrintable(path));
}

// For the running thread, drops the capabilities that let root pass over file permissions, and gives them
// back at the end of the scope; without them a read-only folder holds its files for root too.
class PermissionsEnforced
{
public:
    // If either system call fails, dropped stays false and the thread keeps its rights. The caller
    // therefore has to probe whether permissions really bind.
    PermissionsEnforced()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        // Version 3 of the interface splits the capabilities over two 32-bit words, so cap / 32
        // picks the word and cap % 32 the bit. CAP_DAC_OVERRIDE, number 1, is bit 1 of word 0.
        // Only the effective set is lowered; the permitted set stays, which is what lets the
        // destructor raise them again.
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        dropped = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~PermissionsEnforced()
    {
        // Without a successful drop there is nothing to give back, and after a failed capget the
        // saved sets would be all zero.
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }

private:
    // Process id 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};

} // namespace

class TestCExec : public QObject
{
    Q_OBJECT

private:
    QString root;
    QTemporaryDir* dir = nullptr;

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QDir::homePath() + "/KIRO/logs")); }

    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        root = dir->path();
    }

    // Qt Test calls this after a failed test as well. Deleting the QTemporaryDir removes its
    // folder with all contents, provided that permissions allow it.
    void cleanup()
    {
        delete dir;
        dir = nullptr;
    }

    // The data function runs before init() has made a row's folder, so "@" holds the place of root
    // in the expected line and the test fills it in. An empty line means that nothing may be
    // logged.
    void mkpath_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("line");

        QTest::newRow("empty path") << QStringList{} << QStringList{} << QString() << false << QString();
        QTest::newRow("existing folder") << QStringList{"a"} << QStringList{} << "a" << true << QString();
        QTest::newRow("missing parents") << QStringList{"a"} << QStringList{} << "a/b/c" << true << QString();
        QTest::newRow("trailing slash") << QStringList{} << QStringList{} << "n/m/" << true << QString();
        QTest::newRow("file in the way") << QStringList{} << QStringList{"f"} << "f" << false
                                         << "CExec: **** Error en MKpath [@/f], al crear el path (mkpath)";
        QTest::newRow("file as a parent") << QStringList{} << QStringList{"f"} << "f/sub" << false
                                          << "CExec: **** Error en MKpath [@/f/sub], al crear el path (mkpath)";
    }

    void mkpath()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        QFETCH(QString, path);
        QFETCH(bool, result);
        QFETCH(QString, line);
        for (const QString& f : folders)
            QVERIFY(QDir().mkpath(root + "/" + f));
        for (const QString& f : files)
            writeFile(root + "/" + f);
        // An empty path is passed on as it is; with root in front it would name an existing folder
        // and the row would test something else.
        const QString full = path.isEmpty() ? path : root + "/" + path;
        const QByteArray before = KiroTest::logText();

        QCOMPARE(CExec::MKpath(full), result);
        // The result must agree with the disk: false for the file in the way, which exists but is
        // no folder.
        QCOMPARE(QFileInfo(full).isDir(), result);
        const QStringList expected = line.isEmpty() ? QStringList{} : QStringList{QString(line).replace("@", root)};
        QCOMPARE(newLogLines(before, "CExec: "), expected);
    }

    // Unlike MKpath, MKdir makes one level only, so the missing parent "a" is an error that gets
    // logged.
    void mkdirNeedsItsParent()
    {
        const QByteArray before = KiroTest::logText();
        QVERIFY(!CExec::MKdir(root + "/a/b"));
        QCOMPARE(newLogLines(before, "CExec: "),
                 QStringList{"CExec: **** Error en MKdir [" + root + "/a/b], al crear el dir "});
        QVERIFY(CExec::MKdir(root + "/a"));
        QVERIFY(CExec::dirExists(root + "/a"));
    }

    void rmdirRemovesEverything()
    {
        writeFile(root + "/t/.hidden");
        writeFile(root + "/t/plain.bin");
        writeFile(root + "/t/.dotfolder/.inner");
        QVERIFY(QDir().mkpath(root + "/t/empty1/empty2"));
        QVERIFY(QDir().mkpath(root + "/t/empty3"));
        // QDir leaves a link without a target out of its listings unless asked for system entries.
        // If the removal overlooked it, the folder would not be empty and could not be deleted.
        QVERIFY(QFile::link(root + "/nowhere", root + "/t/dangling"));
        const QByteArray before = KiroTest::logText();

        QVERIFY(CExec::Rmdir(root + "/t"));
        QVERIFY(!QFileInfo::exists(root + "/t"));
        // A folder already gone, an empty path and a plain file all give false without a log line.
        QVERIFY(!CExec::Rmdir(root + "/t"));
        QVERIFY(!CExec::Rmdir(QString()));
        writeFile(root + "/file");
        QVERIFY(!CExec::Rmdir(root + "/file"));
        QCOMPARE(newLogLines(before, "CExec: "), QStringList{});
    }

    // A link to a folder goes as a link: what it points at, outside the removed tree, stays whole.
    void rmdirLeavesALinkedFolderAlone()
    {
        // The tree gets one link at its top and one in a sub-folder, so the recursion is checked
        // as well as the first level.
        writeFile(root + "/outside/keep.bin");
        writeFile(root + "/outside/deep/keep2.bin");
        writeFile(root + "/tree/own.bin");
        QVERIFY(QFile::link(root + "/outside", root + "/tree/link"));
        QVERIFY(QDir().mkpath(root + "/tree/sub"));
        QVERIFY(QFile::link(root + "/outside", root + "/tree/sub/link2"));

        QVERIFY(CExec::Rmdir(root + "/tree/"));
        QVERIFY(!QFileInfo::exists(root + "/tree"));
        QVERIFY(QFileInfo::exists(root + "/outside/keep.bin"));
        QVERIFY(QFileInfo::exists(root + "/outside/deep/keep2.bin"));
    }

    // Asked for the link itself, however many separators end the path: the link goes, its folder stays
    // whole. The program's own folders end in "/", which the system resolves through a link.
    void rmdirOfALinkRemovesTheLinkOnly_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("bare") << "";
        QTest::newRow("ending in /") << "/";
        QTest::newRow("ending in //") << "//";
    }

    void rmdirOfALinkRemovesTheLinkOnly()
    {
        QFETCH(QString, spelling);
        writeFile(root + "/outside/keep.bin");
        writeFile(root + "/outside/deep/keep2.bin");
        QVERIFY(QFile::link(root + "/outside", root + "/Temp"));
        writeFile(root + "/plain.bin");
        QVERIFY(QFile::link(root + "/plain.bin", root + "/file-link"));

        QVERIFY(CExec::Rmdir(root + "/Temp" + spelling));
        // The link is asked for by its bare name, because a trailing slash would make the system
        // look at the folder behind it.
        QVERIFY(!QFileInfo(root + "/Temp").isSymLink());
        QVERIFY(QFileInfo::exists(root + "/outside/keep.bin"));
        QVERIFY(QFileInfo::exists(root + "/outside/deep/keep2.bin"));

        // A link to a file is no folder.
        QVERIFY(!CExec::Rmdir(root + "/file-link" + spelling));
        QVERIFY(QFileInfo(root + "/file-link").isSymLink());
        QVERIFY(QFileInfo::exists(root + "/plain.bin"));
    }

    // Entries go by name, folders first; the first failure stops the removal and every folder between it
    // and the one asked for says so.
    void rmdirStopsAtTheFirstFailure()
    {
        // In name order "a" is removed first, "m" holds the file that cannot go, and "z" is not
        // reached; nor is the file directly in "t", as folders go first.
        writeFile(root + "/t/a/x");
        writeFile(root + "/t/m/n/locked");
        writeFile(root + "/t/z/y");
        writeFile(root + "/t/file");
        // Deleting a file needs write permission on its folder. Read and execute still let the
        // folder be listed and entered, so the removal gets as far as the file itself.
        QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner;
        QVERIFY(QFile::setPermissions(root + "/t/m/n", readOnly));
        bool removed;
        QByteArray before;
        {
            PermissionsEnforced enforced;
            // A direct attempt shows whether the permissions bind. If the file goes, the failure
            // cannot be staged, so the test is skipped once the folder is writable again.
            if (QFile::remove(root + "/t/m/n/locked")) {
                QFile::setPermissions(root + "/t/m/n", readOnly | QFile::WriteOwner);
                QSKIP("this process passes over file permissions");
            }
            before = KiroTest::logText();
            removed = CExec::Rmdir(root + "/t");
        }
        // Comes before the checks because a failing QVERIFY leaves the function at once, and
        // cleanup() could then not empty the read-only folder.
        QFile::setPermissions(root + "/t/m/n", readOnly | QFile::WriteOwner);

        QVERIFY(!removed);
        QVERIFY(!QFileInfo::exists(root + "/t/a"));
        QVERIFY(QFileInfo::exists(root + "/t/m/n/locked"));
        QVERIFY(QFileInfo::exists(root + "/t/z/y"));
        QVERIFY(QFileInfo::exists(root + "/t/file"));
        // The lines run from the inside out: the file, then "n", then "m". The folder asked for,
        // "t", gets no line of its own.
        const QStringList lines = newLogLines(before, "CExec: ");
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith("CExec: **** Error en Rmdir al borrar archivo " + root + "/t/m/n/locked. Error :"),
                 qPrintable(lines[0]));
        // "Error :" is 7 characters long, so this asks for some error text after it without fixing
        // its wording.
        QVERIFY(lines[0].size() > lines[0].indexOf("Error :") + 7);
        QCOMPARE(lines[1], "CExec: **** Error al borrar directorio " + root + "/t/m/n");
        QCOMPARE(lines[2], "CExec: **** Error al borrar directorio " + root + "/t/m");
    }

    void rmFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("file") << "file" << true << QString();
        QTest::newRow("folder") << "folder" << false
                                << "CExec: **** Error en RmFile al borrar archivo @/folder. No es un archivo";
        QTest::newRow("nothing") << "none" << false
                                 << "CExec: **** Error en RmFile al borrar archivo @/none. No es un archivo";
        QTest::newRow("empty") << QString() << false << QString();
    }

    void rmFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, result);
        QFETCH(QString, line);
        writeFile(root + "/file");
        writeFile(root + "/folder/inner");
        const QString full = path.isEmpty() ? path : root + "/" + path;
        const QByteArray before = KiroTest::logText();

        QCOMPARE(CExec::RmFile(full), result);
        // Demands that the file is gone only in the row that expects success; in the others the
        // second half is already true.
        QVERIFY(!QFileInfo(root + "/file").exists() || !result);
        QVERIFY(QFileInfo::exists(root + "/folder/inner"));
        const QStringList expected = line.isEmpty() ? QStringList{} : QStringList{QString(line).replace("@", root)};
        QCOMPARE(newLogLines(before, "CExec: "), expected);
    }

    // Mode 0 gives paths relative to the folder asked for, 1 full paths, 2 that folder's own files
    // without descending, and the row with 7 gives names without their folders.
    void listFiles_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("mode 0, relative")
            << "" << 0 << "" << QStringList{"x.bin", "a/b/y.bin", "old.txt/z.bin", "old.txt/readme.TXT"};
        QTest::newRow("mode 1, full") << "" << 1 << ""
                                      << QStringList{"@/x.bin", "@/a/b/y.bin", "@/old.txt/z.bin",
                                                     "@/old.txt/readme.TXT"};
        QTest::newRow("mode 1, folder ending in /")
            << "/" << 1 << "" << QStringList{"@/x.bin", "@/a/b/y.bin", "@/old.txt/z.bin", "@/old.txt/readme.TXT"};
        QTest::newRow("mode 2, own files only") << "" << 2 << "" << QStringList{"x.bin"};
        QTest::newRow("other mode, bare names")
            << "" << 7 << "" << QStringList{"x.bin", "y.bin", "z.bin", "readme.TXT"};
        // The folder "old.txt" does not match "*.BIN" but is still searched, so its z.bin appears
        // while readme.TXT does not.
        QTest::newRow("filter skips files, not folders")
            << "" << 0 << "*.BIN" << QStringList{"x.bin", "a/b/y.bin", "old.txt/z.bin"};
        // Here the folder's own name matches the filter, yet it neither appears itself nor brings
        // in z.bin.
        QTest::newRow("filter ignores case") << "" << 0 << "*.txt" << QStringList{"old.txt/readme.TXT"};
        // A missing folder counts as success with an empty list, not as an error.
        QTest::newRow("missing folder") << "/none" << 0 << "" << QStringList{};
    }

    // A link is never entered: the files of a linked folder are not listed.
    void listFiles()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(QString, filter);
        QFETCH(QStringList, names);
        writeFile(root + "/x.bin");
        writeFile(root + "/a/b/y.bin");
        writeFile(root + "/old.txt/z.bin");
        writeFile(root + "/old.txt/readme.TXT");
        QVERIFY(QDir().mkpath(root + "/a/empty"));
        // Placed beside the temporary folder, since inside root its file would be listed in its
        // own right. QTemporaryDir does not remove it, so the test does so before its first check
        // can return.
        writeFile(dir->path() + ".outside/secret.bin");
        QVERIFY(QFile::link(dir->path() + ".outside", root + "/a/link"));

        // The old entry must disappear: the list is replaced, not added to.
        QStringList list{"stale"};
        const bool listed = CExec::listFiles(root + folder, list, mode, filter);
        QDir(dir->path() + ".outside").removeRecursively();

        QVERIFY(listed);
        QStringList expected;
        for (const QString& name : names)
            expected.append(QString(name).replace("@", root));
        // Both lists are sorted because the order of the walk is not under test.
        list.sort();
        expected.sort();
        QCOMPARE(list, expected);
    }

    // An empty sub-folder read before a full one hides nothing.
    void listFilesGoesOnAfterAnEmptyFolder()
    {
        for (const char* name : {"s1", "s2", "s3", "s4"})
            QVERIFY(QDir().mkpath(root + "/" + QString(name)));
        // Unsorted gives the order in which the file system returns the folders. Filling the last
        // of them puts three empty ones before it, wherever that order comes from.
        const QStringList order = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        QCOMPARE(order.size(), 4);
        writeFile(root + "/" + order.last() + "/found.bin");

        QStringList list;
        QVERIFY(CExec::listFiles(root, list, 0, QString()));
        QCOMPARE(list, QStringList{order.last() + "/found.bin"});

        // An empty path also succeeds, and it clears the list left by the call before.
        QVERIFY(CExec::listFiles(QString(), list, 0, QString()));
        QCOMPARE(list, QStringList{});
    }

    // Copies take a link as a link; a removed or moved file lands where it is named.
    void copiesAndMoves()
    {
        writeFile(root + "/src/a.bin", "alpha");
        writeFile(root + "/src/sub/b.bin", "beta");
        writeFile(root + "/outside/big.bin", "not to be copied");
        QVERIFY(QFile::link(root + "/outside", root + "/src/sub/link"));

        // The plain spelling and the program's own, with its folders ending in "/".
        QVERIFY(CExec::CpDir(root + "/src", root + "/dst/copy"));
        QVERIFY(CExec::CpDir(root + "/src/", root + "/dst/copy2/"));
        for (const QString& copy : {root + "/dst/copy", root + "/dst/copy2"}) {
            // 4 is the length of "beta", so the content was copied and not just the name.
            QCOMPARE(QFileInfo(copy + "/sub/b.bin").size(), 4);
            QVERIFY(QFileInfo(copy + "/sub/link").isSymLink());
            QCOMPARE(QFileInfo(copy + "/sub/link").symLinkTarget(), root + "/outside");
        }

        writeFile(root + "/to/a.bin", "older and longer");
        // The folder "x" does not exist, so the target name works only if "x/.." is cancelled out
        // in the text of the path. The longer file already there has to be replaced: the size
        // afterwards is the 5 bytes of "alpha", not the old 16.
        QVERIFY(CExec::MvFile(root + "/src", "./a.bin", root + "/to", "x/../a.bin"));
        QVERIFY(!QFileInfo::exists(root + "/src/a.bin"));
        QCOMPARE(CExec::SizeOfFile(root + "/to/a.bin"), 5);
        // The target folder is missing at this point and has to be made by the copy.
        QVERIFY(CExec::CpFileTo(root + "/to", root + "/new/folder", "a.bin"));
        QVERIFY(CExec::FileContains(root + "/new/folder/a.bin", "lph"));
        QCOMPARE(CExec::SizeOfFile(root + "/new/missing"), -1);
    }

    void joinPath_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("secondAfter");
        QTest::newRow("plain") << "a"
                               << "b" << true << "a/b"
                               << "b";
        // The blanks go first and then the slash at the joint, so " a/ " and " b " give "a/b" with
        // a single separator.
        QTest::newRow("blanks trimmed") << " a/ "
                                        << " b " << true << "a/b"
                                        << "b";
        QTest::newRow("second from /") << "a"
                                       << "/b" << true << "a/b"
                                       << "/b";
        QTest::newRow("empty first") << ""
                                     << "b" << false << ""
                                     << "b";
        QTest::newRow("empty second") << "a"
                                      << "" << false << ""
                                      << "";
    }

    void joinPath()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, result);
        QFETCH(QString, joined);
        QFETCH(QString, secondAfter);
        QString out;
        QCOMPARE(CExec::JoinPath(first, second, out), result);
        QCOMPARE(out, joined);
        // The second argument can be changed by the call: " b " comes back trimmed as "b", while
        // "/b" keeps its slash even though the joined path does not double it.
        QCOMPARE(second, secondAfter);
    }

    void entrySearches()
    {
        writeFile(root + "/data_01.bin");
        writeFile(root + "/data_02.bin");
        writeFile(root + "/Data_03.txt");
        writeFile(root + "/.hidden_data");
        QVERIFY(QDir().mkpath(root + "/data_dir"));
        QVERIFY(QFile::link(root + "/data_dir", root + "/data_link"));

        QVERIFY(CExec::HasFile(root, "Data_03.txt"));
        QVERIFY(!CExec::HasFile(root, "data_03.txt"));
        QVERIFY(!CExec::HasFile(root, "data_dir"));
        QVERIFY(CExec::HasFolder(root, "data_dir"));
        // A link to a folder is not taken for a folder, with or without a slash after the parent.
        QVERIFY(!CExec::HasFolder(root, "data_link"));
        QVERIFY(!CExec::HasFolder(root + "/", "data_link"));
        // The path is accepted with blanks around it and with a ".." inside.
        QVERIFY(CExec::PathIsFile(" " + root + "/data_dir/../data_01.bin "));
        QVERIFY(!CExec::PathIsFile(root + "/data_dir"));
        QVERIFY(!CExec::PathIsFile(root + "/none"));
        QCOMPARE(CExec::CountFiles(root, "data"), 3);
        QCOMPARE(CExec::CountFiles(root, QString()), 4);
        QCOMPARE(CExec::CountFiles(root + "/none", QString()), 0);
        QStringList found{"stale"};
        // The text may stand anywhere in the name: "_0" finds data_01.bin, data_02.bin and
        // Data_03.txt.
        QCOMPARE(CExec::FindEntries(root, "_0", found, false), 3);
        // With true only folders are searched, which leaves out data_link, and the three names of
        // the call before are replaced.
        QCOMPARE(CExec::FindEntries(root, "data_", found, true), 1);
        QCOMPARE(found, QStringList{"data_dir"});
        QString last{"stale"};
        // Of data_01.bin and data_02.bin the later name wins. A pattern without a match, as below,
        // still returns true but empties the result, so callers have to look at the name.
        QVERIFY(CExec::LastFile(root, "data_*", last));
        QCOMPARE(last, "data_02.bin");
        QVERIFY(CExec::LastFile(root, "*.none", last));
        QCOMPARE(last, QString());
    }

    void crc32OfFile()
    {
        writeFile(root + "/check", "123456789");
        writeFile(root + "/tail", "56789");
        writeFile(root + "/empty", "");
        quint32 crc = 0;
        QVERIFY(CExec::CalculateCrc32OfFile(root + "/check", 0, crc));
        QCOMPARE(crc, 0xCBF43926u);
        // Continued from the CRC of "1234".
        QVERIFY(CExec::CalculateCrc32OfFile(root + "/tail", 0x9BE3E0A3u, crc));
        QCOMPARE(crc, 0xCBF43926u);
        // An empty file gives back the start value unchanged.
        QVERIFY(CExec::CalculateCrc32OfFile(root + "/empty", 0x1234u, crc));
        QCOMPARE(crc, 0x1234u);
        // A file that cannot be read must leave the caller's value alone, here 7.
        crc = 7;
        QVERIFY(!CExec::CalculateCrc32OfFile(root + "/none", 0, crc));
        QCOMPARE(crc, 7u);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestCExec)
#include "tst_CExec.moc"
