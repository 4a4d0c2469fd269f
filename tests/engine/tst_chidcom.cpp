// The USB HID transport against the simulated reader on an emulated bus, through the real libusb.

#include "ReaderFrames.h"
#include "SimReader.h"
#include "UsbTestSupport.h"
#include "engine/CHidCom.h"
#include "engine/ProxR0.h"

#include <QElapsedTimer>
#include <QtTest>

#include <libusb.h>

#include <cstdio>
#include <memory>
#include <thread>

using simreader::Bytes;
using simreader::SimBus;
using simreader::SimReader;

namespace
{

// The explicit length keeps zero bytes, which a plain C string constructor would stop at. The
// result is a deep copy, so it stays valid after the vector is gone.
QByteArray toQ(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

// Identity of a simulated device. Fields not set here keep the defaults of SimReader::Identity.
SimReader::Identity identity(quint16 vendor, quint16 product, const char* name)
{
    SimReader::Identity id;
    id.vendorId = vendor;
    id.productId = product;
    id.product = name;
    return id;
}

} // namespace

// One bus and one log tap serve the whole run. A test that needs a device puts its own SimReader
// on the bus as a local and declares it before the CHidCom, so that the port is destroyed first
// and the reader last.
class TestCHidCom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void openClaimsAndCloseReleases();
    void presenceTestLeavesOpenPortWorking();
    void nothingLeftBehind();
    void writeChunking_data();
    void writeChunking();
    void failedSecondReportGivesMinusTwo();
    void closedObjectRefusesTransfers();
    void reads_data();
    void reads();
    void readTimeOut();
    void readByte_data();
    void readByte();
    void loopBack_data();
    void loopBack();
    void popMovesFromTheFront();
    void matching_data();
    void matching();
    void firstMatchingDeviceWins();
    void unplugDuringReadAndReplug();

private:
    // Owned raw pointer: created in initTestCase, deleted in cleanupTestCase.
    SimBus* bus = nullptr;
    // Owned in the same way. While it lives, it receives the log lines of every CHidCom in the
    // process, so lines from two objects in one test land in the same list.
    HidLogCapture* log = nullptr;
};

void TestCHidCom::initTestCase()
{
    bus = new SimBus;
    log = new HidLogCapture;
}

// Deleting the log also removes the tap from CHidCom, whose callback points into that object.
void TestCHidCom::cleanupTestCase()
{
    delete log;
    delete bus;
}

// Qt Test calls this before each test function and again before each data row, so the line counts
// below start at zero for every row.
void TestCHidCom::init()
{
    log->clear();
}

void TestCHidCom::openClaimsAndCloseReleases()
{
    SimReader reader(*bus);
    QVERIFY(reader.kernelDriverBound());
    {
        // The inner scope ends the port's life while the reader still exists, so the reader can be
        // asked afterwards whether its interface was released.
        CHidCom hid;
        QVERIFY(hid.open());
        QVERIFY(hid.isOpen());
        QVERIFY(!reader.kernelDriverBound()); // detached before the claim
        QVERIFY(reader.interfaceClaimed());
        // This line prints the ids in decimal, 11885 being 0x2E6D, while the two string lines
        // below print them in hexadecimal.
        QVERIFY(log->contains("HID: Vendor Id: 11885 Y Product Id: 1  Encontrado!"));
        QVERIFY(log->contains("HID: String manufacturer [2e6d]: Lumetra"));
        QVERIFY(log->contains("HID: String producto [1]: Lumetra Prox Reader"));
        QCOMPARE(log->levelOf("HID: Vendor Id: 11885 Y Product Id: 1  Encontrado!"), 6);

        hid.close();
        QVERIFY(!hid.isOpen());
        QVERIFY(!reader.interfaceClaimed());
        hid.close(); // closing twice does nothing

        QVERIFY(hid.open()); // and it opens again
        QVERIFY(reader.interfaceClaimed());
    }
    // The destructor closes.
    QVERIFY(!reader.interfaceClaimed());
}

