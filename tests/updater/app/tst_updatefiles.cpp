// The update core's files: the table of open disk files, the names that send a file to memory, the
// in-memory reader firmware, and the interface's other file, folder, log and clock operations.

#include "UpdaterAppTestSupport.h"
#include "foundation/LDateTime.h"
#include "updater/app/CUpdaterFileTable.h"
#include "updater/app/CUpdaterInterfazImplementation.h"
#include "updater/core/CmdUpdater.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace UpdaterAppTest;

namespace
{
// Passed to newUpdaterLogLines to pick the error lines out of what a test added to the log. The
// filter need not match at the start of a line: serverTime finds its "UPDATER_INTERFAZ: ..." line
// with the word "Desincronizado" alone.
const QByteArray kTableError = "UPDATER_INTERFAZ: **** Error ";

// A disk with room for a number of bytes in a file: the process's file-size limit, with the signal that
// a write past it raises ignored, so that the write fails with EFBIG as on a full disk.
class FileSizeCap
{
public:
    // Lowers just the soft limit and leaves the hard one, so the destructor can raise it again
    // without privileges. The limit covers each file the process writes, the log included, so an
    // instance should live for no longer than the writes under test.
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit capped = saved;
        capped.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &capped) == 0;
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    // The limit is lifted before the signal handler comes back, so at no moment can a write past
    // the cap raise a signal that would end the process.
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }
    // False when setrlimit refused the new limit, for example one above the hard limit; a test
    // must check it before it expects writes to fail.
    bool active = false;

private:
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
};

// Local time in seconds that fakeClock reports. serverTime sets it before it installs the clock,
// and cleanup takes the clock out again.
qint32 fakeNow = 0;
qint32 fakeClock()
{
    return fakeNow;
}
} // namespace

// Runs the file table directly and through the updater interface, telling the two kinds of file
// apart by number: 1 is the in-memory image, 2 and up are disk files, negative values are
// failures. Tests take a snapshot of the log, act, and compare the lines added since. The table,
// the interface and the uptime live on from test to test, so numbers keep growing, an image may be
// left over, and uptime that was advanced stays advanced; expectations are therefore relative, or
// start from a truncating open.
class TestUpdateFiles : public QObject
{
    Q_OBJECT

    QString dir;
    // Created once and shared by the tests, together with its in-memory image, which cleanup does
    // not empty.
    std::unique_ptr<CUpdaterInterfazImplementation> interfaz;

    // The name is appended as it stands, because dir already ends in a slash.
    QString path(const QString& name) const { return dir + name; }
    QByteArray utf8(const QString& name) const { return path(name).toUtf8(); }

private slots:
    void initTestCase()
    {
        // Has to come first, as the working folder below is derived from the home directory.
        prepareHome();
        dir = QDir::homePath() + "/files/";
        QDir().mkpath(dir);
        interfaz = std::make_unique<CUpdaterInterfazImplementation>(nullptr, nullptr, nullptr);
    }

    // Qt Test calls this after each test and each data row, failed ones too. Tests may therefore
    // leave files open, and thirtyOpenFilesAtMost can count on an empty table.
    void cleanup()
    {
        CUpdaterFileTable::instance()->closeAll();
        LDateTime::setClock(nullptr);
        CUpdaterConfig::setUptimeScale(1);
    }

    // --- the table ---

    void numbersGrowAndAreNeverReused()
    {
        CUpdaterFileTable* table = CUpdaterFileTable::instance();
        const qint32 a = table->create(path("a"), false, true, true, false);
        const qint32 b = table->create(path("b"), false, true, true, false);
        const qint32 c = table->create(path("c"), false, true, true, false);
        // The absolute value depends on which tests ran before, so only the lower bound is fixed:
        // 1 belongs to the in-memory firmware.
        QVERIFY(a >= 2);
        QCOMPARE(b, a + 1);
        QCOMPARE(c, a + 2);
        QVERIFY(table->close(b));
        // The gap left by b is not filled. With a, b and c as 5, 6 and 7, closing 6 still makes
        // the next number 8, so a stale number cannot reach someone else's file.
        QCOMPARE(table->create(path("d"), false, true, true, false), c + 1);
    }

