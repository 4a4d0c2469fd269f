// The simulated reader's own behaviour, seen through plain libusb calls (not the program's transport),
// and its launcher as a separate process.

#include "ReaderControl.h"
#include "ReaderFrames.h"
#include "SimReader.h"
#include "support/PeerProcess.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <libusb.h>

#include <cstdio>
#include <cstring>

using simreader::Bytes;
using simreader::Fault;
using simreader::SimBus;
using simreader::SimReader;

namespace
{

// A bare libusb client of the reader: 64-byte reports, count byte first.
class RawClient
{
public:
    // A failed QVERIFY returns from the test at once, so cleanup sits in the destructor. The tests
    // declare the client after the SimReader, so the client lets go of the device before the
    // reader is destroyed.
    ~RawClient() { close(); }

    // A failure part-way leaves ctx or handle set, and close() or the destructor cleans up from
    // there. Call close() before opening again, because a second open() overwrites both pointers.
    bool open(quint16 vendor = 0x2E6D, quint16 product = 0x0001)
    {
        if (libusb_init(&ctx) != 0)
            return false;
        handle = libusb_open_device_with_vid_pid(ctx, vendor, product);
        if (!handle)
            return false;
        // An interface bound to a kernel driver can't be claimed, so the driver is detached first.
        if (libusb_kernel_driver_active(handle, 0) == 1)
            libusb_detach_kernel_driver(handle, 0);
        return libusb_claim_interface(handle, 0) == 0;
    }
    // The order matters: the interface is released before its handle is closed, and the handle is
    // closed before the context goes. Nulling both pointers makes a second call harmless, as when
    // a test closes by hand and the destructor follows.
    void close()
    {
        if (handle) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
            handle = nullptr;
        }
        if (ctx) {
            libusb_exit(ctx);
            ctx = nullptr;
        }
    }
    // Cuts the frame into pieces of at most 62 bytes and sends each as a full 64-byte report with
    // zero padding. A 128-byte firmware chunk makes a frame of 10 + 8 + 128 + 4 = 150 bytes, sent
    // as 62, 62 and 26. An empty frame sends nothing and returns true.
    bool send(const Bytes& frame)
    {
        for (size_t pos = 0; pos < frame.size();) {
            const size_t n = std::min<size_t>(62, frame.size() - pos);
            unsigned char report[64] = {};
            report[0] = static_cast<unsigned char>(n);
            std::copy(frame.begin() + long(pos), frame.begin() + long(pos + n), report + 1);
            int done = 0;
            if (libusb_interrupt_transfer(handle, 0x01, report, 64, &done, 1000) != 0)
                return false;
            pos += n;
        }
        return true;
    }
    // One report's payload; empty on a time-out.
    Bytes readReport(unsigned timeoutMs, int* result = nullptr)
    {
        unsigned char report[64] = {};
        int done = 0;
        const int r = libusb_interrupt_transfer(handle, 0x81, report, 64, &done, timeoutMs);
        // An empty return alone can't tell a time-out from a device that has gone; the libusb code
        // passed out here can.
        if (result)
            *result = r;
        if (r != 0 || done < 1)
            return Bytes();
        // The count byte comes from the device, so it is limited to what really arrived. With a
        // count of 0xF0 in a 64-byte report, 63 bytes are returned instead of reading past the
        // buffer.
        const int count = std::min<int>(report[0], done - 1);
        return Bytes(report + 1, report + 1 + count);
    }
    // Reports until a whole response frame is there, or the time runs out.
    Bytes readFrame(int timeoutMs, int* reports = nullptr)
    {
        // When time runs out the bytes gathered so far are returned, so a partial frame is
        // possible. An empty result means that not one payload byte came, which is how the tests
        // check for silence.
        Bytes frame;
        QElapsedTimer t;
        t.start();
        int n = 0;
        while (t.elapsed() < timeoutMs) {
            // libusb takes a timeout of 0 as "wait for ever", so the remaining time is kept at 1
            // ms or more.
            const Bytes part = readReport(unsigned(std::max<qint64>(1, timeoutMs - t.elapsed())));
            if (part.empty())
                continue;
            ++n;
            frame.insert(frame.end(), part.begin(), part.end());
            // Bytes 10 and 11 hold the payload length, high byte first, between a 12-byte header
            // and a 4-byte CRC. A status answer with 10 payload bytes is complete at 12 + 10 + 4 =
            // 26. The size check comes first so that the length bytes exist before they are read.
            if (frame.size() >= 12 && frame.size() >= size_t(12 + ((frame[10] << 8) | frame[11]) + 4))
                break;
        }
        if (reports)
            *reports = n;
        return frame;
    }

    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
};

