// The update protocol's payloads: exact request bytes per command, which response sizes each command
// takes, the setters' record and index rules, the empty record of each command and what the getters give.

#include "support/FrameCrc.h"
#include "updater/core/ProtocoloUpdater.h"

#include <QTest>

#include <cstring>
#include <functional>
#include <memory>

using KiroTest::hexBytes;
using KiroTest::sealFrame;
using LibUpdater::ProtocoloOrvan;
using LibUpdater::ProtocoloUpdater;

using Fill = std::function<void(ProtocoloUpdater&)>;
// Lets a Fill travel through QTest::addColumn and QFETCH, which store row values as metatypes. The
// macro has to stand at global scope, before the first use of the type as a column.
Q_DECLARE_METATYPE(Fill)

namespace
{

std::unique_ptr<ProtocoloUpdater> requestFor(std::uint8_t command)
{
    // These header values are repeated byte for byte in responseFrame. sequenceComparison relies
    // on the two agreeing, so a change here needs the same change there.
    auto p = std::make_unique<ProtocoloUpdater>(ProtocoloOrvan::DIRECTION_REQUEST);
    p->setHeader(1, 1, 1, command, 1, 0x0A0B0C0D);
    return p;
}

// The payload of the built frame, or a null array when the build is refused.
QByteArray builtPayload(ProtocoloUpdater& p)
{
    // A request carries 14 header bytes, the payload and 4 CRC bytes, so the payload is length -
    // 18 bytes from offset 14. The last two header bytes, at offset 12, hold the payload length,
    // high byte first.
    const std::uint8_t* frame = nullptr;
    std::uint16_t length = 0;
    if (!p.Object2Buffer(frame, length))
        return QByteArray();
    const QByteArray bytes(reinterpret_cast<const char*>(frame), length);
    // Seals the frame again without its last four bytes and compares, which checks the CRC along
    // with the content. A broken frame gives a text instead of a null array, so it fails the rows
    // that expect a refusal as well.
    if (bytes != sealFrame(bytes.left(length - 4)) || bytes.mid(12, 2).toHex().toUInt(nullptr, 16) != length - 18u)
        return QByteArray("frame broken");
    return bytes.mid(14, length - 18);
}

// A response frame of the command with a result code and a payload.
QByteArray responseFrame(std::uint8_t command, std::uint16_t code, const QByteArray& payload)
{
    // A response header is 16 bytes, two more than a request's, because the result code stands
    // between the command and the rest. Code 7 is written as 00 07, and a 26-byte payload has the
    // length field 00 1A.
    QByteArray head = hexBytes("01 08 0001 0001");
    head.append(char(command));
    head.append(char(code >> 8)).append(char(code));
    head.append(hexBytes("01 0A0B0C0D"));
    head.append(char(payload.size() >> 8)).append(char(payload.size()));
    return sealFrame(head + payload);
}

bool parse(ProtocoloUpdater& p, const QByteArray& frame)
{
    return p.Buffer2Object(reinterpret_cast<const std::uint8_t*>(frame.constData()), std::uint16_t(frame.size()));
}

// n payload bytes, starting with the sequence number 0x00C0FFEE.
QByteArray payloadOf(int n)
{
    // The bytes after the number are 7 times their index, so the fifth is 28. Below four bytes the
    // loop adds nothing and left() cuts the number itself short.
    QByteArray p = hexBytes("00C0FFEE");
    for (int i = 4; i < n; ++i)
        p.append(char(i * 7));
    return p.left(n);
}

// Stores the value low byte first, so 0x11223344 becomes 44 33 22 11. The rest of the field is
// 0xEE, which would show up in the payload if a request sent more than the first four bytes.
void firmaOf(std::uint8_t (&firma)[LEN_FIRMA_FIELD], std::uint32_t crc)
{
    std::memset(firma, 0xEE, LEN_FIRMA_FIELD);
    for (int i = 0; i < 4; ++i)
        firma[i] = std::uint8_t(crc >> (8 * i));
}

// The commands that have a response layout. Commands 0 and 2, used elsewhere in these tests, are
// deliberately unknown ones and must stay out of this list.
const std::uint8_t AllCommands[] = {1, 3, 4, 5, 16, 17, 18};

} // namespace