// A presence probe runs beside an open port. The live counts go from 1 to 2 and back to 1, which
// shows that the probe gives up only what it took itself, and the exchange at the end shows that
// the port's claim survived.
void TestCHidCom::presenceTestLeavesOpenPortWorking()
{
    SimReader reader(*bus);
    CHidCom port;
    QVERIFY(port.open());
    QCOMPARE(liveUsbContexts(), 1);
    {
        CHidCom probe;
        QVERIFY(probe.isPresent());
        QCOMPARE(liveUsbContexts(), 2); // a context of its own
        QCOMPARE(liveUsbHandles(), 2);
    }
    QCOMPARE(liveUsbContexts(), 1);
    QCOMPARE(liveUsbHandles(), 1);
    QVERIFY(reader.interfaceClaimed());

    // The port still talks to the reader.
    const Bytes status = simreader::buildRequest(1, 2, 5, 1, 0, Bytes());
    QCOMPARE(port.write(quint16(status.size()), status.data()), qint32(status.size()));
    QVERIFY(port.read(500));
    // The queue holds neither the report's count byte nor its padding. An IN report carries up to
    // 63 data bytes, so one read is enough for this 26-byte answer.
    QCOMPARE(port.queueSize(), 26);
}

// Walks each way of taking up libusb (open and close, open and destructor, presence probe, the
// static check, a failed search) and expects both process-wide counts back at zero after each one.
void TestCHidCom::nothingLeftBehind()
{
    SimReader reader(*bus);
    SimReader other(*bus, identity(0x1234, 0x0002, "Not a reader")); // opened and closed again by the search
    // The counts cover the whole process, so anything an earlier test left alive would already
    // show here.
    QCOMPARE(liveUsbContexts(), 0);
    QCOMPARE(liveUsbHandles(), 0);
    {
        CHidCom hid;
        QVERIFY(hid.open());
        QCOMPARE(liveUsbContexts(), 1);
        QCOMPARE(liveUsbHandles(), 1);
        hid.close();
        QCOMPARE(liveUsbContexts(), 0);
        QCOMPARE(liveUsbHandles(), 0);
        // Left open on purpose: the end of the block has to release it.
        QVERIFY(hid.open());
    }
    QCOMPARE(liveUsbContexts(), 0); // the destructor closes
    QCOMPARE(liveUsbHandles(), 0);
    {
        CHidCom probe;
        QVERIFY(probe.isPresent());
    }
    QCOMPARE(liveUsbContexts(), 0);
    QCOMPARE(liveUsbHandles(), 0);
    QVERIFY(ProxR0::hayDispositivo());
    QCOMPARE(liveUsbContexts(), 0);
    QCOMPARE(liveUsbHandles(), 0);

    // From here on only the device that does not match is on the bus, so the search has something
    // to open and reject before it fails.
    reader.unplug();
    {
        CHidCom hid;
        QVERIFY(!hid.open());
        QVERIFY(log->contains("**** ERROR HID: No se pudo encontrar el dispositivo"));
        // The object that failed to open is still alive here, so the zeros come from open()
        // cleaning up after itself and not from the destructor.
        QCOMPARE(liveUsbContexts(), 0);
        QCOMPARE(liveUsbHandles(), 0);
        CHidCom probe;
        QVERIFY(!probe.isPresent());
        QCOMPARE(liveUsbContexts(), 0);
        QCOMPARE(liveUsbHandles(), 0);
    }
    QVERIFY(!ProxR0::hayDispositivo());
    QCOMPARE(liveUsbContexts(), 0);
    QCOMPARE(liveUsbHandles(), 0);
}

// An OUT report carries at most 62 data bytes after its count byte, so 125 bytes go as 62 + 62 +
// 1. An exact multiple such as 124 is not followed by an empty report, and a length of 0 sends no
// report at all.
void TestCHidCom::writeChunking_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("counts");
    QTest::newRow("0 bytes") << 0 << QList<int>{};
    QTest::newRow("62 bytes") << 62 << QList<int>{62};
    QTest::newRow("63 bytes") << 63 << QList<int>{62, 1};
    QTest::newRow("124 bytes") << 124 << QList<int>{62, 62};
    QTest::newRow("125 bytes") << 125 << QList<int>{62, 62, 1};
}