// Fills in the header values that the tests keep constant. The end packet test is the one caller
// that passes another version.
Bytes request(quint8 command, const Bytes& payload = Bytes(), quint8 version = 2)
{
    return simreader::buildRequest(1, version, command, 1, 0, payload);
}

// Lists the bus through a context of its own, so the result doesn't depend on a client that may
// still hold a handle to a reader that has left. It also returns false if libusb can't start.
bool devicePresent(quint16 vendor, quint16 product)
{
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return false;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    bool found = false;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor && d.idProduct == product)
            found = true;
    }
    // A negative count is an error code and comes without a list to free. The 1 also drops the
    // reference that the list holds on each device.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return found;
}

// Seven bytes long; the relay test's expected values rely on that length when they repeat the UID
// over 16 data bytes.
const Bytes Uid{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// The start frame and the chunks of an image, each answered without an error.
bool sendImage(RawClient& client, const Bytes& image)
{
    // The size goes out low byte first, so 300 (0x12C) becomes 2C 01 00 00. The second length
    // field is left at zero. Each answer is read before the next request goes out, otherwise a
    // later readFrame would pick up the earlier answer.
    const quint32 size = quint32(image.size());
    simreader::ResponseFrame r;
    if (!client.send(
            request(10, {quint8(size), quint8(size >> 8), quint8(size >> 16), quint8(size >> 24), 0, 0, 0, 0})) ||
        !simreader::parseResponse(client.readFrame(500), r) || r.code != 0)
        return false;
    // 300 bytes go out as chunks at offsets 0, 128 and 256 with lengths 128, 128 and 44. The
    // sequence number is sent as one byte, so it wraps to 0 after 256 chunks. An empty image sends
    // the start frame alone.
    for (quint32 seq = 0, offset = 0; offset < size; ++seq, offset += 128) {
        const quint16 len = quint16(std::min<quint32>(128, size - offset));
        // Eight bytes precede the data: sequence, offset in four bytes, a flag that is 1 on the
        // last chunk, and length in two bytes. Offset and length go low byte first, unlike the
        // length in a response frame.
        Bytes payload{quint8(seq),          quint8(offset),       quint8(offset >> 8),
                      quint8(offset >> 16), quint8(offset >> 24), quint8(offset + len == size ? 1 : 0),
                      quint8(len),          quint8(len >> 8)};
        payload.insert(payload.end(), image.begin() + offset, image.begin() + offset + len);
        if (!client.send(request(11, payload)) || !simreader::parseResponse(client.readFrame(500), r) || r.code != 0)
            return false;
    }
    return true;
}

// The status record's version (three bytes) and state, as the reader answers them now; empty without an answer.
QByteArray statusNow(RawClient& client)
{
    simreader::ResponseFrame r;
    if (!client.send(request(5)) || !simreader::parseResponse(client.readFrame(500), r) || r.payload.size() != 10)
        return QByteArray();
    // fromRawData only points into r, which ends with this function. Appending the state byte
    // builds a new array with its own copy of the bytes, so the result can be returned.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(r.payload.data()), 3) + char(r.payload[9]);
}

} // namespace

// Qt Test runs the slots in the order declared here and feeds each one that has a _data partner
// once per row. The tests share one bus, but each makes its own reader, so faults, cards and state
// don't carry over.
class TestSimReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void codecGoldenBytes();
    void statusAnswer_data();
    void statusAnswer();
    void detectionWithCard();
    void detectionWithoutCard();
    void relayFollowsTheScheme();
    void endPacketAnswered();
    void errorFaultOnFirstRelay();
    void splitAnswer();
    void overlongCountAndUnplugFaults();
    void resetReEnumerates();
    void firmwareImageReassembled();
    void firmwareChunkOutOfOrderRefused();
    void afterImage_data();
    void afterImage();
    void faultFromAMomentOn();
    void launcherRunsProgramOnItsBus();
    void launcherControlChannel();