// The class has no data members, and each row or test builds its own protocol objects, so no test
// depends on what another one left behind.
class TestProtocoloUpdater : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes_data();
    void requestBytes();
    void setterRules();
    void emptyRecord_data();
    void emptyRecord();
    void responseSizes_data();
    void responseSizes();
    void responseGetters();
    void sequenceComparison();
};

// Each row gives a command, the setters to call on a fresh request and the payload expected from
// them. Numbers are sent high byte first; fields that no setter touched are expected as zeros.
void TestProtocoloUpdater::requestBytes_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QByteArray>("payload"); // null: the build is refused

    QTest::newRow("CHECKUPDATE without keys") << 1 << Fill([](ProtocoloUpdater& p) {
        p.setNroSecFrame(0x01020304);
        p.setFragmentoFlags(1);
        p.setLenFrag(1024);
    }) << hexBytes("01020304 01 0400");
    // Each key adds 7 bytes behind the 7 fixed ones: type (2), device (1) and version (4). The
    // setter's arguments come in the same order, followed by the index.
    QTest::newRow("CHECKUPDATE, two keys, type before device") << 1 << Fill([](ProtocoloUpdater& p) {
        p.setNroSecFrame(0x80000001);
        p.setFragmentoFlags(3);
        p.setLenFrag(0x0400);
        p.setIdUpdate(0x0102, 0x03, 0x04050607, 0);
        p.setIdUpdate(0x0002, 0x01, 0x01060700, 1);
    }) << hexBytes("80000001 03 0400 0102 03 04050607 0002 01 01060700");
    // When index 5 is used the list holds two keys, so the key becomes the third one and no gap is
    // left. Index 0 then replaces the first key without moving the others.
    QTest::newRow("CHECKUPDATE, index 5 appends, index 0 overwrites") << 1 << Fill([](ProtocoloUpdater& p) {
        p.setIdUpdate(1, 1, 1, 0);
        p.setIdUpdate(2, 2, 2, 1);
        p.setIdUpdate(3, 3, 3, 5);
        p.setIdUpdate(9, 9, 9, 0);
    }) << hexBytes("00000000 00 0000 0009 09 00000009 0002 02 00000002 0003 03 00000003");
    QTest::newRow("GETUPDATE") << 3 << Fill([](ProtocoloUpdater& p) {
        p.setNroSecFrame(7);
        p.setIdUpdate(0x0001, 0x03, 0x00010203, 0);
        p.setOffset(0x00001000);
        p.setLenFrag(1024);
    }) << hexBytes("00000007 0001 03 00010203 00001000 0400");
    // The result code takes four bytes here, 37 being 00000025, while the format takes two. The
    // signature goes out in the order of its array, not turned round like the numbers.
    QTest::newRow("UPDATERESULT, signature as stored") << 4 << Fill([](ProtocoloUpdater& p) {
        // This array is gone when the lambda returns, and the frame is built only afterwards, so
        // the expected bytes also require setFirmaFile to have taken its own copy.
        std::uint8_t firma[LEN_FIRMA_FIELD];
        firmaOf(firma, 0x11223344);
        p.setNroSecFrame(8);
        p.setIdUpdate(0x0002, 0x01, 0x01060700, 0);
        p.setResultCode(37);
        p.setFormato(0x0A0B);
        p.setLenFile(0x00123456);
        p.setFirmaFile(firma);
    }) << hexBytes("00000008 0002 01 01060700 00000025 0A0B 00123456 44332211");
    QTest::newRow("GETTOKEN") << 5 << Fill([](ProtocoloUpdater& p) {
        p.setNroSecFrame(9);
        p.setTipoCiclo(4);
    }) << hexBytes("00000009 04");
    // The name follows the 17 fixed bytes with neither a length nor a terminator; its size follows
    // from the payload length alone.
    QTest::newRow("CHECKUPLOADFILE, five-character name") << 16 << Fill([](ProtocoloUpdater& p) {
        std::uint8_t firma[LEN_FIRMA_FIELD];
        firmaOf(firma, 0xA1B2C3D4);
        p.setNroSecFrame(10);
        p.setIdUpload(0x0005, 0x01);
        p.setFormato(2);
        p.setLenFile(99);
        p.setFirmaFile(firma);
        p.setFileName("ab.gz");
    }) << hexBytes("0000000A 0005 01 0002 00000063 D4C3B2A1") + "ab.gz";
    QTest::newRow("SENDFILE") << 17 << Fill([](ProtocoloUpdater& p) {
        p.setNroSecFrame(11);
        p.setFileDescriptor(0xABCD);
        p.setOffset(0x200);
        p.setDatos(reinterpret_cast<const std::uint8_t*>("xyz"), 3);
    }) << hexBytes("0000000B 0000ABCD 00000200") + "xyz";
    QTest::newRow("SENDFILE without data")
        << 17 << Fill([](ProtocoloUpdater& p) { p.setFileDescriptor(1); }) << hexBytes("00000000 00000001 00000000");
    QTest::newRow("UPLOADRESULT") << 18 << Fill([](ProtocoloUpdater& p) {
        p.setNroSecFrame(12);
        p.setFileDescriptor(0xABCD);
    }) << hexBytes("0000000C 0000ABCD");

    // From here on, rows with a null payload expect a refused build. Without a record there are no
    // fields to send, even though the header is complete.
    QTest::newRow("GETUPDATE without its record") << 3 << Fill([](ProtocoloUpdater&) {}) << QByteArray();
    // Data alone does not make the record: the descriptor or the offset has to be set as well. The
    // row above with only a descriptor shows the opposite case, which builds.
    QTest::newRow("SENDFILE with data only")
        << 17 << Fill([](ProtocoloUpdater& p) { p.setDatos(reinterpret_cast<const std::uint8_t*>("x"), 1); })
        << QByteArray();
    QTest::newRow("CHECKUPLOADFILE with a name only")
        << 16 << Fill([](ProtocoloUpdater& p) { p.setFileName("a"); }) << QByteArray();
    QTest::newRow("unknown command") << 2 << Fill([](ProtocoloUpdater& p) { p.setNroSecFrame(1); }) << QByteArray();
    // 17 fixed bytes and 65,500 of name make a payload of 65,517; with the 18 bytes of header and
    // CRC the frame is exactly 65,535, the largest length the 16-bit output can hold. One more
    // character must be refused, not wrapped to 0.
    QTest::newRow("longest frame") << 16 << Fill([](ProtocoloUpdater& p) {
        p.setIdUpload(1, 1);
        p.setFileName(std::string(65500, 'n'));
    }) << hexBytes("00000000 0001 01 0000 00000000 00000000") + QByteArray(65500, 'n');
    QTest::newRow("frame over 65,535 bytes") << 16 << Fill([](ProtocoloUpdater& p) {
        p.setIdUpload(1, 1);
        p.setFileName(std::string(65501, 'n'));
    }) << QByteArray();
    // Here the payload itself, 12 + 65,535 = 65,547 bytes, no longer fits its 16-bit length field.
    QTest::newRow("payload over 65,535 bytes") << 17 << Fill([](ProtocoloUpdater& p) {
        // Static, so that the bytes outlive the lambda: the frame is built after it has returned.
        static const std::vector<std::uint8_t> data(65535, 0x5A);
        p.setFileDescriptor(1);
        p.setDatos(data.data(), 65535);
    }) << QByteArray();
}