void TestCHidCom::writeChunking()
{
    QFETCH(int, length);
    QFETCH(QList<int>, counts);
    SimReader reader(*bus);
    // The payload is no reader frame, so the simulated reader is told to record the reports
    // without parsing them.
    reader.setInterpretFrames(false);
    CHidCom hid;
    QVERIFY(hid.open());

    // Byte i is 0x80 + i, up to 0xFC for the longest row. The values are all different and never
    // zero, so a shifted chunk or data mistaken for padding would show.
    QByteArray data(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        data[i] = char(0x80 + i);
    // The return value counts payload bytes only, without count bytes or padding. For the empty
    // row it is 0, not an error code.
    QCOMPARE(hid.write(quint16(length), reinterpret_cast<const quint8*>(data.constData())), qint32(length));
    QVERIFY(log->contains("HID: Cantidad TOTAL de bytes enviados: " + QByteArray::number(length)));

    const std::vector<Bytes> reports = reader.outReports();
    QCOMPARE(int(reports.size()), counts.size());
    // Position in data of the first byte that report r should carry.
    int offset = 0;
    for (int r = 0; r < counts.size(); ++r) {
        const QByteArray report = toQ(reports[size_t(r)]);
        QCOMPARE(report.size(), 64);
        QCOMPARE(int(quint8(report[0])), counts[r]);
        QCOMPARE(report.mid(1, counts[r]), data.mid(offset, counts[r]));
        // The rest of the 64-byte report is zero: 64 minus the count byte minus the data, so 1
        // byte of padding after 62 data bytes and 62 after a single one.
        QCOMPARE(report.mid(1 + counts[r]), QByteArray(63 - counts[r], '\0'));
        offset += counts[r];
    }
}

// 100 bytes need two reports, 62 + 38, and the second one fails. The caller gets -2 and not the 62
// bytes that went out, so the result does not tell how much the reader received.
void TestCHidCom::failedSecondReportGivesMinusTwo()
{
    SimReader reader(*bus);
    reader.setInterpretFrames(false);
    CHidCom hid;
    QVERIFY(hid.open());
    // The argument counts reports from 1.
    reader.failOutReport(2);
    const QByteArray data(100, 'x');
    QCOMPARE(hid.write(100, reinterpret_cast<const quint8*>(data.constData())), -2);
    QCOMPARE(int(reader.outReports().size()), 1); // the first report was delivered
    QVERIFY(log->contains("**** ERROR HID: al enviar datos [-9]: LIBUSB_ERROR_PIPE"));
    QCOMPARE(log->countStartingWith("HID: Cantidad TOTAL"), 0);
}

// No reader is needed, because every call is refused before any transfer. A write without an open
// port gives -1, unlike the -2 of a transfer that failed.
void TestCHidCom::closedObjectRefusesTransfers()
{
    CHidCom hid;
    const quint8 byte = 1;
    QCOMPARE(hid.write(1, &byte), -1);
    QVERIFY(log->contains("**** ERROR HID: al enviar datos, libreria no inicializada"));
    QVERIFY(!hid.read(10));
    QCOMPARE(log->countStartingWith("**** ERROR HID: al recibir datos"), 1);
    QVERIFY(!hid.readByte(10));
    // The counts add up within the test: read() logged the first of these lines and readByte() the
    // second.
    QCOMPARE(log->countStartingWith("**** ERROR HID: al recibir datos"), 2);
    QVERIFY(!hid.loopBackTest());
    // The loop-back test already stops at its write, which logs this line for the second time
    // after the direct write above.
    QCOMPARE(log->countStartingWith("**** ERROR HID: al enviar datos, libreria no inicializada"), 2);
}

// Byte 0 of a report is its data count, and transferred is how many bytes really arrive. The queue
// gets the smaller of the count and transferred - 1: count 200 in 64 bytes gives 63, count 40 in
// 10 bytes gives 9.
void TestCHidCom::reads_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<int>("transferred");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("queued");
    QTest::addColumn<QByteArray>("errorLine");

    // Each data byte equals its own position, so the queued bytes tell where in the report they
    // came from. Position 0 is left for the count.
    QByteArray full(64, '\0');
    for (int i = 1; i < 64; ++i)
        full[i] = char(i);
    QByteArray overlong = full;
    overlong[0] = char(200);
    QByteArray shortTransfer = full;
    shortTransfer[0] = char(40);

    // A count of 0 makes read() return false without an error line, whereas a transfer too short
    // to hold any data also logs one.
    QTest::newRow("count 0") << QByteArray(1, '\0') + QByteArray("\x01\x02", 2) << 64 << false << QByteArray()
                             << QByteArray();
    QTest::newRow("one byte") << QByteArray("\x05\x01\x02\x03\x04\x05", 6) << 1 << false << QByteArray()
                              << QByteArray("**** ERROR HID: error al leer endpoint, cantiadad de bytes < 2");
    QTest::newRow("count 5") << QByteArray("\x05\x0a\x0b\x0c\x0d\x0e\x0f\x10", 8) << 64 << true
                             << QByteArray("\x0a\x0b\x0c\x0d\x0e", 5) << QByteArray();
    QTest::newRow("count 63") << (QByteArray(1, char(63)) + full.mid(1)) << 64 << true << full.mid(1, 63)
                              << QByteArray();
    QTest::newRow("count 200 in 64 bytes") << overlong << 64 << true << full.mid(1, 63) << QByteArray();
    QTest::newRow("count 40 in 10 bytes") << shortTransfer << 10 << true << full.mid(1, 9) << QByteArray();
}