private:
    // Exists from initTestCase to cleanupTestCase; the in-process readers are built on it and must
    // be gone before it is deleted.
    SimBus* bus = nullptr;
};

void TestSimReader::initTestCase()
{
    simreader::setFrameCrcStart(simreader::frameCrcStart());
    bus = new SimBus;
}

void TestSimReader::cleanupTestCase()
{
    delete bus;
}

void TestSimReader::codecGoldenBytes()
{
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the published check value of the common CRC-32 for the text "123456789".
    QCOMPARE(simreader::crc32(0, digits.data(), digits.size()), 0xCBF43926u);

    // The CRC start value is shared by the codec, so it is put back after the fixed vectors;
    // frames in later tests depend on it.
    const quint32 saved = simreader::frameCrcStart();
    simreader::setFrameCrcStart(0x4B49524F);
    const Bytes status = simreader::buildRequest(0, 2, 5, 1, 0, Bytes());
    // Ten header bytes and a four-byte CRC make 14 bytes, the smallest request.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(status.data()), int(status.size())).toHex(),
             QByteArray("00020501000000000000b8882060"));
    const Bytes answer = simreader::buildResponse(0, 5, 0, 1, 0x00A1B2C3, {1, 2, 3, 0, 0xA1, 0xB2, 0xC3, 2, 1, 0});
    // In the answer the terminal id 00a1b2c3 and the length 000a stand high byte first, right
    // before the payload.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(answer.data()), int(answer.size())).toHex(),
             QByteArray("00020500000100a1b2c3000a01020300a1b2c3020100a37704fa"));
    simreader::setFrameCrcStart(saved);

    // The block follows from the UID alone, which lets other tests compute expected answers
    // without asking the reader.
    QCOMPARE(SimReader::defaultBlock(Uid),
             (Bytes{0xa1, 0xb7, 0x85, 0x9b, 0xed, 0xff, 0xcd, 0xa8, 0xbc, 0x8c, 0x9c, 0xf4, 0xe4, 0xd4, 0xb7, 0xa5}));
}

void TestSimReader::statusAnswer_data()
{
    // The number is the last byte of the status payload, passed through unchanged.
    QTest::addColumn<int>("state");
    QTest::newRow("application") << 0;
    QTest::newRow("boot loader with application") << 1;
    QTest::newRow("boot loader without application") << 3;
}

void TestSimReader::statusAnswer()
{
    QFETCH(int, state);
    SimReader reader(*bus);
    simreader::FirmwareInfo info;
    info.version = {{4, 5, 6}};
    info.terminalId = 0x01020304;
    info.hardware = {{7, 8}};
    info.state = quint8(state);
    reader.setFirmwareInfo(info);

    RawClient client;
    QVERIFY(client.open());
    QElapsedTimer t;
    t.start();
    QVERIFY(client.send(request(5)));
    int reports = 0;
    const Bytes frame = client.readFrame(1000, &reports);
    QVERIFY2(t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
    // The 26-byte frame fits in one report, so a second one would mean that the reader had split
    // it without being told to.
    QCOMPARE(reports, 1);
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(frame, r));
    QVERIFY(r.crcOk);
    QCOMPARE(r.command, quint8(5));
    QCOMPARE(r.code, quint16(0));
    QCOMPARE(r.terminalId, 0x01020304u);
    // The terminal id appears twice, in the frame header and again in payload bytes 3 to 6, high
    // byte first: 0x01020304 gives 1, 2, 3, 4.
    QCOMPARE(r.payload, (Bytes{4, 5, 6, 1, 2, 3, 4, 7, 8, quint8(state)}));
}

void TestSimReader::detectionWithCard()
{
    SimReader reader(*bus);
    reader.placeCard(Uid);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(client.send(request(4, {3})));
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(client.readFrame(1000), r));
    QCOMPARE(r.command, quint8(4));
    QCOMPARE(r.code, quint16(0));
    // A detection answer carries the 7 UID bytes followed by the card's 16-byte block, 23 in all.
    Bytes expected = Uid;
    const Bytes block = SimReader::defaultBlock(Uid);
    expected.insert(expected.end(), block.begin(), block.end());
    QCOMPARE(r.payload, expected);
}