void TestProtocoloUpdater::requestBytes()
{
    QFETCH(int, command);
    QFETCH(Fill, fill);
    QFETCH(QByteArray, payload);

    const auto p = requestFor(std::uint8_t(command));
    fill(*p);
    QCOMPARE(builtPayload(*p), payload);
    // QByteArray's comparison does not tell a null array from an empty one, so a refusal is
    // checked again on Object2Buffer itself.
    if (payload.isNull()) {
        // Both outputs start with values other than null and 0, to show that a refused build
        // resets them. The test object only lends a non-null address, which is not read through.
        const std::uint8_t* frame = reinterpret_cast<const std::uint8_t*>(this);
        std::uint16_t length = 1;
        QVERIFY(!p->Object2Buffer(frame, length));
        QVERIFY(!frame);
        QCOMPARE(length, std::uint16_t(0));
    }
}

void TestProtocoloUpdater::setterRules()
{
    std::uint8_t firma[LEN_FIRMA_FIELD] = {1, 2, 3, 4};

    // The single record's key takes index 0 only.
    const auto get = requestFor(3);
    // The refused index must come first: this object has no record yet, so the refusal cannot be
    // due to one being there already. The accepted call below makes the record that the later
    // checks on this object use.
    QVERIFY(!get->setIdUpdate(1, 1, 1, 1));
    QVERIFY(get->setIdUpdate(1, 1, 1, 0));
    const auto result = requestFor(4);
    QVERIFY(!result->setIdUpdate(1, 1, 1, 1));

    // The signature needs the record that another setter makes.
    QVERIFY(!result->setFirmaFile(firma));
    // Setting the format makes the record, although no key has been accepted yet; the same
    // signature call that failed just before now succeeds.
    QVERIFY(result->setFormato(1));
    QVERIFY(result->setFirmaFile(firma));
    const auto upload = requestFor(16);
    QVERIFY(!upload->setFirmaFile(firma));

    // A command that the setter does not serve.
    const auto check = requestFor(1);
    QVERIFY(!check->setOffset(1));
    QVERIFY(!check->setFormato(1));
    // This object has its record since the key was set, so the refusal comes from the command and
    // not from a missing record.
    QVERIFY(!get->setDatos(firma, 4));
    QVERIFY(!get->setTipoCiclo(1));
    QVERIFY(!result->setLenFrag(1));
    QVERIFY(!result->setFileDescriptor(1));
    QVERIFY(check->setNroSecFrame(5));

    // No setter but the sequence number works on a response object.
    ProtocoloUpdater response(ProtocoloOrvan::DIRECTION_RESPONSE);
    // Parsing a valid response first gives the object a record with an offset, so the refusals
    // below are due to its direction. The 8 bytes are the sequence number and the offset, with no
    // data.
    QVERIFY(parse(response, responseFrame(3, 0, payloadOf(8))));
    QVERIFY(!response.setIdUpdate(1, 1, 1, 0));
    QVERIFY(!response.setOffset(1));
    QVERIFY(!response.setLenFrag(1));
    QVERIFY(response.setNroSecFrame(5));

    // setHeader forgets the records of the previous command.
    get->setHeader(1, 1, 1, 3, 1, 1);
    // The command is 3 again, so it is the call itself and not a change of command that drops the
    // key; the build is refused as for a request that never had a record.
    QCOMPARE(builtPayload(*get), QByteArray());
}

