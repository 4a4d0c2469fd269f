/*
 * Checks the MD5 functions from the list file down to a single buffer: reading a list, computing
 * digests of files and comparing them. The lists come from the system's md5sum, run in a temporary
 * folder, and some are then altered to give other line ends, upper case or faults. initTestCase()
 * writes the files and makes that folder the current one, which the relative names need. Log lines
 * count as results too, so list failures are checked together with the message they leave.
 */
#include "LogLines.h"
#include "updater/support/Md5Checks.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// RFC 1321's digest of "abc".
const QByteArray abcDigest = QByteArray::fromHex("900150983cd24fb0d6963f7d28e17f72");

void writeFile(const QString& path, const QByteArray& data)
{
    QVERIFY2(KiroTest::writeFile(path, data), qPrintable(path));
}

// The list md5sum itself writes for the files, run in folder.
QByteArray md5sum(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    // Run inside the folder, so names given without a path are found there and come back in the
    // list without one.
    p.setWorkingDirectory(folder);
    p.start("md5sum", arguments);
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

} // namespace

class TestMd5Checks : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString root;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(QDir::homePath() + "/KIRO/logs"));
        QVERIFY(dir.isValid());
        root = dir.path();
        writeFile(root + "/abc.bin", "abc");
        writeFile(root + "/empty.bin", "");
        writeFile(root + "/large.bin", QByteArray(300000, 'k'));
        QVERIFY(QDir::setCurrent(root));
    }

    // Lists as md5sum writes them: with "*" names (binary mode), with two blanks, with CRLF ends, digests in
    // either case, names relative to the current folder or absolute. "@" stands for the folder.
    void checkList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("line");

        const QStringList names{"abc.bin", "empty.bin", "large.bin"};
        const QByteArray binary = md5sum(root, QStringList{"-b"} + names);
        const QByteArray text = md5sum(root, names);
        // Makes sure md5sum ran and gave both forms, since the rows below cut the lists at fixed
        // positions: 32 digits, then two characters before the name.
        QVERIFY(binary.contains(" *abc.bin\n") && text.contains("  abc.bin\n"));
        const QByteArray absolute = md5sum(root, {"-b", root + "/abc.bin", root + "/large.bin"});
        QByteArray crlf = text;
        crlf.replace("\n", "\r\n");
        QByteArray upper = binary.left(32).toUpper() + binary.mid(32);
        // large.bin's digest on empty.bin's line.
        const QByteArray changed = md5sum(root, {"abc.bin"}) + md5sum(root, {"large.bin"}).left(32) + "  empty.bin\n";
        QByteArray shortDigest = binary;
        // The bad line goes before a list that is right, so the false result can come from nothing
        // but the 31 digits.
        shortDigest.insert(0, md5sum(root, {"abc.bin"}).left(31) + " *large.bin\n");

        QTest::newRow("binary names") << binary << true << QString();
        QTest::newRow("text names, CRLF") << crlf << true << QString();
        QTest::newRow("absolute names") << absolute << true << QString();
        QTest::newRow("upper-case digest") << upper << true << QString();
        // Blank lines and a line with one field are passed over; they neither fail the list nor
        // log anything.
        QTest::newRow("blank lines and a one-field line") << "\n" + binary + "garbage\n\n" << true << QString();
        QTest::newRow("mismatch") << changed << false << "MD5: **** Error  en CheckMD5OfFiles() en archivo empty.bin";
        QTest::newRow("31-character digest")
            << shortDigest << false
            << "MD5: **** Error en ExtractMd5OfString, Valor de md5 incorrecto: " + QString(shortDigest.left(31));
        // Still 32 characters long, so it gets past the length check and fails at the comparison
        // instead.
        QTest::newRow("digest not hexadecimal")
            << "z" + binary.mid(1) << false << "MD5: **** Error  en CheckMD5OfFiles() en archivo abc.bin";
        // 34 characters are the 32 digits, the blank and the star; the name after them is replaced
        // by one that has no file.
        QTest::newRow("listed file missing")
            << binary.left(34) + "gone.bin\n"
            << false << "MD5: **** Error en CalculateMd5OfFile al abrir archivo gone.bin. Causa: ";
        // A list without a single entry is a failure, though a silent one.
        QTest::newRow("no file listed") << QByteArray("one-field\n") << false << QString();
    }

    void checkList()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, result);
        QFETCH(QString, line);
        writeFile(root + "/list.md5", list);
        const QByteArray before = KiroTest::logText();

        QCOMPARE(CheckMD5OfList(root + "/list.md5"), result);
        const QStringList lines = newLogLines(before, "MD5: ");
        // An empty text stands for no line at all. Otherwise there must be exactly one line that
        // begins with it, which leaves the system's wording of the cause open.
        if (line.isEmpty()) {
            QCOMPARE(lines, QStringList{});
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        }
    }

    void missingListFile()
    {
        const QByteArray before = KiroTest::logText();
        QVERIFY(!CheckMD5OfList(root + "/none.md5"));
        const QStringList lines = newLogLines(before, "MD5: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("MD5: **** Error en archivo md5 " + root + "/none.md5. Causa: "),
                 qPrintable(lines[0]));
    }

    void readListKeepsTheEntriesBeforeAShortDigest()
    {
        QStringList names;
        QList<QByteArray> digests;
        // The star is cut off and the name ends at the blank, giving first. 0123 has 4 digits
        // instead of 32, so false comes back with the first entry kept in both lists.
        const QStringList lines{QString(abcDigest.toHex()) + "  *first name", "0123 second", "ffff third"};
        QVERIFY(!ExtractMd5OfString(names, lines, digests));
        QCOMPARE(names, QStringList{"first"});
        QCOMPARE(digests, QList<QByteArray>{abcDigest});
    }

    void fileDigest()
    {
        QByteArray digest;
        // The result is the digest's length. A file that cannot be opened gives -1, one log line
        // and an untouched digest, as the next call shows.
        QCOMPARE(CalculateMd5OfFile(root + "/abc.bin", digest), 16);
        QCOMPARE(digest, abcDigest);
        const QByteArray before = KiroTest::logText();
        QCOMPARE(CalculateMd5OfFile(root + "/none", digest), -1);
        QCOMPARE(digest, abcDigest);
        QCOMPARE(newLogLines(before, "MD5: ").size(), 1);

        QList<QByteArray> digests;
        QVERIFY(!CalculateMd5OfFiles({}, digests));
        // The work ends at the missing file: the digest before it is kept, and the third name adds
        // none although its file exists.
        QVERIFY(!CalculateMd5OfFiles({root + "/abc.bin", root + "/none", root + "/abc.bin"}, digests));
        QCOMPARE(digests, QList<QByteArray>{abcDigest});
        // Two names and one digest do not pair up, so the answer is false although that digest
        // fits both names.
        QVERIFY(!CheckMD5OfFiles({root + "/abc.bin", root + "/abc.bin"}, {abcDigest}));
    }

    void buffer_data()
    {
        QTest::addColumn<QByteArray>("digestBuffer");
        QTest::addColumn<int>("digestLength");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("after");

        const QByteArray wrong(20, '\x5a');
        QTest::newRow("match") << abcDigest << 16 << true << true << abcDigest;
        // On a mismatch the computed 16 bytes replace the start of the buffer; the 4 bytes behind
        // them stay as they were.
        QTest::newRow("mismatch gets the digest back") << wrong << 16 << true << false << abcDigest + wrong.mid(16);
        // A length of 20 fails even though the first 16 bytes match.
        QTest::newRow("longer length") << abcDigest + "tail" << 20 << true << false << abcDigest + "tail";
        // The first 8 bytes match, yet the result is false and nothing is written: a 16-byte
        // digest would run past the stated length.
        QTest::newRow("length below 16 leaves the buffer")
            << abcDigest.left(8) + wrong.left(8) << 8 << true << false << abcDigest.left(8) + wrong.left(8);
        QTest::newRow("flag clear") << wrong << 16 << false << false << wrong;
    }

    void buffer()
    {
        QFETCH(QByteArray, digestBuffer);
        QFETCH(int, digestLength);
        QFETCH(bool, flag);
        QFETCH(bool, result);
        QFETCH(QByteArray, after);
        const quint8 data[] = {'a', 'b', 'c'};
        // data() on a non-const QByteArray first gives it a copy of its own, so the function
        // writes into this row's buffer and not into the shared abcDigest.
        QCOMPARE(CheckMd5OfBuffer(data, 3, flag, reinterpret_cast<quint8*>(digestBuffer.data()), quint8(digestLength)),
                 result);
        QCOMPARE(digestBuffer, after);
    }

    void bufferMissing()
    {
        QByteArray digest = abcDigest;
        QVERIFY(!CheckMd5OfBuffer(nullptr, 3, true, reinterpret_cast<quint8*>(digest.data()), 16));
        const quint8 data[] = {'a', 'b', 'c'};
        QVERIFY(!CheckMd5OfBuffer(data, 3, true, nullptr, 16));
        QByteArray out;
        QVERIFY(Md5Matches("abc", abcDigest, out));
        QCOMPARE(out, abcDigest);
    }
};

QTEST_GUILESS_MAIN(TestMd5Checks)
#include "tst_Md5Checks.moc"