void TestSimReader::detectionWithoutCard()
{
    SimReader reader(*bus);
    RawClient client;
    QVERIFY(client.open());
    // The payload byte sets how long the detection waits: with 1 it must be over within the 1300
    // ms below, while with 3 it is still waiting after 300 ms.
    QVERIFY(client.send(request(4, {1})));
    QVERIFY(client.readFrame(1300).empty()); // silent for the whole detection time-out
    reader.placeCard(Uid);
    QVERIFY(client.readFrame(300).empty()); // the time-out passed: the card is not reported unasked

    // A card laid down while a detection waits is answered at once.
    reader.removeCard();
    QVERIFY(client.send(request(4, {3})));
    QVERIFY(client.readFrame(300).empty());
    reader.placeCard(Uid);
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(client.readFrame(1000), r));
    QCOMPARE(r.command, quint8(4));
}

void TestSimReader::relayFollowsTheScheme()
{
    SimReader reader(*bus);
    reader.placeCard(Uid);
    const Bytes block = SimReader::defaultBlock(Uid);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(client.send(request(4, {3})));
    QVERIFY(!client.readFrame(1000).empty());

    // Two rounds are needed to see the counter k at work, since it enters every answer byte.
    for (int k = 1; k <= 2; ++k) {
        Bytes payload = Uid;
        for (int i = 0; i < 16; ++i)
            payload.push_back(quint8(0x30 + 16 * k + i));
        QVERIFY(client.send(request(2, payload)));
        simreader::ResponseFrame r;
        QVERIFY(simreader::parseResponse(client.readFrame(1000), r));
        QCOMPARE(r.command, quint8(2));
        QCOMPARE(r.code, quint16(0));
        Bytes expected = Uid;
        // Each byte sent is XORed with the UID, the card's block and the round number. For k = 1
        // and i = 0 that is 0x40 ^ 0x04 ^ 0xA1 ^ 1 = 0xE4. The UID repeats every 7 bytes, so i = 7
        // uses its first byte again.
        for (int i = 0; i < 16; ++i)
            expected.push_back(quint8((0x30 + 16 * k + i) ^ Uid[i % 7] ^ block[i % 16] ^ k));
        QCOMPARE(r.payload, expected);
    }
    QCOMPARE(reader.relayExchanges(), 2);
}

void TestSimReader::endPacketAnswered()
{
    SimReader reader(*bus);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(client.send(request(3, Bytes(), 6))); // the back-end's header-only end packet
    const Bytes frame = client.readFrame(1000);
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(frame, r));
    // 12 header bytes and 4 CRC bytes: the answer has no payload.
    QCOMPARE(frame.size(), size_t(16));
    QCOMPARE(r.command, quint8(3));
    QCOMPARE(r.code, quint16(0));
}

void TestSimReader::errorFaultOnFirstRelay()
{
    SimReader reader(*bus);
    reader.placeCard(Uid);
    Fault fault;
    fault.kind = Fault::Kind::Error;
    // The fault is tied to the relay command, so the detection before it still succeeds.
    fault.command = 2;
    fault.code = 0x9001;
    reader.addFault(fault);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(client.send(request(4, {3})));
    QVERIFY(!client.readFrame(1000).empty());
    Bytes payload = Uid;
    // Grows the 7-byte UID to 23 bytes with 0x41, giving the same UID plus 16 data bytes as a
    // normal relay.
    payload.resize(23, 0x41);
    QVERIFY(client.send(request(2, payload)));
    Bytes frame = client.readFrame(1000);
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(frame, r));
    QCOMPARE(frame.size(), size_t(16));
    QCOMPARE(r.code, quint16(0x9001));
    QCOMPARE(r.command, quint8(2));
    // Only the first relay fails.
    QVERIFY(client.send(request(2, payload)));
    QVERIFY(simreader::parseResponse(client.readFrame(1000), r));
    QCOMPARE(r.code, quint16(0));
}