// The column "made" is what createRecord returns: true only when it added a record. False
// therefore does not mean that the build fails, as the CHECKUPDATE row shows.
void TestProtocoloUpdater::emptyRecord_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Fill>("before");
    QTest::addColumn<bool>("made");
    QTest::addColumn<QByteArray>("payload"); // null: the build is refused

    const Fill nothing = [](ProtocoloUpdater&) {};
    QTest::newRow("GETUPDATE") << 3 << nothing << true << hexBytes("00C0FFEE 0000 00 00000000 00000000 0000");
    QTest::newRow("UPDATERESULT") << 4 << nothing << true
                                  << hexBytes("00C0FFEE 0000 00 00000000 00000000 0000 00000000 00000000");
    QTest::newRow("GETTOKEN") << 5 << nothing << true << hexBytes("00C0FFEE 00");
    QTest::newRow("CHECKUPLOADFILE") << 16 << nothing << true << hexBytes("00C0FFEE 0000 00 0000 00000000 00000000");
    QTest::newRow("SENDFILE") << 17 << nothing << true << hexBytes("00C0FFEE 00000000 00000000");
    QTest::newRow("UPLOADRESULT") << 18 << nothing << true << hexBytes("00C0FFEE 00000000");

    // CHECKUPDATE builds without a record; a record that is there already is kept as it is.
    QTest::newRow("CHECKUPDATE: none needed") << 1 << nothing << false << hexBytes("00C0FFEE 00 0000");
    // setOffset has already made the record, so createRecord returns false and the offset 0x200
    // must still be in the payload.
    QTest::newRow("GETUPDATE with its record") << 3 << Fill([](ProtocoloUpdater& p) { p.setOffset(0x200); }) << false
                                               << hexBytes("00C0FFEE 0000 00 00000000 00000200 0000");
    QTest::newRow("unknown command") << 2 << nothing << false << QByteArray();
}