    void thirtyOpenFilesAtMost()
    {
        // Needs a table with no open files at the start; one left open would make the thirtieth
        // create fail.
        CUpdaterFileTable* table = CUpdaterFileTable::instance();
        qint32 last = 0;
        for (int i = 0; i < 30; ++i) {
            last = table->create(path("many%1").arg(i), false, true, true, false);
            QVERIFY(last >= 2);
        }
        const QByteArray before = updaterLogText();
        QCOMPARE(table->create(path("one-more"), false, true, true, false), -2);
        QCOMPARE(newUpdaterLogLines(before, kTableError),
                 QStringList{"UPDATER_INTERFAZ: **** Error al crear archivo, files size [30]>= 30"});
        // The limit is checked before the disk is touched, so a refused create leaves no empty
        // file behind.
        QVERIFY(!QFile::exists(path("one-more")));
        QVERIFY(table->close(last));
        // Closing one file makes room for one more, and the refused attempt used up no number: the
        // next is last + 1, not last + 2.
        QCOMPARE(table->create(path("one-more"), false, true, true, false), last + 1);
    }

    void openModes_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("append");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after"); // the file once "xy" was written through the number
        // The modes in the row names are QIODevice flags added up: 11 is ReadWrite (3) with
        // Truncate (8), and 7 is ReadWrite (3) with Append (4).
        QTest::newRow("create and truncate: mode 11, empty")
            << false << true << false << QByteArray("old") << QByteArray("xy");
        QTest::newRow("append: mode 7, at the end")
            << false << false << true << QByteArray("old") << QByteArray("oldxy");
        QTest::newRow("read only: nothing written") << true << false << false << QByteArray("old") << QByteArray("old");
    }

    void openModes()
    {
        QFETCH(bool, readOnly);
        QFETCH(bool, create);
        QFETCH(bool, append);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QVERIFY(writeFile(path("mode"), before));
        CUpdaterFileTable* table = CUpdaterFileTable::instance();
        // The create column is passed twice, for creating and for truncating, since the rows use
        // the two together.
        const qint32 n = table->create(path("mode"), readOnly, create, create, append);
        QVERIFY(n >= 2);
        // Truncation shows at once, before any write: size 0 for the first row, 3 for the two that
        // keep "old".
        QCOMPARE(table->size(n), create ? 0 : qint64(before.size()));
        // The result is left unchecked because the read-only row cannot write; the contents read
        // after the close decide for all rows.
        table->write(n, "xy", 2);
        QVERIFY(table->close(n));
        QCOMPARE(readFile(path("mode")), after);
    }

    // A disk that fills up during a download: the write whose bytes cannot reach the file fails, and
    // every size after it too, instead of writes taken into the file's buffer and a size of 0; what
    // reached the disk is the data in its order.
    void fullDisk()
    {
        CUpdaterFileTable* table = CUpdaterFileTable::instance();
        const qint32 n = table->create(path("full"), false, true, true, false);
        QVERIFY(n >= 2);
        QByteArray written;
        QList<qint64> writes;
        QList<qint64> sizes;
        {
            // The block bounds the cap. A failed check returns from the test, and the destructor
            // still restores the limit.
            FileSizeCap cap(10000);
            QVERIFY(cap.active);
            for (int i = 0; i < 11; ++i) {
                // Each chunk has its own letter, 'a' to 'k', so a lost, repeated or swapped chunk
                // would show in the file.
                const QByteArray chunk(1024, char('a' + i));
                writes << table->write(n, chunk.constData(), chunk.size());
                sizes << table->size(n);
                written += chunk;
            }
            // Read while the file is still open, so the bytes must have reached the disk by the
            // writes themselves and not by the close. The file ends at exactly 10000 bytes: nine
            // whole chunks (9216) and the first 784 bytes of the tenth.
            QCOMPARE(readFile(path("full")), written.left(10000));
        }
        QList<qint64> expectedWrites;
        QList<qint64> expectedSizes;
        // Nine chunks fit, as 9 * 1024 = 9216; the tenth would end at 10240, beyond the cap of
        // 10000.
        for (int i = 1; i <= 9; ++i) {
            expectedWrites << 1024;
            expectedSizes << 1024 * i;
        }
        // The tenth write fails although part of it reached the disk, and the eleventh fails too.
        // The size reports the failure as well, so a caller that looks only at sizes still
        // notices.
        expectedWrites << -1 << -1;
        expectedSizes << -1 << -1;
        QCOMPARE(writes, expectedWrites);
        QCOMPARE(sizes, expectedSizes);
    }

    void missingFileReadOnly()
    {
        const QString missing = path("new-folder/missing");
        const QByteArray before = updaterLogText();
        QCOMPARE(CUpdaterFileTable::instance()->create(missing, true, false, false, false), -2);
        const QStringList lines = newUpdaterLogLines(before, kTableError);
        QCOMPARE(lines.size(), 1);
        // Modo:1 is QIODevice::ReadOnly. The cause comes from the system and may vary, so the
        // comparison stops before it.
        QVERIFY2(lines[0].startsWith("UPDATER_INTERFAZ: **** Error al crear archivo " + missing + ". Modo:1. Causa: "),
                 qPrintable(lines[0]));
        // The parent folder is made even when a read-only open then fails for want of the file.
        QVERIFY(QDir(path("new-folder")).exists());
    }

    void unknownNumbers_data()
    {
        QTest::addColumn<int>("operation"); // 0 read, 1 write, 2 size, 3 seek, 4 close
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("line");
        const QString notFound = "UPDATER_INTERFAZ: **** Error . No se encontro el archivo fileNum: ";
        // Earlier tests may have been given the number 7, but their files are closed by now and
        // numbers are not reused, so it is unknown either way.
        QTest::newRow("read 7") << 0 << 7 << notFound + "7";
        // The message prints the number as unsigned 32 bits, so -1 becomes 2^32 - 1 = 4294967295.
        QTest::newRow("read -1, written unsigned") << 0 << -1 << notFound + "4294967295";
        QTest::newRow("write 7") << 1 << 7 << notFound + "7";
        QTest::newRow("size 7") << 2 << 7 << notFound + "7";
        QTest::newRow("seek 7") << 3 << 7 << notFound + "7";
        QTest::newRow("close of a number never handed out") << 4 << 99999 << notFound + "99999";
        // Close has its own message for -1 and prints it signed, unlike the read above.
        QTest::newRow("close -1") << 4 << -1 << QString("UPDATER_INTERFAZ: **** Error al cerrar archivo, fileNum =-1");
    }

    void unknownNumbers()
    {
        QFETCH(int, operation);
        QFETCH(int, number);
        QFETCH(QString, line);
        CUpdaterFileTable* table = CUpdaterFileTable::instance();
        char buffer[4];
        const QByteArray before = updaterLogText();
        switch (operation) {
        case 0:
            QCOMPARE(table->read(number, buffer, 4), -1);
            break;
        case 1:
            QCOMPARE(table->write(number, "abcd", 4), -1);
            break;
        case 2:
            QCOMPARE(table->size(number), -1);
            break;
        case 3:
            QCOMPARE(table->seek(number, 0, 0), -1);
            break;
        default:
            QVERIFY(!table->close(number));
            break;
        }
        QCOMPARE(newUpdaterLogLines(before, kTableError), QStringList{line});
    }

    void seekOrigins()
    {
        QVERIFY(writeFile(path("seek"), QByteArray(200, 'x')));
        CUpdaterFileTable* table = CUpdaterFileTable::instance();
        const qint32 n = table->create(path("seek"), true, false, false, false);
        QCOMPARE(table->seek(n, 100, 0), 1);
        QCOMPARE(table->seek(n, 10, 1), 1);
        // Origin 0 counts from the start and origin 1 from the current position: 100 + 10 = 110.
        QCOMPARE(table->find(n)->pos(), qint64(110));
        QCOMPARE(table->seek(n, 30, 2), 1);
        // Origin 2 also counts from the start: in this 200-byte file the position becomes 30,
        // neither 230 nor 170.
        QCOMPARE(table->find(n)->pos(), qint64(30));
        // Through the interface: 1 positioned, -1 for an unknown number.
        QCOMPARE(interfaz->SeekFile(n, 5, 0), 1);
        QCOMPARE(interfaz->SeekFile(99999, 5, 0), -1);
    }

    void sizeOfFile()
    {
        QVERIFY(writeFile(path("sized"), "12345"));
        CUpdaterFileTable* table = CUpdaterFileTable::instance();
        const int open = table->openCount();
        QCOMPARE(table->sizeOfFile(path("sized")), qint64(5));
        // Asking for a size by path leaves no entry in the table, so it takes none of the thirty
        // places.
        QCOMPARE(table->openCount(), open);
        const QByteArray before = updaterLogText();
        QCOMPARE(table->sizeOfFile(path("absent")), qint64(-1));
        const QStringList lines = newUpdaterLogLines(before, kTableError);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("UPDATER_INTERFAZ: **** Error al obtener tamanio archivo =" + path("absent") +
                                    ". Causa: "));
    }

    // --- names ---

    void firmwareNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<bool>("wellFormed");
        // The rule behind the rows: the last path element must have three parts split by
        // underscores, the first a hexadecimal device. It is firmware when the device is 3 or 4
        // and the type is 1.
        QTest::newRow("device 3") << "03_0001_00000005" << true << true;
        QTest::newRow("device 4") << "04_0001_FFFFFFFF" << true << true;
        QTest::newRow("installer") << "01_0002_01060600" << false << true;
        QTest::newRow("device 3, installer type") << "03_0002_00000001" << false << true;
        // Leading zeros are not needed, and the third part is not parsed as a number.
        QTest::newRow("short parts") << "3_1_x" << true << true;
        QTest::newRow("two parts") << "03_0001" << false << false;
        QTest::newRow("four parts") << "03_0001_x_y" << false << false;
        QTest::newRow("device not hexadecimal") << "x3_0001_00000001" << false << false;
        // A type that is not hexadecimal merely makes the name not firmware; only the part count
        // and the device decide whether it is well formed.
        QTest::newRow("type not hexadecimal") << "03_zz_00000001" << false << true;
        // Hexadecimal 10003 cut to its low 16 bits is 3, so the name counts as device 3.
        QTest::newRow("device taken as 16 bits") << "10003_0001_00000001" << true << true;
        QTest::newRow("only the last element counts") << "03_0001_1/01_0002_01060600" << false << true;
    }

    void firmwareNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, firmware);
        QFETCH(bool, wellFormed);
        const QByteArray before = updaterLogText();
        // Starts at the opposite of the expected value, so the test fails if the call leaves the
        // flag unset.
        bool nameOk = !wellFormed;
        QCOMPARE(interfaz->isReaderFirmwareName(dir + name, nameOk), firmware);
        QCOMPARE(nameOk, wellFormed);
        // One line per call, for malformed names too. The filter is wider than kTableError, so an
        // additional error line from the interface would also fail the test.
        QCOMPARE(newUpdaterLogLines(before, "UPDATER_INTERFAZ: "),
                 QStringList{"UPDATER_INTERFAZ: El path: " + dir + name +
                             (firmware ? " es firmware de prox" : " NO es firmware de prox")});
    }

    void emptyPathIsNoName()
    {
        bool nameOk = true;
        QVERIFY(!interfaz->isReaderFirmwareName(QString(), nameOk));
        QVERIFY(!nameOk);
        // The interface refuses the name itself with -1; a failed create in the table would give
        // -2.
        QCOMPARE(interfaz->OpenFile("", false, true, true, false), -1);
    }

    void malformedNameOpensNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("two parts") << "03_0001";
        QTest::newRow("four parts") << "03_0001_x_y";
        QTest::newRow("device not hexadecimal") << "x3_0001_00000001";
    }

    void malformedNameOpensNothing()
    {
        QFETCH(QString, name);
        const QString folder = path("malformed/");
        QCOMPARE(interfaz->OpenFile((folder + name).toUtf8(), false, true, true, false), -1);
        // The table makes parent folders when it opens a file, so a missing folder shows that the
        // name was refused before the table was reached.
        QVERIFY(!QDir(folder).exists());
    }

    void wellFormedNamesGoToDisk()
    {
        const QByteArray file = utf8("disk/01_0002_01060600");
        const qint32 n = interfaz->OpenFile(file, false, true, true, false);
        // An installer name is well formed but not firmware, so it gets a number from the table
        // instead of 1.
        QVERIFY(n >= 2);
        QCOMPARE(interfaz->WriteFile(n, "abc", 3), 3);
        QCOMPARE(interfaz->FileSize(n), 3);
        QCOMPARE(interfaz->CloseFile(n), 0);
        // The first close removed the number from the table, so a second one fails instead of
        // reporting success again.
        QCOMPARE(interfaz->CloseFile(n), -1);
        QCOMPARE(readFile(path("disk/01_0002_01060600")), QByteArray("abc"));
        QCOMPARE(interfaz->FileSizeByName(file), 3);
        QVERIFY(interfaz->FileExists(file));
        QVERIFY(interfaz->DeleteFile(file));
        QVERIFY(!interfaz->FileExists(file));
        // A missing disk file has size -1, whereas a firmware name without an image has size 0, as
        // imageBelongsToItsName shows.
        QCOMPARE(interfaz->FileSizeByName(file), -1);
    }

    // --- the in-memory reader firmware ---

    void firmwareDownloadStaysInMemory()
    {
        const QByteArray name = utf8("Temp/04_0001_00010204");
        // The truncating open also clears whatever image an earlier test left behind.
        QCOMPARE(interfaz->OpenFile(name, false, true, true, false), 1);
        QCOMPARE(interfaz->FileSize(1), 0);
        for (const char* part : {"first-", "second-", "third"}) {
            QCOMPARE(interfaz->WriteFile(1, part, quint32(qstrlen(part))), qint32(qstrlen(part)));
        }
        QCOMPARE(interfaz->CloseFile(1), 0);
        QVERIFY(!QDir(path("Temp")).exists());
        // Closing ends the access but keeps the image, and number 1 still answers: 6 + 7 + 5 = 18
        // bytes.
        QCOMPARE(interfaz->FileSize(1), 18);
        QCOMPARE(interfaz->FileSizeByName(name), 18);
        QVERIFY(interfaz->FileExists(name));

        // Each open reads from the start: a second signature read sees the whole image again.
        char buffer[64];
        for (int read = 0; read < 2; ++read) {
            QCOMPARE(interfaz->OpenFile(name, true, false, false, false), 1);
            QCOMPARE(interfaz->ReadFile(1, buffer, 7), 7);
            QCOMPARE(QByteArray(buffer, 7), QByteArray("first-s"));
            // Asks for 64 bytes and gets the 11 that remain of 18 after the first 7; the next read
            // returns 0, which marks the end and is no error.
            QCOMPARE(interfaz->ReadFile(1, buffer, 64), 11);
            QCOMPARE(QByteArray(buffer, 11), QByteArray("econd-third"));
            QCOMPARE(interfaz->ReadFile(1, buffer, 64), 0);
        }

        // The core moves a verified download: the image stays in memory and follows its name.
        const QByteArray moved = utf8("Downloaded/04_0001_00010204/04_0001_00010204");
        QVERIFY(interfaz->RenameFile(name, moved));
        QVERIFY(!QDir(path("Downloaded")).exists());
        QVERIFY(interfaz->FileExists(moved));

        // For the image the result is the position reached, not the 1 a disk file gives, and it is
        // held at the end: 19 becomes 18.
        QCOMPARE(interfaz->SeekFile(1, 19, 0), 18);
        QCOMPARE(interfaz->SeekFile(1, 6, 0), 6);
        QCOMPARE(interfaz->SeekFile(1, 0, 0), 0);
        // After a seek to 0 the firmware counts as missing, so seeking here does more than move a
        // read position, and a caller that wants to read again from the start should reopen the
        // file.
        QVERIFY(!interfaz->FileExists(moved));
    }

    void deleteEmptiesTheImage()
    {
        const QByteArray name = utf8("Temp/03_0001_00000005");
        QCOMPARE(interfaz->OpenFile(name, false, true, true, false), 1);
        QCOMPARE(interfaz->WriteFile(1, "image", 5), 5);
        QVERIFY(interfaz->DeleteFile(name));
        QVERIFY(!interfaz->FileExists(name));
        // Number 1 stays valid after the delete and reports an empty image rather than -1.
        QCOMPARE(interfaz->FileSize(1), 0);
    }

    void imageBelongsToItsName()
    {
        // A first firmware, downloaded whole.
        const QByteArray first = utf8("Temp/04_0001_00010204");
        QCOMPARE(interfaz->OpenFile(first, false, true, true, false), 1);
        QCOMPARE(interfaz->WriteFile(1, "old-image", 9), 9);

        // Another firmware's file does not exist and is empty, whatever memory holds.
        const QByteArray second = utf8("Temp/04_0001_00010205");
        QVERIFY(!interfaz->FileExists(second));
        QCOMPARE(interfaz->FileSizeByName(second), 0);
        char buffer[16];
        // Opening a firmware that memory does not hold succeeds even read-only, so callers must
        // judge by size or FileExists, not by the number returned.
        QCOMPARE(interfaz->OpenFile(second, true, false, false, false), 1);
        QCOMPARE(interfaz->FileSize(1), 0);
        QCOMPARE(interfaz->ReadFile(1, buffer, 16), 0);
        QVERIFY(interfaz->DeleteFile(second));
        // Deleting the other name reported success without touching the image that is held.
        QVERIFY(interfaz->FileExists(first));

        // Continuing a download of the other name starts its own image instead of appending.
        QCOMPARE(interfaz->OpenFile(second, false, false, false, true), 1);
        QCOMPARE(interfaz->WriteFile(1, "new", 3), 3);
        QCOMPARE(interfaz->FileSizeByName(second), 3);
        // There is room for one image at a time, so the first write under the second name has
        // displaced the first firmware.
        QVERIFY(!interfaz->FileExists(first));
        QCOMPARE(interfaz->OpenFile(second, true, false, false, false), 1);
        // Three bytes, not the 12 that appending to "old-image" would have given.
        QCOMPARE(interfaz->ReadFile(1, buffer, 16), 3);
        QCOMPARE(QByteArray(buffer, 3), QByteArray("new"));
    }

    // --- folders, listing, renames ---

    void listFilesSortedAndRelative()
    {
        for (const char* name : {"list/b", "list/B", "list/a", "list/sub/z"}) {
            QVERIFY(writeFile(path(name), "x"));
        }
        // Starts with an entry in it, to show that the list is replaced and not added to.
        std::vector<std::string> names{"left over"};
        QVERIFY(interfaz->ListFiles(utf8("list"), names));
        // The order is by character code, so "B" comes before "a". Files in subfolders appear with
        // their relative path, and the folder itself is not listed. The parentheses keep the
        // commas of the initializer from splitting the macro's arguments.
        QCOMPARE(names, (std::vector<std::string>{"B", "a", "b", "sub/z"}));
    }

    void renameReplacesItsTarget()
    {
        QVERIFY(writeFile(path("from/01_0002_01070000"), "new"));
        QVERIFY(writeFile(path("to/01_0002_01070000"), "old"));
        // QFile::rename by itself refuses an existing target, so replacing one takes extra work by
        // the interface.
        QVERIFY(interfaz->RenameFile(utf8("from/01_0002_01070000"), utf8("to/01_0002_01070000")));
        QCOMPARE(readFile(path("to/01_0002_01070000")), QByteArray("new"));
        const QByteArray before = updaterLogText();
        // The source went away with the first rename, so the same call now fails and logs one
        // error.
        QVERIFY(!interfaz->RenameFile(utf8("from/01_0002_01070000"), utf8("to/01_0002_01070000")));
        QCOMPARE(newUpdaterLogLines(before, kTableError), QStringList{"UPDATER_INTERFAZ: **** Error EN QFile::rename"});
    }

    void folders()
    {
        const QByteArray folder = utf8("made/deep/er");
        QVERIFY(!interfaz->DirExists(folder));
        // One call makes all the missing levels of the path.
        QVERIFY(interfaz->MakeDir(folder));
        QVERIFY(interfaz->DirExists(folder));
        QVERIFY(writeFile(path("made/deep/er/file"), "x"));
        // Removal takes the whole tree, including the file just written in its deepest folder.
        QVERIFY(interfaz->RemoveDir(utf8("made")));
        QVERIFY(!interfaz->DirExists(utf8("made")));
    }

    // --- log and clock ---

    void logData_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        // The bytes follow the caller's text as two lower-case hexadecimal digits each, without
        // separators.
        QTest::newRow("two bytes") << QByteArray("\x01\xab", 2) << "CmdUpdater: TX [1]. Data (2): 01ab";
        // The "(2)" is part of the caller's text and is not computed from the data, so it stays
        // even with no bytes.
        QTest::newRow("none") << QByteArray() << "CmdUpdater: TX [1]. Data (2): ";
    }

    void logData()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        const QByteArray before = updaterLogText();
        interfaz->LogData(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::uint16_t(bytes.size()),
                          "CmdUpdater: TX [1]. Data (2): ", 5);
        interfaz->LogText("CmdUpdater: a line", 0);
        QCOMPARE(newUpdaterLogLines(before, "CmdUpdater: "), (QStringList{line, "CmdUpdater: a line"}));
    }

    void serverTime_data()
    {
        QTest::addColumn<qint32>("skew"); // local clock minus the server's
        QTest::addColumn<bool>("written");
        // A difference of 30 s is still tolerated and 31 s is logged, in either direction.
        QTest::newRow("30 s ahead") << 30 << false;
        QTest::newRow("31 s ahead") << 31 << true;
        QTest::newRow("31 s behind") << -31 << true;
    }

    void serverTime()
    {
        QFETCH(qint32, skew);
        QFETCH(bool, written);
        const qint32 server = 1797511267;
        fakeNow = server + skew;
        LDateTime::setClock(fakeClock);
        const QByteArray before = updaterLogText();
        interfaz->ServerTime(quint32(server));
        // The line shows the server's time, not the local one, so it does not depend on skew.
        const QStringList expected{"UPDATER_INTERFAZ: Desincronizado con Updater, hora Updater: " +
                                   LDateTime(server).format("dd/MM/yyyy  hh:mm:ss")};
        QCOMPARE(newUpdaterLogLines(before, "Desincronizado"), written ? expected : QStringList());
    }

    // The uptime clock runs on past a day and wraps only at 2^32 milliseconds, where the core's
    // unsigned differences carry on: a running time-out neither ends at once nor runs for ever.
    void uptimeJumps_data()
    {
        QTest::addColumn<qint64>("target"); // where the clock stands before the test's 5 s
        QTest::addColumn<bool>("msWrap");
        // Starts 2 s before the boundary, so the 5 s advance crosses it and ends about 3 s beyond.
        QTest::newRow("one day") << qint64(86400000) - 2000 << false;
        QTest::newRow("three days") << qint64(3) * 86400000 << false;
        // The mark is near 4294965296 and the later reading near 3000; modulo 2^32 their
        // difference is still about 5000.
        QTest::newRow("2^32 ms") << (qint64(1) << 32) - 2000 << true;
        // Here the seconds counter wraps, from 2^32 - 2 to about 3. The target is also 2000 ms
        // short of a multiple of 2^32 ms, so the milliseconds wrap in the same 5 s.
        QTest::newRow("2^32 s") << ((qint64(1) << 32) - 2) * 1000 << true;
    }

    void uptimeJumps()
    {
        QFETCH(qint64, target);
        QFETCH(bool, msWrap);
        const CUpdaterConfig* config = CUpdaterConfig::instance();
        QVERIFY(config);
        // Uptime can be moved forward but not back, and it carries over between rows, so new rows
        // must keep the targets in ascending order.
        if (config->uptimeMs() < target) {
            CUpdaterConfig::advanceUptime(target - config->uptimeMs());
        }
        // The core's own time-out tests, as the command exchange and the pass periods use them.
        UpdaterCoreConfig record;
        CmdUpdater cmd(&record, interfaz.get());
        const quint32 markMs = interfaz->ElapsedMs();
        const quint32 markSeconds = interfaz->ElapsedSeconds();
        QVERIFY(!cmd.IsTimeoutMs(markMs, 5000));
        QVERIFY(!cmd.IsTimeoutSeconds(markSeconds, 60));
        CUpdaterConfig::advanceUptime(5000);
        const quint32 nowMs = interfaz->ElapsedMs();
        QCOMPARE(nowMs < markMs, msWrap);
        // Unsigned subtraction gives the elapsed time even when nowMs is smaller than markMs; a
        // wider signed type would make it negative across the wrap.
        const quint32 ranMs = nowMs - markMs;
        // The clock also runs in real time between the readings, hence the allowance of up to a
        // second above 5000.
        QVERIFY2(ranMs >= 5000 && ranMs < 6000, qPrintable(QString::number(ranMs)));
        // Readings in whole seconds drop the fraction, so 5 s may show with a second's difference.
        const quint32 ranSeconds = interfaz->ElapsedSeconds() - markSeconds;
        QVERIFY2(ranSeconds >= 4 && ranSeconds <= 6, qPrintable(QString::number(ranSeconds)));
        QVERIFY(cmd.IsTimeoutMs(markMs, 5000));
        QVERIFY(!cmd.IsTimeoutMs(markMs, 60000));
        QVERIFY(!cmd.IsTimeoutSeconds(markSeconds, 60));
        // The millisecond reading is the low 32 bits of the 64-bit uptime.
        QCOMPARE(interfaz->ElapsedMs(), quint32(quint64(config->uptimeMs())));
    }

    // Within one step of the core every reading of the clock gives the same time; after the step the
    // clock reads on.
    void clockReadOncePerStep()
    {
        // From here until endStep the interface answers with one fixed reading, although the
        // uptime underneath moves on by 3 s.
        interfaz->beginStep();
        const quint32 ms = interfaz->ElapsedMs();
        const quint32 seconds = interfaz->ElapsedSeconds();
        CUpdaterConfig::advanceUptime(3000);
        QCOMPARE(interfaz->ElapsedMs(), ms);
        QCOMPARE(interfaz->ElapsedSeconds(), seconds);
        interfaz->endStep();
        // Once the step ends the hidden 3 s appear in full, so no time is lost by freezing; the
        // seconds get one of slack for rounding.
        QVERIFY(quint32(interfaz->ElapsedMs() - ms) >= 3000);
        QVERIFY(quint32(interfaz->ElapsedSeconds() - seconds) >= 2);
    }

    void scaledUptime()
    {
        const quint32 startMs = interfaz->ElapsedMs();
        // Holds while neither counter has wrapped, and again after the last uptimeJumps row,
        // because 2^32 s is a whole multiple of 2^32 ms and both restart together. An uptime left
        // between those two wraps would break it.
        QCOMPARE(interfaz->ElapsedSeconds(), interfaz->ElapsedMs() / 1000);
        CUpdaterConfig::setUptimeScale(100);
        QElapsedTimer real;
        real.start();
        QTest::qWait(200);
        const quint32 scaled = interfaz->ElapsedMs() - startMs;
        // 200 ms of waiting at scale 100 is about 20000 ms. The lower bound allows for a wait as
        // short as 150 ms, and the upper one follows the measured time, so a slow machine does not
        // fail the test.
        QVERIFY2(scaled >= 100 * 150 && scaled <= 100 * (quint32(real.elapsed()) + 50),
                 qPrintable(QString::number(scaled)));
        CUpdaterConfig::setUptimeScale(1);
        const quint32 afterMs = interfaz->ElapsedMs();
        QTest::qWait(100);
        // Back at scale 1 the 100 ms wait stays well under 1000, where scale 100 would have given
        // about 10000.
        QVERIFY(interfaz->ElapsedMs() - afterMs < 1000);
        QVERIFY(interfaz->ElapsedMs() >= afterMs);
    }
};

// Supplies a main with a QCoreApplication, so the tests need no display. The moc file is included
// after it because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestUpdateFiles)
#include "tst_updatefiles.moc"