void TestSimReader::splitAnswer()
{
    SimReader reader(*bus);
    Fault fault;
    fault.kind = Fault::Kind::Split;
    fault.command = 5;
    // The cut falls exactly after the header, so the first report already states the length but
    // holds none of the payload.
    fault.splitAt = 12;
    reader.addFault(fault);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(client.send(request(5)));
    // Reads single reports because readFrame would join the two parts and hide the split. The
    // 26-byte answer must arrive as 12 and 14.
    const Bytes first = client.readReport(500);
    QCOMPARE(first.size(), size_t(12));
    const Bytes rest = client.readReport(500);
    QCOMPARE(rest.size(), size_t(14));
    Bytes frame = first;
    frame.insert(frame.end(), rest.begin(), rest.end());
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(frame, r));
    QVERIFY(r.crcOk);
}

void TestSimReader::overlongCountAndUnplugFaults()
{
    SimReader reader(*bus);
    Fault overlong;
    overlong.kind = Fault::Kind::OverlongCount;
    overlong.command = 5;
    overlong.countByte = 0xF0;
    reader.addFault(overlong);
    Fault unplug;
    unplug.kind = Fault::Kind::Unplug;
    unplug.command = 5;
    // Both faults name the same command and are used up in the order added: the first status
    // request gets the wrong count, the second the unplug.
    reader.addFault(unplug);

    RawClient client;
    QVERIFY(client.open());
    QVERIFY(client.send(request(5)));
    unsigned char report[64] = {};
    int done = 0;
    // Goes to libusb directly because readReport would limit the count byte that is under test.
    QCOMPARE(libusb_interrupt_transfer(client.handle, 0x81, report, 64, &done, 500), 0);
    QCOMPARE(done, 64);
    QCOMPARE(int(report[0]), 0xF0); // the frame's 26 bytes follow, then zero padding
    // Byte 0 is the count, so the 26 frame bytes sit at 1 to 26 and this is the last CRC byte. A
    // match shows that only the count is wrong, not the frame behind it.
    QCOMPARE(int(report[26]), int(simreader::buildResponse(1, 5, 0, 1, reader.firmwareInfo().terminalId,
                                                           {1, 2, 3, 0, 0xA1, 0xB2, 0xC3, 2, 1, 0})
                                      .back()));

    QVERIFY(client.send(request(5))); // the second status request takes the reader off the bus
    int result = 0;
    QVERIFY(client.readReport(1000, &result).empty());
    // The code must be "no device"; a mere time-out would also give an empty report.
    QCOMPARE(result, int(LIBUSB_ERROR_NO_DEVICE));
    QVERIFY(!reader.plugged());
    QVERIFY(!devicePresent(0x2E6D, 0x0001));
}