void TestProtocoloUpdater::emptyRecord()
{
    QFETCH(int, command);
    QFETCH(Fill, before);
    QFETCH(bool, made);
    QFETCH(QByteArray, payload);

    const auto p = requestFor(std::uint8_t(command));
    // The number is set before the record is made, and the payloads expected begin with it, so
    // createRecord must leave it alone.
    p->setNroSecFrame(0x00C0FFEE);
    before(*p);
    QCOMPARE(p->createRecord(), made);
    QCOMPARE(builtPayload(*p), payload);

    // A response object takes no record.
    ProtocoloUpdater response(ProtocoloOrvan::DIRECTION_RESPONSE);
    // The same command is set here, so that for the known ones only the direction can be the
    // reason for the refusal.
    response.setHeader(1, 1, 1, std::uint8_t(command), 1, 0x0A0B0C0D);
    QVERIFY(!response.createRecord());
}

void TestProtocoloUpdater::responseSizes_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");

    const struct
    {
        // With result code 0, command 1 takes 9 bytes plus 17 per list entry: 9, 26 and 43 for
        // none, one and two. Command 3 takes 8 bytes plus the data, so 1032 carries 1024 of them.
        // The others have one exact size; for command 5 it is the number and an 11-byte token, 15
        // in all.
        int command, length;
        bool accepted;
    } sizes[] = {
        {1, 9, true},    {1, 26, true},   {1, 43, true},  {1, 8, false},  {1, 25, false},  {1, 27, false},
        {3, 8, true},    {3, 1032, true}, {3, 7, false},  {4, 12, true},  {4, 8, false},   {4, 13, false},
        {5, 15, true},   {5, 14, false},  {5, 16, false}, {16, 12, true}, {16, 11, false}, {17, 8, true},
        {17, 12, false}, {18, 4, true},   {18, 5, false}, {18, 8, false}, {2, 4, false},   {0, 4, false},
    };
    for (const auto& s : sizes)
        QTest::newRow(qPrintable(QString("command %1, %2 bytes").arg(s.command).arg(s.length)))
            << s.command << 0 << s.length << s.accepted;
    // With any other result code the payload is the sequence number alone, whatever the command.
    // Code 7 stands for all of them here.
    for (std::uint8_t c : AllCommands) {
        QTest::newRow(qPrintable(QString("command %1, code 7, 4 bytes").arg(c))) << int(c) << 7 << 4 << true;
        QTest::newRow(qPrintable(QString("command %1, code 7, 5 bytes").arg(c))) << int(c) << 7 << 5 << false;
    }
    // The short error form does not make an unknown command acceptable.
    QTest::newRow("unknown command, code 7, 4 bytes") << 2 << 7 << 4 << false;
}