void TestCHidCom::reads()
{
    QFETCH(QByteArray, report);
    QFETCH(int, transferred);
    QFETCH(bool, result);
    QFETCH(QByteArray, queued);
    QFETCH(QByteArray, errorLine);

    SimReader reader(*bus);
    CHidCom hid;
    QVERIFY(hid.open());
    // open() writes lines of its own. They are dropped so that only those of the read are judged.
    log->clear();
    reader.pushInReport(Bytes(report.begin(), report.end()), transferred);
    QCOMPARE(hid.read(500), result);
    QCOMPARE(hid.queueSize(), queued.size());
    // Asking for ten bytes more than expected shows that pop() returns what the queue holds and
    // that nothing extra was queued.
    QByteArray got(queued.size() + 10, '\0');
    QCOMPARE(int(hid.pop(reinterpret_cast<quint8*>(got.data()), quint16(got.size()))), queued.size());
    QCOMPARE(got.left(queued.size()), queued);
    // The received count is logged for the rejected reports too.
    QVERIFY(log->contains("HID: Cantidad de bytes recibidos: " + QByteArray::number(transferred)));
    if (errorLine.isEmpty())
        QCOMPARE(log->countStartingWith("**** ERROR"), 0);
    else
        QVERIFY(log->contains(errorLine));
}

// With no report pending, read() returns false once the caller's 50 ms are over and leaves the
// queue empty.
void TestCHidCom::readTimeOut()
{
    SimReader reader(*bus);
    CHidCom hid;
    QVERIFY(hid.open());
    log->clear();
    QVERIFY(!hid.read(50));
    QCOMPARE(hid.queueSize(), 0);
    QVERIFY(log->contains("HID: libusb_interrupt_transfer timeout: 50 "));
    QVERIFY(log->contains("**** ERROR HID: al recibir datos [-7]: LIBUSB_ERROR_TIMEOUT.Transferidos: 0"));
}

// readByte() expects no count byte: the one byte that arrives is the data. An empty transfer
// returns false without an error line, while silence logs the time-out.
void TestCHidCom::readByte_data()
{
    QTest::addColumn<int>("transferred"); // -1: the reader sends nothing
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("errorLine");
    QTest::newRow("one byte") << 1 << true << QByteArray();
    QTest::newRow("empty report") << 0 << false << QByteArray();
    QTest::newRow("silent") << -1 << false
                            << QByteArray(
                                   "**** ERROR HID: al recibir datos [-7]: LIBUSB_ERROR_TIMEOUT.Transferidos: 0");
}

void TestCHidCom::readByte()
{
    QFETCH(int, transferred);
    QFETCH(bool, result);
    QFETCH(QByteArray, errorLine);
    SimReader reader(*bus);
    CHidCom hid;
    QVERIFY(hid.open());
    // Two bytes are queued through an ordinary read first, so that the order of the queue can be
    // checked afterwards.
    reader.pushInReport({2, 0x11, 0x22});
    QVERIFY(hid.read(500));
    log->clear();
    if (transferred >= 0)
        reader.pushInReport({0xA5}, transferred);

    QElapsedTimer t;
    t.start();
    QCOMPARE(hid.readByte(300), result);
    // The bound is a little under the 300 ms asked for, to leave room for timer inaccuracy.
    if (transferred < 0)
        QVERIFY2(t.elapsed() >= 250, qPrintable(QString::number(t.elapsed()))); // the caller's time-out
    // The byte goes behind what was queued before.
    const QByteArray queued = result ? QByteArray("\x11\x22\xa5", 3) : QByteArray("\x11\x22", 2);
    QByteArray got(8, '\0');
    QCOMPARE(int(hid.pop(reinterpret_cast<quint8*>(got.data()), quint16(got.size()))), queued.size());
    QCOMPARE(got.left(queued.size()), queued);
    if (errorLine.isEmpty())
        QCOMPARE(log->countStartingWith("**** ERROR"), 0);
    else
        QVERIFY(log->contains(errorLine));
}