void TestSimReader::resetReEnumerates()
{
    SimReader reader(*bus);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(client.send(request(6, {1})));
    QElapsedTimer t;
    t.start();
    // Absence is awaited before presence; checking presence first would pass at once on the device
    // that hasn't left yet.
    QTRY_VERIFY_WITH_TIMEOUT(!devicePresent(0x2E6D, 0x0001), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(devicePresent(0x2E6D, 0x0001), 1500);
    QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
    // The old handle belongs to the device that left the bus, so the client has to open the
    // returned one afresh.
    client.close();
    QCOMPARE(reader.resets(), 1);

    QVERIFY(client.open());
    QVERIFY(client.send(request(5)));
    simreader::ResponseFrame r;
    QVERIFY(simreader::parseResponse(client.readFrame(1000), r));
    QCOMPARE(r.payload.back(), quint8(1)); // boot loader with application
}

void TestSimReader::firmwareImageReassembled()
{
    SimReader reader(*bus);
    // Firmware is taken only in the boot loader; in state 0 the start frame would be refused.
    reader.setState(1);
    reader.setFlashedVersion({{9, 8, 7}});
    Bytes image(300);
    // The values repeat only after 256 bytes, so the first two chunks differ and swapping them
    // would show in the final comparison.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = quint8(i * 7 + 3);

    RawClient client;
    QVERIFY(client.open());
    // Two lengths, low byte first: 2C 01 00 00 is the 300 bytes to be sent, 10 20 00 00 is the
    // uncompressed length 0x2010. The reader records the second but the image is compared as sent.
    QVERIFY(client.send(request(10, {0x2C, 0x01, 0x00, 0x00, 0x10, 0x20, 0x00, 0x00})));
    simreader::ResponseFrame r;
    QElapsedTimer t;
    t.start();
    QVERIFY(simreader::parseResponse(client.readFrame(500), r));
    QVERIFY(t.elapsed() < 500);
    QCOMPARE(r.command, quint8(10));
    QCOMPARE(r.code, quint16(0));

    for (quint32 seq = 0, offset = 0; offset < image.size(); ++seq, offset += 128) {
        const quint16 len = quint16(std::min<size_t>(128, image.size() - offset));
        const quint8 fin = offset + len == image.size() ? 1 : 0;
        Bytes payload{quint8(seq), quint8(offset), quint8(offset >> 8), quint8(offset >> 16), quint8(offset >> 24),
                      fin,         quint8(len),    quint8(len >> 8)};
        payload.insert(payload.end(), image.begin() + offset, image.begin() + offset + len);
        QVERIFY(client.send(request(11, payload)));
        t.restart();
        QVERIFY(simreader::parseResponse(client.readFrame(500), r));
        QVERIFY(t.elapsed() < 500);
        QCOMPARE(r.command, quint8(11));
        QCOMPARE(r.code, quint16(0));
    }
    QCOMPARE(reader.firmwareImage(), image);
    QCOMPARE(reader.firmwareDeclaredLength(), 300u);
    QCOMPARE(reader.firmwareUncompressedLength(), 0x2010u);

    QVERIFY(client.send(request(5)));
    QVERIFY(simreader::parseResponse(client.readFrame(500), r));
    // The new version comes from setFlashedVersion above; the image bytes are just a pattern and
    // carry no version.
    QCOMPARE(r.payload[0], quint8(9));
    QCOMPARE(r.payload[1], quint8(8));
    QCOMPARE(r.payload[2], quint8(7));
}

void TestSimReader::firmwareChunkOutOfOrderRefused()
{
    SimReader reader(*bus);
    RawClient client;
    QVERIFY(client.open());
    simreader::ResponseFrame r;
    // In the application the reader takes no firmware.
    QVERIFY(client.send(request(10, {0x2C, 0x01, 0, 0, 0, 0, 0, 0})));
    QVERIFY(simreader::parseResponse(client.readFrame(500), r));
    QCOMPARE(r.code, quint16(simreader::ReaderErrorNotInBootLoader));

    reader.setState(3);
    QVERIFY(client.send(request(10, {0x2C, 0x01, 0, 0, 0, 0, 0, 0})));
    QVERIFY(simreader::parseResponse(client.readFrame(500), r));
    QCOMPARE(r.code, quint16(0));
    Bytes chunk{1, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 4}; // sequence 1 first
    QVERIFY(client.send(request(11, chunk)));
    QVERIFY(simreader::parseResponse(client.readFrame(500), r));
    QCOMPARE(r.code, quint16(simreader::ReaderErrorFirmwareSequence));
    // With the sequence now right, the length is the one thing wrong: it says 5 for 4 data bytes.
    // The same error code is expected, and neither refused chunk may leave data in the image.
    chunk[0] = 0;
    chunk[6] = 5; // length field disagrees with the data
    QVERIFY(client.send(request(11, chunk)));
    QVERIFY(simreader::parseResponse(client.readFrame(500), r));
    QCOMPARE(r.code, quint16(simreader::ReaderErrorFirmwareSequence));
    QVERIFY(reader.firmwareImage().empty());
}

void TestSimReader::afterImage_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QByteArray>("back"); // version and state once it is back from its restart
    // The explicit length 4 keeps the final zero byte, at which the plain C-string constructor
    // would stop.
    QTest::newRow("restarts into the new version")
        << int(simreader::AfterImage::RestartsInto) << QByteArray("\x09\x08\x07\x00", 4);
    QTest::newRow("boot loader alone") << int(simreader::AfterImage::BootLoaderAlone) << QByteArray("\x01\x02\x03\x03");
    QTest::newRow("old application") << int(simreader::AfterImage::OldApplication) << QByteArray("\x01\x02\x03\x00", 4);
}

