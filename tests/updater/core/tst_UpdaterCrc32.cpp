// The update library's CRC of buffers and of files read through the application interface,
// compared with zlib's routine from the test support.

#include "StubInterfaz.h"
#include "installation_settings.h"
#include "support/FrameCrc.h"
#include "updater/core/UpdaterCrc32.h"

#include <QTest>

#include <cstring>
#include <map>
#include <random>

namespace
{

QByteArray asBytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// A fixed seed gives the same bytes on each run, so a failing size can be repeated.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = std::uint8_t(gen());
    return out;
}

// Files held in memory, opened by path; reads past a set count fail.
class MemoryFiles : public coretest::StubInterfaz
{
public:
    std::map<std::string, std::vector<std::uint8_t>> files;
    // The default of -1 never equals the read count, so no read fails unless a test sets this.
    int failReadAt = -1; // the read number (from 0) that fails
    // Holds the sizes asked for, not the bytes given; a read that fails is not recorded.
    std::vector<std::uint32_t> readCounts;
    int opened = 0;
    int closed = 0;

    // Opens known paths for reading only and gives the fixed handle 7. There is one current file
    // and one position, so a second open takes over from the first and starts again at byte 0.
    std::int32_t OpenFile(const char* path, bool readOnly, bool, bool, bool) override
    {
        if (!readOnly || !files.count(path))
            return -1;
        current = &files[path];
        position = 0;
        ++opened;
        return 7;
    }
    std::int32_t CloseFile(std::int32_t handle) override
    {
        closed += handle == 7;
        return 0;
    }
    // Gives what is left when less than count remains, then 0 at the end of the file, which is how
    // the caller learns that it has read everything.
    std::int32_t ReadFile(std::int32_t handle, void* buffer, std::uint32_t count) override
    {
        if (handle != 7)
            return -1;
        // The size of readCounts is the number of reads done so far. With failReadAt = 1 the first
        // read passes and the second fails, as do later ones, because the count stays at 1.
        if (int(readCounts.size()) == failReadAt)
            return -5;
        readCounts.push_back(count);
        const std::size_t n = std::min<std::size_t>(count, current->size() - position);
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (n != 0)
            std::memcpy(buffer, current->data() + position, n);
        position += n;
        return std::int32_t(n);
    }

private:
    std::vector<std::uint8_t>* current = nullptr;
    std::size_t position = 0;
};

} // namespace

class TestUpdaterCrc32 : public QObject
{
    Q_OBJECT

private slots:
    void buffers();
    void files_data();
    void files();
    void failures();
    void signature();
};

void TestUpdaterCrc32::buffers()
{
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the standard check value of CRC-32 for the text "123456789".
    QCOMPARE(CalculateCrc32OfBuffer(digits, 0, 9), 0xCBF43926u);
    QCOMPARE(CalculateCrc32OfBuffer(digits, 0x12345678u, 0), 0x12345678u);

    // Continued over two pieces split anywhere, and from the installation's start value, as zlib does.
    const std::vector<std::uint8_t> data = randomBytes(300, 1);
    const std::uint32_t whole = CalculateCrc32OfBuffer(data.data(), InstallationSettings::frameCrcStart, 300);
    QCOMPARE(whole, KiroTest::frameCrc(asBytes(data)));
    for (std::uint16_t split : {0, 1, 3, 4, 150, 299, 300}) {
        // The first result is passed in as the start of the second call. Splits 0 and 300 make one
        // of the two pieces empty, which must leave the value as it was.
        const std::uint32_t first = CalculateCrc32OfBuffer(data.data(), InstallationSettings::frameCrcStart, split);
        QCOMPARE(CalculateCrc32OfBuffer(data.data() + split, first, std::uint16_t(300 - split)), whole);
    }
}

void TestUpdaterCrc32::files_data()
{
    QTest::addColumn<int>("size");
    // The sizes sit around the 4096-byte block. For 4097 bytes the expected number of reads is
    // (4097 + 4095) / 4096 + 1 = 3, giving 4096, 1 and 0 bytes; for an empty file it is 1.
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("one block") << 4096;
    QTest::newRow("a block and a byte") << 4097;
    QTest::newRow("over 64 KiB") << 70000;
}