void TestCHidCom::loopBack_data()
{
    QTest::addColumn<QString>("reader"); // "echoes", "silent" or "stalls" (the OUT report fails)
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("errorLine");
    QTest::newRow("the reader echoes") << "echoes" << true << QByteArray();
    QTest::newRow("the reader stays silent")
        << "silent" << false
        << QByteArray("**** ERROR HID: al recibir datos [-7]: LIBUSB_ERROR_TIMEOUT.Transferidos: 0");
    QTest::newRow("the write stalls") << "stalls" << false
                                      << QByteArray("**** ERROR HID: al enviar datos [-9]: LIBUSB_ERROR_PIPE");
}

// The loop-back test writes one full report and waits for it to come back. The three rows end it
// at success, at the read and at the write.
void TestCHidCom::loopBack()
{
    QFETCH(QString, reader);
    QFETCH(bool, result);
    QFETCH(QByteArray, errorLine);
    SimReader sim(*bus);
    sim.setInterpretFrames(reader != "silent"); // frames not interpreted: the pattern is only recorded
    CHidCom hid;
    QVERIFY(hid.open());
    if (reader == "stalls")
        sim.failOutReport(1);
    log->clear();

    QElapsedTimer t;
    t.start();
    QCOMPARE(hid.loopBackTest(), result);
    if (reader == "silent")
        QVERIFY2(t.elapsed() >= 4900, qPrintable(QString::number(t.elapsed()))); // the 5000 ms wait

    // The pattern counts down from 64 to 1 and fills the whole report, so byte 0 is part of the
    // pattern and not a data count.
    QByteArray pattern(64, '\0');
    // Builds the expected log line, two hex digits and a space for each byte: it starts with "40
    // 3f 3e" and ends with "01 ", trailing space included.
    QByteArray line("HID: Loopback: ");
    for (int i = 0; i < 64; ++i) {
        pattern[i] = char(64 - i);
        // Two digits, the space and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", 64 - i);
        line += hex;
    }
    const std::vector<Bytes> written = sim.outReports();
    if (reader == "stalls") {
        // A report that fails is not recorded by the simulated reader as delivered.
        QCOMPARE(int(written.size()), 0);
        QCOMPARE(log->countStartingWith("**** ERROR HID: al recibir datos"), 0); // nothing was read
    } else {
        QCOMPARE(int(written.size()), 1);
        QCOMPARE(toQ(written[0]), pattern);
    }
    if (result) {
        QVERIFY2(log->contains(line), log->all().join('\n').constData());
        QCOMPARE(log->levelOf(line), 6);
        QCOMPARE(log->countStartingWith("**** ERROR"), 0);
        QCOMPARE(sim.badFrames(), 0); // taken as the loop-back, not as a broken frame
    } else {
        QCOMPARE(log->countStartingWith("HID: Loopback: "), 0);
        QVERIFY(log->contains(errorLine));
    }
}

// Two reports end up in one queue, 1 to 4 and then 5 and 6, and pop() takes bytes without regard
// to the report borders: the first 3, then the 3 left although 16 were asked for, then none.
void TestCHidCom::popMovesFromTheFront()
{
    SimReader reader(*bus);
    CHidCom hid;
    QVERIFY(hid.open());
    reader.pushInReport({4, 1, 2, 3, 4});
    reader.pushInReport({2, 5, 6});
    QVERIFY(hid.read(500));
    QVERIFY(hid.read(500));
    quint8 buffer[16] = {};
    QCOMPARE(int(hid.pop(buffer, 0)), 0);
    QCOMPARE(hid.queueSize(), 6);
    QCOMPARE(int(hid.pop(buffer, 3)), 3);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 3), QByteArray("\x01\x02\x03", 3));
    QCOMPARE(int(hid.pop(buffer, 16)), 3);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 3), QByteArray("\x04\x05\x06", 3));
    QCOMPARE(int(hid.pop(buffer, 16)), 0);
}

// A device matches with product 0xF912 from any vendor, or with exactly 0x2E6D:0x0001. The trace
// prints the matching rule and not the device, so the first case logs vendor 0 and product 63762
// (0xF912) even for vendor 0x1234. An empty trace means no match.
void TestCHidCom::matching_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<QByteArray>("trace");
    QTest::newRow("any vendor, product 0xF912")
        << 0x2E6D << 0xF912 << QByteArray("HID: Vendor Id: 0 Y Product Id: 63762  Encontrado!");
    QTest::newRow("other vendor, product 0xF912")
        << 0x1234 << 0xF912 << QByteArray("HID: Vendor Id: 0 Y Product Id: 63762  Encontrado!");
    QTest::newRow("0x2E6D:0x0001") << 0x2E6D << 0x0001
                                   << QByteArray("HID: Vendor Id: 11885 Y Product Id: 1  Encontrado!");
    QTest::newRow("0x2E6D:0x0002 is not a reader") << 0x2E6D << 0x0002 << QByteArray();
    QTest::newRow("0x1234:0x0001 is not a reader") << 0x1234 << 0x0001 << QByteArray();
}