void TestSimReader::afterImage()
{
    QFETCH(int, how);
    QFETCH(QByteArray, back);
    SimReader reader(*bus);
    reader.setState(1);
    reader.setFlashedVersion({{9, 8, 7}});
    // The 1 limits the setting to a single image, which the second half of the test relies on.
    reader.setAfterImage(simreader::AfterImage(how), 1);
    simreader::Timings timings;
    timings.imageRestart = 1000; // ample time for the answer before the restart
    reader.setTimings(timings);
    const Bytes image(300, 0x5a);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(sendImage(client, image));
    QCOMPARE(reader.firmwareImage(), image);
    // As before the image until it restarts; then as the setting says.
    QCOMPARE(statusNow(client), QByteArray("\x01\x02\x03\x01"));
    QTRY_VERIFY_WITH_TIMEOUT(!devicePresent(0x2E6D, 0x0001), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(devicePresent(0x2E6D, 0x0001), 3000);
    client.close();
    QVERIFY(client.open());
    QCOMPARE(statusNow(client), back);

    // One image only: the next one it takes at once.
    reader.setState(3);
    reader.setFlashedVersion({{9, 8, 8}});
    QVERIFY(sendImage(client, image));
    // Without the setting there is no restart to wait for: the new version 9.8.8 shows at once,
    // and the state goes from 3 to 1.
    QCOMPARE(statusNow(client), QByteArray("\x09\x08\x08\x01"));
    // Waits past the 1000 ms imageRestart delay, the moment at which a second restart would begin.
    QTest::qWait(1600);
    QVERIFY(reader.plugged());
}

void TestSimReader::faultFromAMomentOn()
{
    SimReader reader(*bus);
    reader.setState(1);
    Fault quiet;
    quiet.kind = Fault::Kind::Silence;
    quiet.command = 5;
    quiet.fromMs = 1000;
    // The end is counted from the image, like fromMs, not from the start of the silence. The
    // window is 1000 to 3000 ms, so the request at 3500 ms must be answered; counted from fromMs
    // it would last until 4000.
    quiet.forMs = 3000;
    quiet.afterImage = true;
    reader.addFault(quiet);
    RawClient client;
    QVERIFY(client.open());
    QVERIFY(!statusNow(client).isEmpty()); // waits for an image
    QVERIFY(sendImage(client, Bytes(200, 0x33)));
    QElapsedTimer t;
    t.start();
    QVERIFY(!statusNow(client).isEmpty());
    // Answered until 1 s after the last chunk, silent until 3 s, answered again.
    QTest::qWait(int(std::max<qint64>(0, 2000 - t.elapsed())));
    QVERIFY(statusNow(client).isEmpty());
    QTest::qWait(int(std::max<qint64>(0, 3500 - t.elapsed())));
    QVERIFY(!statusNow(client).isEmpty());
}

namespace
{
// Without these two variables the launcher can't inherit a mock bus from the test process and has
// to set up its own.
QProcessEnvironment launcherEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_PRELOAD");
    env.remove("UMOCKDEV_DIR");
    return env;
}
} // namespace

void TestSimReader::launcherRunsProgramOnItsBus()
{
    // The program started by the launcher is this test in child mode: a status query through libusb.
    KiroTest::ChildProcess launcher;
    launcher.setProcessEnvironment(launcherEnvironment());
    // Options before "--" configure the reader, and what follows is the program to run. State 3
    // and terminal 77 come back in the child's output, which shows that it reached this launcher's
    // reader.
    launcher.start(SIMREADER_LAUNCHER, {"--state", "3", "--terminal", "77", "--",
                                        QCoreApplication::applicationFilePath(), "--child-status"});
    QVERIFY(launcher.waitForFinished(20000));
    const QByteArray out = launcher.readAllStandardOutput();
    QVERIFY2(launcher.exitCode() == 0, (out + launcher.readAllStandardError()).constData());
    QVERIFY2(out.contains("terminal=77 state=3"), out.constData());
}