void TestUpdaterCrc32::files()
{
    QFETCH(int, size);
    MemoryFiles fs;
    fs.files["/u/f"] = randomBytes(std::size_t(size), unsigned(size));
    const std::uint32_t start = InstallationSettings::signatureCrcStart;

    std::uint32_t crc = 0;
    QVERIFY(CalculateCrc32OfFile(&fs, "/u/f", start, &crc));
    QCOMPARE(crc, KiroTest::signatureCrc(asBytes(fs.files["/u/f"])));
    if (size == 0)
        QCOMPARE(crc, start);
    // Read in blocks of 4096 until the read that gives 0, then closed.
    QCOMPARE(int(fs.readCounts.size()), (size + 4095) / 4096 + 1);
    for (std::uint32_t count : fs.readCounts)
        QCOMPARE(count, 4096u);
    QCOMPARE(fs.closed, 1);

    // A file in two parts gives the same value when the second continues from the first.
    if (size > 1) {
        // Adding other files below leaves this reference valid, since inserting into a std::map
        // does not move its elements.
        const auto& bytes = fs.files["/u/f"];
        const std::size_t half = bytes.size() / 2;
        fs.files["/u/a"].assign(bytes.begin(), bytes.begin() + long(half));
        fs.files["/u/b"].assign(bytes.begin() + long(half), bytes.end());
        std::uint32_t a = 0, b = 0;
        QVERIFY(CalculateCrc32OfFile(&fs, "/u/a", start, &a));
        QVERIFY(CalculateCrc32OfFile(&fs, "/u/b", a, &b));
        QCOMPARE(b, crc);
    }
}

void TestUpdaterCrc32::failures()
{
    MemoryFiles fs;
    std::uint32_t crc = 0xDEADBEEF;
    QVERIFY(!CalculateCrc32OfFile(&fs, "/u/missing", 0, &crc));
    QCOMPARE(crc, 0xDEADBEEFu);
    QCOMPARE(fs.linesAt(0),
             std::vector<std::string>{"CRC32: **** Error en CalculateCrc32OfFile. Fallo open. FileName: /u/missing"});

    // Drops the line of the failed open, so the last check sees the read error alone.
    fs.log.clear();
    fs.files["/u/f"] = randomBytes(10000, 2);
    // The first 4096 of the 10000 bytes are read before the failure, so the untouched crc below
    // shows that a partial value is not handed out.
    fs.failReadAt = 1;
    QVERIFY(!CalculateCrc32OfFile(&fs, "/u/f", 0, &crc));
    QCOMPARE(crc, 0xDEADBEEFu);
    QCOMPARE(fs.closed, 1);
    QCOMPARE(fs.linesAt(0),
             std::vector<std::string>{"CRC32: **** Error en CalculateCrc32OfFile. Fallo read. FileName: /u/f"});
}

void TestUpdaterCrc32::signature()
{
    MemoryFiles fs;
    fs.files["/u/f"] = randomBytes(5000, 3);
    const std::uint32_t crc = KiroTest::signatureCrc(asBytes(fs.files["/u/f"]));

    std::uint8_t firma[LEN_FIRMA_FIELD];
    // The 0xAA filling shows that the bytes after the CRC are really written as zero.
    std::memset(firma, 0xAA, sizeof firma);
    QVERIFY(CalculateFirmaOfFile(&fs, "/u/f", firma));
    // The CRC goes in low byte first and the initializer leaves the other bytes zero: 0x11223344
    // would give 44 33 22 11 and then zeros.
    std::uint8_t expected[LEN_FIRMA_FIELD] = {std::uint8_t(crc), std::uint8_t(crc >> 8), std::uint8_t(crc >> 16),
                                              std::uint8_t(crc >> 24)};
    QCOMPARE(QByteArray(reinterpret_cast<char*>(firma), 32), QByteArray(reinterpret_cast<char*>(expected), 32));

    std::memset(firma, 0xAA, sizeof firma);
    QVERIFY(!CalculateFirmaOfFile(&fs, "/u/none", firma));
    // Unlike the CRC routine, which leaves its output alone on failure, this one clears the whole
    // field.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(firma), 32), QByteArray(32, '\0'));
}

QTEST_GUILESS_MAIN(TestUpdaterCrc32)
#include "tst_UpdaterCrc32.moc"