void TestCHidCom::matching()
{
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(QByteArray, trace);
    SimReader reader(*bus, identity(quint16(vendor), quint16(product), "Reader"));
    CHidCom hid;
    QCOMPARE(hid.open(), !trace.isEmpty());
    if (trace.isEmpty()) {
        QCOMPARE(log->countStartingWith("HID: Vendor Id:"), 0);
        QVERIFY(log->contains("**** ERROR HID: No se pudo encontrar el dispositivo"));
        QCOMPARE(liveUsbHandles(), 0); // the device that did not match was closed again
        QCOMPARE(liveUsbContexts(), 0);
    } else {
        QVERIFY(log->contains(trace));
        QVERIFY(reader.interfaceClaimed());
    }
}

// Both devices would match, each through a different rule. The test reads the order of the device
// list itself and expects the port to claim the device that comes first.
void TestCHidCom::firstMatchingDeviceWins()
{
    SimReader a(*bus, identity(0x2E6D, 0x0001, "A"));
    SimReader b(*bus, identity(0x1234, 0xF912, "B"));

    // The library's own list order decides, whichever table entry the device matches.
    libusb_context* ctx = nullptr;
    QCOMPARE(libusb_init(&ctx), 0);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    // Only the two readers of this test are on the emulated bus.
    QCOMPARE(int(n), 2);
    // The descriptor is copied into this local, so it can still be read after the list and the
    // context are released.
    libusb_device_descriptor first;
    QCOMPARE(libusb_get_device_descriptor(list[0], &first), 0);
    // The 1 also drops the list's references to the devices, which has to happen before the
    // context is closed.
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);

    CHidCom hid;
    QVERIFY(hid.open());
    if (first.idVendor == 0x2E6D) {
        QVERIFY(log->contains("HID: Vendor Id: 11885 Y Product Id: 1  Encontrado!"));
        QVERIFY(a.interfaceClaimed());
        QVERIFY(!b.interfaceClaimed());
    } else {
        QVERIFY(log->contains("HID: Vendor Id: 0 Y Product Id: 63762  Encontrado!"));
        QVERIFY(b.interfaceClaimed());
        QVERIFY(!a.interfaceClaimed());
    }
    // A single trace line: the second device is not reported as found as well.
    QCOMPARE(log->countStartingWith("HID: Vendor Id:"), 1);
}

void TestCHidCom::unplugDuringReadAndReplug()
{
    SimReader reader(*bus);
    CHidCom hid;
    QVERIFY(hid.open());
    // Pulls the reader out 200 ms into a read that may last 3000 ms.
    std::thread unplugger([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.unplug();
    });
    QElapsedTimer t;
    t.start();
    const bool got = hid.read(3000);
    // Joined before any check, because a failing QVERIFY returns from the function at once, and
    // destroying a thread that is still joinable ends the program.
    unplugger.join();
    QVERIFY(!got);
    // Well under the 3000 ms time-out, so it was the unplugging that ended the read.
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
    QVERIFY(log->contains("**** ERROR HID: al recibir datos [-4]: LIBUSB_ERROR_NO_DEVICE.Transferidos: 0"));
    const quint8 byte = 0;
    // The port still counts as open, so the write is tried and fails with -2. It would be -1 on a
    // closed port.
    QCOMPARE(hid.write(1, &byte), -2);
    // Closing has to work with the device gone, since the same object is opened again below.
    hid.close();
    QVERIFY(!ProxR0::hayDispositivo());

    QVERIFY(reader.plug());
    QVERIFY(ProxR0::hayDispositivo());
    // Cleared so that the message of the next check shows only what the new open() logged.
    log->clear();
    QVERIFY2(hid.open(), log->all().join('\n').constData());
    const Bytes status = simreader::buildRequest(1, 2, 5, 1, 0, Bytes());
    QCOMPARE(hid.write(quint16(status.size()), status.data()), qint32(status.size()));
    QVERIFY(hid.read(500));
    QCOMPARE(hid.queueSize(), 26);
}

// Runs the tests with a QCoreApplication, without any GUI. The moc include below is needed because
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestCHidCom)
#include "tst_chidcom.moc"