void TestSimReader::launcherControlChannel()
{
    QTemporaryDir dir;
    const QString control = dir.filePath("reader.sock");
    KiroTest::ChildProcess launcher;
    launcher.setProcessEnvironment(launcherEnvironment());
    launcher.start(SIMREADER_LAUNCHER, {"--control", control});
    // Waiting for the launcher's first line keeps the connection below from being tried before the
    // launcher has started up.
    QVERIFY(launcher.waitForReadyRead(10000));
    QVERIFY(launcher.readLine().startsWith("UMOCKDEV_DIR="));

    QLocalSocket socket;
    socket.connectToServer(control);
    QVERIFY(socket.waitForConnected(5000));
    // Sends one command and waits for its one-line reply, so replies can't get mixed up between
    // calls. If nothing comes within 5 s it returns "timeout", which fails the caller's check
    // instead of hanging the test.
    auto ask = [&socket](const QByteArray& line) {
        socket.write(line + "\n");
        socket.flush();
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(5000))
                return QByteArray("timeout");
        return socket.readLine().trimmed();
    };
    QCOMPARE(ask("ping"), QByteArray("ok"));
    QCOMPARE(ask("card on 04a1a2a3a4a5a6"), QByteArray("ok"));
    QCOMPARE(ask("state 1"), QByteArray("ok"));
    QCOMPARE(ask("fault error cmd=2 code=0x9001"), QByteArray("ok"));
    // A bad command must get an error reply and leave the channel usable for the commands after
    // it.
    QVERIFY(ask("fault bogus").startsWith("error"));
    QCOMPARE(ask("fault silence cmd=5 for=2000 after=image"), QByteArray("ok"));
    QCOMPARE(ask("fault restart cmd=5 after=image"), QByteArray("ok"));
    QCOMPARE(ask("fault silence cmd=5 from=1000 for=8000 after=image"), QByteArray("ok"));
    QCOMPARE(ask("after-image bootloader times=1"), QByteArray("ok"));
    QCOMPARE(ask("after-image takes"), QByteArray("ok"));
    QVERIFY(ask("after-image sideways").startsWith("error"));
    QCOMPARE(ask("timing imageRestart=500"), QByteArray("ok"));
    QVERIFY(ask("fault silence after=now").startsWith("error"));
    QCOMPARE(ask("unplug"), QByteArray("ok"));
    const QByteArray status = ask("status");
    // Unplugging must not reset the reader: the card and state set earlier are still reported.
    QVERIFY2(status.contains("plugged=0 card=1 state=1"), status.constData());
    QCOMPARE(ask("plug"), QByteArray("ok"));
    QVERIFY(ask("status").contains("plugged=1"));
    QCOMPARE(ask("quit"), QByteArray("ok"));
    QVERIFY(launcher.waitForFinished(5000));
    QCOMPARE(launcher.exitCode(), 0);
}

// Child mode for the launcher test: one status query on the bus that the launcher made.
static int childStatus()
{
    // No SimReader is made here; the device can come only from the bus that the process was
    // started on. Each failure has its own exit code: 3 for no reader, 4 for a failed send, 5 for
    // a bad answer.
    RawClient client;
    if (!client.open()) {
        std::fprintf(stderr, "child: no reader\n");
        return 3;
    }
    if (!client.send(request(5)))
        return 4;
    simreader::ResponseFrame r;
    if (!simreader::parseResponse(client.readFrame(1000), r) || !r.crcOk || r.payload.size() != 10)
        return 5;
    // The id is stored high byte first, so 77 arrives as 0, 0, 0, 77. The top byte is widened to
    // unsigned before the shift because a value of 0x80 or more would not fit in a signed int.
    const quint32 terminal = (quint32(r.payload[3]) << 24) | (r.payload[4] << 16) | (r.payload[5] << 8) | r.payload[6];
    std::printf("terminal=%u state=%u\n", terminal, r.payload[9]);
    return 0;
}

int main(int argc, char** argv)
{
    // Checked before any test object exists, so the child neither creates a bus nor hands its
    // argument to Qt Test, which would not know it.
    if (argc == 2 && std::strcmp(argv[1], "--child-status") == 0)
        return childStatus();
    // Must exist before the tests run: applicationFilePath(), the processes and the local socket
    // depend on it.
    QCoreApplication app(argc, argv);
    TestSimReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_simreader.moc"