void TestProtocoloUpdater::responseSizes()
{
    QFETCH(int, command);
    QFETCH(int, code);
    QFETCH(int, length);
    QFETCH(bool, accepted);

    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_RESPONSE);
    QCOMPARE(parse(p, responseFrame(std::uint8_t(command), std::uint16_t(code), payloadOf(length))), accepted);
    // The sequence number opens the payload in both the full and the error form, so one check
    // serves every accepted row.
    if (accepted)
        QCOMPARE(p.getNroSecFrame(), 0x00C0FFEEu);
}

void TestProtocoloUpdater::responseGetters()
{
    // One object takes all the responses below in turn, so each parse must also replace what the
    // one before it left. The order of the blocks matters for that.
    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_RESPONSE);
    std::uint16_t tipo = 0, formato = 0;
    std::uint8_t disp = 0, flags = 0;
    std::uint32_t version = 0, len = 0, stamp = 0, offset = 0, fd = 0;
    std::uint8_t firma[LEN_FIRMA_FIELD];

    // A list of two entries.
    QVERIFY(parse(p, responseFrame(1, 0,
                                   hexBytes("00000001 5F000001 03"
                                            "0001 03 00010203 0007 00001000 A1A2A3A4"
                                            "0002 01 01060700 0008 00200000 B1B2B3B4"))));
    QVERIFY(p.getTimeStamp(stamp));
    QCOMPARE(stamp, 0x5F000001u);
    QVERIFY(p.getFragmentoFlags(flags));
    QCOMPARE(flags, std::uint8_t(3));
    // Indexes count from 0, so this is the second entry. Its bytes 0002 01 give type 2 and device
    // 1, the type coming first as in a request.
    QVERIFY(p.getIdUpdate(tipo, disp, version, 1));
    QCOMPARE(tipo, std::uint16_t(2));
    QCOMPARE(disp, std::uint8_t(1));
    QCOMPARE(version, 0x01060700u);
    QVERIFY(p.getFormato(formato, 0));
    QCOMPARE(formato, std::uint16_t(7));
    QVERIFY(p.getLenFile(len, 1));
    QCOMPARE(len, 0x00200000u);
    // Only four signature bytes arrive; the getter must clear the other 28 of the field. The 0x77
    // filling would remain visible if it did not.
    std::memset(firma, 0x77, sizeof firma);
    QVERIFY(p.getFirmaFile(firma, 0));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(firma), 32), hexBytes("A1A2A3A4") + QByteArray(28, '\0'));
    QVERIFY(!p.getIdUpdate(tipo, disp, version, 2));
    // A getter that fails still writes its output: the 5 has to become 0.
    len = 5;
    QVERIFY(!p.getLenFile(len, 2));
    QCOMPARE(len, 0u);
    QVERIFY(!p.getOffset(offset));

    // Never half a list: a trailing partial entry refuses the whole, and nothing of it stays.
    QVERIFY(!parse(p, responseFrame(1, 0,
                                    hexBytes("00000002 5F000002 00 0001 03 00010203 0007 00001000 A1A2A3A4") +
                                        QByteArray(10, 'x'))));
    // The refused payload is 9 + 17 + 10 bytes. Its first entry was whole, yet it must not be
    // readable, nor may the list parsed before it.
    QVERIFY(!p.getIdUpdate(tipo, disp, version, 0));

    // A fragment: the smaller of the asked and the received count.
    QVERIFY(parse(p, responseFrame(3, 0, hexBytes("00000003 00000400") + "hello")));
    QVERIFY(p.getOffset(offset));
    QCOMPARE(offset, 0x400u);
    char data[16] = {};
    // The count goes in as the room in the buffer and comes back as the number of bytes copied: 2
    // of 5 here, and 5 when 16 are asked for. The buffer starts zeroed, which ends the text for
    // the comparisons.
    std::uint16_t asked = 2;
    QVERIFY(p.getDatos(reinterpret_cast<std::uint8_t*>(data), asked));
    QCOMPARE(asked, std::uint16_t(2));
    QCOMPARE(QByteArray(data), QByteArray("he"));
    asked = 16;
    QVERIFY(p.getDatos(reinterpret_cast<std::uint8_t*>(data), asked));
    QCOMPARE(asked, std::uint16_t(5));
    QCOMPARE(QByteArray(data), QByteArray("hello"));
    QVERIFY(!p.getTimeStamp(stamp));
    QVERIFY(!p.getFileDescriptor(fd));

    // A fragment without data is still a valid answer: getDatos succeeds with a count of 0. The
    // error response further down also gives 0, but there the call fails, so a caller has to look
    // at the result and not only at the count.
    QVERIFY(parse(p, responseFrame(3, 0, hexBytes("00000003 00000400"))));
    asked = 16;
    QVERIFY(p.getDatos(reinterpret_cast<std::uint8_t*>(data), asked));
    QCOMPARE(asked, std::uint16_t(0));

    // An error response carries no record.
    QVERIFY(parse(p, responseFrame(3, 9, hexBytes("00000003"))));
    asked = 16;
    QVERIFY(!p.getDatos(reinterpret_cast<std::uint8_t*>(data), asked));
    QCOMPARE(asked, std::uint16_t(0));
    QVERIFY(!p.getOffset(offset));

    // The descriptor comes before the offset on the wire; the two differ here so that a swap would
    // be noticed.
    QVERIFY(parse(p, responseFrame(4, 0, hexBytes("00000004 00000011 00000022"))));
    QVERIFY(p.getFileDescriptor(fd));
    QVERIFY(p.getOffset(offset));
    QCOMPARE(fd, 0x11u);
    QCOMPARE(offset, 0x22u);

    QVERIFY(parse(p, responseFrame(5, 0, hexBytes("00000005 0102030405060708090A0B"))));
    std::uint8_t token[LibUpdater::LEN_TOKEN];
    QVERIFY(p.getToken(token));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(token), 11), hexBytes("0102030405060708090A0B"));

    // A request object has nothing to give.
    const auto request = requestFor(3);
    // The key and the offset are really stored in the request, so the getters refuse because of
    // the direction and not for lack of a value.
    request->setIdUpdate(1, 1, 1, 0);
    request->setOffset(5);
    QVERIFY(!request->getOffset(offset));
    asked = 4;
    QVERIFY(!request->getDatos(reinterpret_cast<std::uint8_t*>(data), asked));
}

void TestProtocoloUpdater::sequenceComparison()
{
    // Command, header values and number equal those that responseFrame and payloadOf write, so at
    // first only the result code is extra in the answer.
    const auto request = requestFor(18);
    request->setNroSecFrame(0x00C0FFEE);
    ProtocoloUpdater response(ProtocoloOrvan::DIRECTION_RESPONSE);

    // Same header and number, another result code: the answer to this request.
    QVERIFY(parse(response, responseFrame(18, 3, payloadOf(4))));
    QVERIFY(!response.differsFromRequest(*request));
    QVERIFY(response.matchesRequest(*request));

    // One step in the number is enough to make the same response foreign, and the two methods must
    // again give opposite answers.
    request->setNroSecFrame(0x00C0FFEF);
    QVERIFY(response.differsFromRequest(*request));
    QVERIFY(!response.matchesRequest(*request));
}

// Runs the tests with a QCoreApplication and no window system, which these in-memory checks do not
// need.
QTEST_GUILESS_MAIN(TestProtocoloUpdater)
#include "tst_ProtocoloUpdater.moc"
