// The command exchange through a scripted transport and a clock moved by hand: retries and their
// timing, which responses are taken and which dropped, the outputs and dumps of each command, the
// sequence numbers, and waits that a stream of junk must not hold open.

#include "ScriptedTransport.h"
#include "support/FrameCrc.h"
#include "updater/core/CmdUpdater.h"

#include <QTest>

#include <functional>

using coretest::ScriptedTransport;
using KiroTest::hexBytes;
using KiroTest::sealFrame;

namespace
{

// The ways a scripted response can go. answer() shapes the frame for the kinds that alter its
// content. Pieces keeps the good frame and only cuts it up in answerWith(), and ReadFailure
// produces no frame at all. WrongOffset and BackOffset matter only to the commands whose case in
// answer() looks at them; for another command they give the good answer.
enum class Kind
{
    Good,
    Pieces, // the good answer in three pieces, 100 ms apart
    BadCrc,
    StaleNumber, // the sequence number of the request before
    WrongTerminal,
    WrongOffset, // GETUPDATE: another offset than asked; SENDFILE: the offset sent, unchanged
    BackOffset,  // SENDFILE: a next offset before the one sent
    Code7,
    ReadFailure,
};

// An answer to the successful send number `send`, arriving `delay` ms after it.
struct Reply
{
    // Counted from 0 over the sends that succeed. When the first attempt fails, the attempt at
    // 5010 ms is still number 0, which the row "first send fails, second answered" relies on.
    int send;
    int delay;
    Kind kind;
};

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace is closed here and opened again below. Without the QVector line the replies
// column of the data tables could not be stored or fetched.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(QVector<Reply>)

namespace
{

// The size is passed explicitly, so zero bytes inside a frame are kept. The result is a copy and
// stays valid after the vector is gone.
QByteArray toBytes(const std::vector<std::uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

std::vector<std::uint8_t> toVector(const QByteArray& b)
{
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// Each char goes through quint8 first: where char is signed, a byte such as 0xFF would otherwise
// widen to 0xFFFFFFFF and spoil the bytes above it. The caller must make sure that at + 3 is still
// inside the array.
quint32 be32(const QByteArray& b, int at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8 |
           quint8(b[at + 3]);
}

// Top byte first, so 101 becomes 00 00 00 65. The explicit length of 4 is needed because those
// leading zeros would end a C string at once.
QByteArray be32Bytes(quint32 v)
{
    const char b[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

// The server's side, written from the wire tables: the answer to a request frame.
QByteArray answer(const QByteArray& request, Kind kind)
{
    const quint8 command = quint8(request[6]);
    // A request is a 14-byte header, the payload and a 4-byte CRC, hence the 18 bytes taken off.
    // The payload begins with the sequence number.
    const QByteArray payload = request.mid(14, request.size() - 18);
    quint32 seq = be32(payload, 0);
    // Only the number changes, and the frame is sealed afterwards, so the CRC and header stay
    // valid and the number alone can cause the refusal. For the first command the answer carries
    // 100 where 101 was sent.
    if (kind == Kind::StaleNumber)
        --seq;
    quint16 code = kind == Kind::Code7 ? 7 : 0;

    QByteArray body = be32Bytes(seq);
    // With a result code other than 0 the body is the sequence number alone, 4 bytes, and no
    // command's own fields follow.
    if (code == 0) {
        switch (command) {
        case 1:
            body += hexBytes("5F000000 01 0002 01 01060700 0001 00000400 11223344");
            break;
        case 3: {
            // In the GETUPDATE payload the offset asked for stands at byte 11 and the number of
            // bytes wanted at byte 15. A request for 4096 is echoed as 4096, or as 4097 for
            // WrongOffset.
            const quint32 offset = be32(payload, 11) + (kind == Kind::WrongOffset ? 1 : 0);
            const int wanted = (quint8(payload[15]) << 8) | quint8(payload[16]);
            // The server has five bytes to give and cuts them to the request: 3 wanted gives
            // "ABC", 5 or more gives all of them.
            body += be32Bytes(offset) + QByteArray("ABCDE").left(wanted);
            break;
        }
        case 4:
            body += hexBytes("00000021 00000000");
            break;
        case 5:
            body += hexBytes("0102030405060708090A0B");
            break;
        case 16:
            body += hexBytes("00000031 00000040");
            break;
        case 17: {
            // A SENDFILE payload has 12 bytes before its data: number, descriptor and offset. The
            // answer names the next offset, so 3 bytes sent at 512 give 515; WrongOffset repeats
            // 512 and BackOffset gives 511.
            const quint32 offset = be32(payload, 8);
            body += be32Bytes(kind == Kind::WrongOffset  ? offset
                              : kind == Kind::BackOffset ? offset - 1
                                                         : offset + quint32(payload.size() - 12));
            break;
        }
        default:
            break;
        }
    }
    // A response repeats the request's header but puts the two-byte result code between the
    // command (byte 6) and the terminal type (byte 7). That makes its header 16 bytes long instead
    // of 14.
    QByteArray frame = request.left(7);
    frame.append(char(code >> 8)).append(char(code));
    frame.append(request[7]);
    frame.append(be32Bytes(be32(request, 8) + (kind == Kind::WrongTerminal ? 1 : 0)));
    frame.append(char(body.size() >> 8)).append(char(body.size()));
    // Sealing comes last because the CRC covers the header, the length and the body. Any change
    // made before this line still yields a frame with a valid CRC.
    frame = sealFrame(frame + body);
    // The damage is done after sealing, so the frame has the right length and content and fails on
    // its CRC alone.
    if (kind == Kind::BadCrc)
        frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x5A);
    return frame;
}

// Installs the server on the transport. On each successful send the hook looks up the replies for
// that send number and schedules them relative to the current clock; several replies may belong to
// one send. The list is copied into the hook, while the transport is held by reference.
void answerWith(ScriptedTransport& t, const QVector<Reply>& replies)
{
    t.onSend = [&t, replies](const std::vector<std::uint8_t>& frame, int sent) {
        for (const Reply& r : replies) {
            if (r.send != sent)
                continue;
            const std::uint32_t at = t.now + std::uint32_t(r.delay);
            // A read failure has no bytes: the transport is told to fail the read at that time.
            if (r.kind == Kind::ReadFailure) {
                t.failRead(at);
                continue;
            }
            const QByteArray bytes = answer(toBytes(frame), r.kind);
            // The cuts fall at 5 bytes, inside the header, and at 17, one byte past it. The
            // receiver therefore has to wait once without a length to go by and once with a known
            // length but too few bytes.
            if (r.kind == Kind::Pieces) {
                t.deliver(at, toVector(bytes.left(5)));
                t.deliver(at + 100, toVector(bytes.mid(5, 12)));
                t.deliver(at + 200, toVector(bytes.mid(17)));
            } else {
                t.deliver(at, toVector(bytes));
            }
        }
    };
}

// The header values are all distinct and mostly differ byte by byte, so a swapped field or byte
// order shows in the frame compared in outputsAndDumps(). NextCmd() steps the number before use,
// so the first command goes out as 101.
UpdaterCoreConfig testConfig(std::uint8_t retries)
{
    UpdaterCoreConfig c;
    c.IdSistema = 1;
    c.IdJurisdiccion = 0x0203;
    c.IdEmpresa = 0x0405;
    c.TipoTerminal = 6;
    c.IdTerminal = 0x0708090A;
    c.Cmd_Reint = retries;
    c.Cmd_Tout = 5000;
    c.NroSecFrameIni = 100;
    return c;
}

// Calls the operation every 10 ms of the clock until it stops answering 0.
std::int8_t drive(ScriptedTransport& t, const std::function<std::int8_t()>& operation, int maxCalls = 20000)
{
    // The clock moves only after a call that answers 0, so t.now is left at the moment of the call
    // that gave the result. This is what lets the tests compare exact end times. The call limit
    // stands for 200 seconds of clock; reaching it returns 0, which none of the expected results
    // equals.
    for (int i = 0; i < maxCalls; ++i) {
        const std::int8_t r = operation();
        if (r != CmdUpdater::CMD_RUNNING)
            return r;
        t.now += 10;
    }
    return CmdUpdater::CMD_RUNNING;
}

// One call of a command with fixed arguments; the result code where the command has one.
std::int8_t runCommand(CmdUpdater& cmd, int command, std::uint16_t& code)
{
    // These buffers are static because drive() calls this function again and again for one
    // command, and an output must not point into a call that has returned.
    static const std::uint8_t firma[LEN_FIRMA_FIELD] = {0x44, 0x33, 0x22, 0x11};
    static std::vector<UpdateDescriptor> list;
    static std::uint8_t data[64];
    static std::uint8_t token[LibUpdater::LEN_TOKEN];
    // The in and out values start afresh on every call, so each poll passes the same arguments.
    // SENDFILE is thus always asked to send at 512, the offset its error lines name.
    std::uint8_t flags = 1;
    std::uint32_t stamp = 0, fd = 0, offset = 512;
    std::uint16_t length = 5;
    switch (command) {
    case 1:
        return cmd.CmdCheckUpdate({{1, 2, 0x01060700}}, 1024, flags, list, stamp, code);
    case 3:
        return cmd.CmdGetUpdate(3, 1, 0x00010203, 4096, length, data, code);
    case 4:
        return cmd.CmdUpdateResult(1, 2, 0x01060700, 0, 1, 1024, firma, fd, offset, code);
    case 5:
        // GETTOKEN has no result code, so the caller's code keeps its value; acceptance() leaves
        // out the comparison for this command.
        return cmd.CmdGetToken(4, token);
    case 16:
        return cmd.CmdCheckUploadFile(1, 5, 2, 99, firma, "ab.gz", fd, offset, code);
    case 17:
        return cmd.CmdSendFile(0xABCD, offset, 3, data, code);
    default:
        return cmd.CmdUploadResult(0xABCD, code);
    }
}

// Log entries with data are the frame dumps and are skipped here. The rest come out as
// "level:text", so a line written at another level fails the comparison too.
QStringList textLines(const ScriptedTransport& t)
{
    QStringList out;
    for (const coretest::LogLine& l : t.log)
        if (l.data.empty())
            out << QString("%1:%2").arg(l.level).arg(QString::fromStdString(l.text));
    return out;
}

// The leading 0 is the log level. Tests compare whole lines, so the wording expected here is part
// of what they hold fixed.
QString errorIn(const char* operation, const char* what)
{
    return QString("0:CmdUpdater: **** Error en %1. %2").arg(operation, what);
}

} // namespace

// Each case works on its own transport and updater. A command is opened with one NextCmd() and
// then carried on by calling the same operation with the same arguments while it answers 0; the
// clock moves only between those calls.
class TestCmdUpdater : public QObject
{
    Q_OBJECT

private slots:
    void retries_data();
    void retries();
    void acceptance_data();
    void acceptance();
    void outputsAndDumps();
    void refusedBuild();
    void sequenceNumbers();
    void clockWraps();
    void junkDoesNotHoldTheWait_data();
    void junkDoesNotHoldTheWait();
    void receiveBufferBoundary();
};

void TestCmdUpdater::retries_data()
{
    QTest::addColumn<int>("reint");
    QTest::addColumn<int>("failingSends"); // the first n sends fail
    QTest::addColumn<QVector<Reply>>("replies");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("attempts"); // times of the send attempts
    QTest::addColumn<int>("end");
    QTest::addColumn<QStringList>("lines");

    const auto tout = [](int n) {
        return errorIn("CmdUploadResult", qPrintable(QString("Tout esperando respuesta. Reintentos: %1").arg(n)));
    };
    const auto write = [](int n) {
        return errorIn("CmdUploadResult", qPrintable(QString("Fallo Write. Reintentos: %1").arg(n)));
    };
    const auto read = [](int n) {
        return errorIn("CmdUploadResult", qPrintable(QString("Fallo Read. Reintentos: %1").arg(n)));
    };
    // A timeout is noticed by the call at 5000 ms and the resend leaves on the next call, 10 ms
    // later, so attempts lie 5010 ms apart. A failed send waits the same 5000 ms before its resend
    // and gives the same times.
    const QList<int> six{0, 5010, 10020, 15030, 20040, 25050};
    QVector<Reply> readFailures;
    for (int i = 0; i < 6; ++i)
        readFailures << Reply{i, 100, Kind::ReadFailure};

    // Five retries mean six sends in all. The last leaves at 25050 and its wait runs out at 30050.
    // The number in each line is the count of retries still left before that resend.
    QTest::newRow("no answer, 5 retries: six sends, resent without a pause")
        << 5 << 0 << QVector<Reply>() << -1 << six << 30050
        << (QStringList() << tout(5) << tout(4) << tout(3) << tout(2) << tout(1)
                          << errorIn("CmdUploadResult", "Tout esperando respuesta. Se agotaron los reintentos"));
    QTest::newRow("no answer, no retries: one send")
        << 0 << 0 << QVector<Reply>() << -1 << QList<int>{0} << 5000
        << QStringList{errorIn("CmdUploadResult", "Tout esperando respuesta. Se agotaron los reintentos")};
    // The sixth failure ends the command at 25050, in the same call as the attempt: the pause is
    // only made when a resend will follow.
    QTest::newRow("sends fail, 5 retries: a pause before each resend")
        << 5 << 6 << QVector<Reply>() << -1 << six << 25050
        << (QStringList() << write(5) << write(4) << write(3) << write(2) << write(1)
                          << errorIn("CmdUploadResult", "Fallo Write. Se agotaron los reintentos"));
    QTest::newRow("send fails, no retries: given up at once")
        << 0 << 1 << QVector<Reply>() << -1 << QList<int>{0} << 0
        << QStringList{errorIn("CmdUploadResult", "Fallo Write. Se agotaron los reintentos")};
    // Each read fails 100 ms after its send and the 5000 ms run from there: 0 + 100 + 5000, and
    // the next call at 5110 sends again. The sixth send, at 25550, fails at 25650 and ends the
    // command.
    QTest::newRow("reads fail, 5 retries: the pause counts from the failure")
        << 5 << 0 << readFailures << -1 << QList<int>{0, 5110, 10220, 15330, 20440, 25550} << 25650
        << (QStringList() << read(5) << read(4) << read(3) << read(2) << read(1)
                          << errorIn("CmdUploadResult", "Fallo Read. Se agotaron los reintentos"));
    QTest::newRow("first send fails, second answered")
        << 5 << 1 << QVector<Reply>{{0, 100, Kind::Good}} << 1 << QList<int>{0, 5010} << 5110 << QStringList{write(5)};
    // The reply belongs to send number 1, so nothing answers the first one. The second leaves at
    // 5010 and its answer is taken at 5110.
    QTest::newRow("first answer lost, second taken")
        << 1 << 0 << QVector<Reply>{{1, 100, Kind::Good}} << 1 << QList<int>{0, 5010} << 5110 << QStringList{tout(1)};
}

void TestCmdUpdater::retries()
{
    QFETCH(int, reint);
    QFETCH(int, failingSends);
    QFETCH(QVector<Reply>, replies);
    QFETCH(int, result);
    QFETCH(QList<int>, attempts);
    QFETCH(int, end);
    QFETCH(QStringList, lines);

    ScriptedTransport t;
    // One queued result per attempt that is to fail; the attempts after these succeed.
    for (int i = 0; i < failingSends; ++i)
        t.sendResults.push_back(false);
    answerWith(t, replies);
    const UpdaterCoreConfig config = testConfig(std::uint8_t(reint));
    CmdUpdater cmd(&config, &t);
    cmd.NextCmd();

    // Starts at a value no answer carries, so the final comparison with 0 shows that the command
    // itself resets the code, even when no response ever comes.
    std::uint16_t code = 99;
    QCOMPARE(int(drive(t, [&] { return runCommand(cmd, 18, code); })), result);
    QCOMPARE(int(t.now), end);
    QList<int> times;
    // The transport records failed attempts here as well, unlike the send number handed to the
    // onSend hook, which is why six failing sends still give six times.
    for (const auto& s : t.sends)
        times << int(s.at);
    QCOMPARE(times, attempts);
    // Every attempt is the same frame with the same number, after the input was discarded.
    for (const auto& s : t.sends)
        QCOMPARE(toBytes(s.frame), toBytes(t.sends.front().frame));
    // Byte 14 is the first of the payload, where the sequence number stands: 100 from the
    // configuration plus one NextCmd(). Resends do not step it.
    QCOMPARE(be32(toBytes(t.sends.front().frame), 14), 101u);
    QCOMPARE(t.discards, int(t.sends.size()));
    QStringList errors = textLines(t);
    QCOMPARE(errors, lines);
    QCOMPARE(code, std::uint16_t(0));
}

void TestCmdUpdater::acceptance_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("reint");
    QTest::addColumn<QVector<Reply>>("replies");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("sends");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");

    const QString giveUp = "Tout esperando respuesta. Se agotaron los reintentos";
    const QString header = "Header de respuesta distinto del requerimiento";

    QTest::newRow("an answer in pieces") << 3 << 0 << QVector<Reply>{{0, 100, Kind::Pieces}} << 1 << 1 << 0
                                         << QStringList();
    // With no retries allowed and a single send, the good frame can only be taken if the garbled
    // one was dropped and the same wait went on.
    QTest::newRow("garbled, then good") << 3 << 0 << QVector<Reply>{{0, 100, Kind::BadCrc}, {0, 200, Kind::Good}} << 1
                                        << 1 << 0 << QStringList{errorIn("CmdGetUpdate", "Fallo Buffer2Object")};
    // A dropped response neither ends the command nor triggers a resend: its line is written at
    // 100 ms, and the command then runs into its normal timeout. The same line serves for a wrong
    // number and for a wrong header.
    QTest::newRow("stale number, nothing after")
        << 18 << 0 << QVector<Reply>{{0, 100, Kind::StaleNumber}} << -1 << 1 << 0
        << QStringList{errorIn("CmdUploadResult", qPrintable(header)), errorIn("CmdUploadResult", qPrintable(giveUp))};
    // The first wait ends at 5000 and the resend leaves at 5010; the answer to the first send
    // comes at 5500. It still matches because a resend carries the same sequence number.
    QTest::newRow("late answer to the first send, taken after the resend")
        << 18 << 1 << QVector<Reply>{{0, 5500, Kind::Good}} << 1 << 2 << 0
        << QStringList{errorIn("CmdUploadResult", "Tout esperando respuesta. Reintentos: 1")};
    QTest::newRow("wrong IdTerminal") << 4 << 0 << QVector<Reply>{{0, 100, Kind::WrongTerminal}} << -1 << 1 << 0
                                      << QStringList{errorIn("CmdUpdateResult", qPrintable(header)),
                                                     errorIn("CmdUpdateResult", qPrintable(giveUp))};
    QTest::newRow("GETUPDATE, another offset")
        << 3 << 0 << QVector<Reply>{{0, 100, Kind::WrongOffset}} << -1 << 1 << 0
        << QStringList{errorIn("CmdGetUpdate",
                               "Offset de respuesta disntinto al solicitado. OffsetReq: 4096. OffsetResp: 4097"),
                       errorIn("CmdGetUpdate", qPrintable(giveUp))};
    QTest::newRow("GETUPDATE, another offset, then the right one")
        << 3 << 0 << QVector<Reply>{{0, 100, Kind::WrongOffset}, {0, 200, Kind::Good}} << 1 << 1 << 0
        << QStringList{errorIn("CmdGetUpdate",
                               "Offset de respuesta disntinto al solicitado. OffsetReq: 4096. OffsetResp: 4097")};
    QTest::newRow("SENDFILE, offset not moved")
        << 17 << 0 << QVector<Reply>{{0, 100, Kind::WrongOffset}} << -1 << 1 << 0
        << QStringList{errorIn("CmdSendFile", "Offset proximo igual al enviado. Offset: 512"),
                       errorIn("CmdSendFile", qPrintable(giveUp))};
    QTest::newRow("SENDFILE, offset moved back")
        << 17 << 0 << QVector<Reply>{{0, 100, Kind::BackOffset}} << -1 << 1 << 0
        << QStringList{errorIn("CmdSendFile", "Offset proximo menor al enviado. Offset: 512. OffsetResp: 511"),
                       errorIn("CmdSendFile", qPrintable(giveUp))};
    // A server code is a final answer: with five retries available the command still ends after
    // one send, returns -3 and hands the code to the caller. CHECKUPLOADFILE does the same but
    // logs it at level 5 instead of as an error.
    QTest::newRow("server code on GETUPDATE")
        << 3 << 5 << QVector<Reply>{{0, 100, Kind::Code7}} << -3 << 1 << 7
        << QStringList{errorIn("CmdGetUpdate", "Servidor indica codigo de error: 7")};
    QTest::newRow("server code on UPLOADRESULT")
        << 18 << 5 << QVector<Reply>{{0, 100, Kind::Code7}} << -3 << 1 << 7
        << QStringList{errorIn("CmdUploadResult", "Servidor indica codigo de error: 7")};
    QTest::newRow("server code on CHECKUPLOADFILE, noted at level 5")
        << 16 << 5 << QVector<Reply>{{0, 100, Kind::Code7}} << -3 << 1 << 7
        << QStringList{"5:CmdUpdater: Servidor indica codigo: 7"};
    QTest::newRow("UPLOADRESULT code 0") << 18 << 5 << QVector<Reply>{{0, 100, Kind::Good}} << 1 << 1 << 0
                                         << QStringList();
    QTest::newRow("GETTOKEN taken") << 5 << 0 << QVector<Reply>{{0, 100, Kind::Good}} << 1 << 1 << 0 << QStringList();
    // The answer holds only the sequence number, so there is no token to decode and the result is
    // -2. The 0 in the code column is not compared for this command.
    QTest::newRow("GETTOKEN with a code has no token") << 5 << 0 << QVector<Reply>{{0, 100, Kind::Code7}} << -2 << 1
                                                       << 0 << QStringList{errorIn("CmdGetToken", "Fallo getToken")};
}

void TestCmdUpdater::acceptance()
{
    QFETCH(int, command);
    QFETCH(int, reint);
    QFETCH(QVector<Reply>, replies);
    QFETCH(int, result);
    QFETCH(int, sends);
    QFETCH(int, code);
    QFETCH(QStringList, lines);

    ScriptedTransport t;
    answerWith(t, replies);
    const UpdaterCoreConfig config = testConfig(std::uint8_t(reint));
    CmdUpdater cmd(&config, &t);
    cmd.NextCmd();
    std::uint16_t resultCode = 99;
    QCOMPARE(int(drive(t, [&] { return runCommand(cmd, command, resultCode); })), result);
    QCOMPARE(int(t.sends.size()), sends);
    if (command != 5)
        QCOMPARE(int(resultCode), code);
    QCOMPARE(textLines(t), lines);
}

void TestCmdUpdater::outputsAndDumps()
{
    ScriptedTransport t;
    // One good answer for each of the seven commands below, in order. With no retries configured,
    // a command that sent twice would shift the later replies; the numbers run from 101 to 107.
    answerWith(t, {{0, 50, Kind::Good},
                   {1, 50, Kind::Good},
                   {2, 50, Kind::Good},
                   {3, 50, Kind::Good},
                   {4, 50, Kind::Good},
                   {5, 50, Kind::Good},
                   {6, 50, Kind::Good}});
    const UpdaterCoreConfig config = testConfig(0);
    CmdUpdater cmd(&config, &t);
    std::uint16_t code = 99;

    // CHECKUPDATE: the exact request of the configured header, the list of the answer.
    std::vector<UpdateDescriptor> list{UpdateDescriptor()};
    std::uint32_t stamp = 1;
    std::uint8_t flags = 3;
    cmd.NextCmd();
    QCOMPARE(
        int(drive(
            t,
            [&] {
                return cmd.CmdCheckUpdate({{3, 1, 0x00010203}, {1, 2, 0x01060700}}, 1024, flags, list, stamp, code);
            })),
        1);
    // On the wire a key is the two-byte type, the one-byte device and the version, 7 bytes.
    // Number, flags and fragment size take another 7, so two keys make 21, the 0015 of the length
    // field.
    const QByteArray checkRequest = sealFrame(hexBytes("01 08 0203 0405 01 06 0708090A 0015"
                                                       "00000065 03 0400 0001 03 00010203 0002 01 01060700"));
    QCOMPARE(toBytes(t.sends.back().frame), checkRequest);
    QCOMPARE(stamp, 0x5F000000u);
    QCOMPARE(flags, std::uint8_t(1));
    QCOMPARE(int(list.size()), 1);
    QCOMPARE(list[0].IdTipoUpd, std::uint16_t(2));
    QCOMPARE(list[0].IdDisp, std::uint8_t(1));
    QCOMPARE(list[0].Version, 0x01060700u);
    QCOMPARE(list[0].Formato, std::uint16_t(1));
    QCOMPARE(list[0].LenFile, 0x400u);
    // The answer carries a 4-byte signature; the rest of the 32-byte field must come back as
    // zeros.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(list[0].Firma), 32), hexBytes("11223344") + QByteArray(28, '\0'));
    QCOMPARE(code, std::uint16_t(0));

    // GETUPDATE: no more than the bytes wanted.
    std::uint8_t data[8] = {};
    // Length is both the number of bytes wanted and the number received. The buffer is zeroed
    // beforehand, so reading it as a C string gives "ABC" only if the fourth byte was left alone.
    std::uint16_t length = 3;
    cmd.NextCmd();
    QCOMPARE(int(drive(t, [&] { return cmd.CmdGetUpdate(3, 1, 0x00010203, 4096, length, data, code); })), 1);
    QCOMPARE(length, std::uint16_t(3));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(data)), QByteArray("ABC"));

    std::uint32_t fd = 0, offset = 0;
    const std::uint8_t firma[LEN_FIRMA_FIELD] = {0x44, 0x33, 0x22, 0x11, 0x99};
    cmd.NextCmd();
    QCOMPARE(int(drive(t, [&] { return cmd.CmdUpdateResult(1, 2, 0x01060700, 37, 1, 1024, firma, fd, offset, code); })),
             1);
    // Bytes 14 to 38 are the whole payload. The number is 103 (0x67), the result 37 is 0x25, and
    // only four signature bytes are sent: the fifth, 0x99, must not appear.
    QCOMPARE(toBytes(t.sends.back().frame).mid(14, 25),
             hexBytes("00000067 0002 01 01060700 00000025 0001 00000400 44332211"));
    QCOMPARE(fd, 0x21u);

    std::uint8_t token[LibUpdater::LEN_TOKEN] = {};
    cmd.NextCmd();
    QCOMPARE(int(drive(t, [&] { return cmd.CmdGetToken(4, token); })), 1);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(token), 11), hexBytes("0102030405060708090A0B"));

    cmd.NextCmd();
    QCOMPARE(int(drive(t, [&] { return cmd.CmdCheckUploadFile(1, 5, 2, 99, firma, "ab.gz", fd, offset, code); })), 1);
    QCOMPARE(fd, 0x31u);
    QCOMPARE(offset, 0x40u);

    // The offset is in and out: it goes in as the position of the data and comes back as the next
    // one to send, 512 + 3.
    offset = 512;
    cmd.NextCmd();
    QCOMPARE(int(drive(t, [&] { return cmd.CmdSendFile(0xABCD, offset, 3, data, code); })), 1);
    QCOMPARE(offset, 515u);

    cmd.NextCmd();
    QCOMPARE(int(drive(t, [&] { return cmd.CmdUploadResult(0xABCD, code); })), 1);

    // Level-5 dumps of five commands: TX with the frame sent, RX with the frame received.
    QStringList dumps;
    for (const coretest::LogLine& l : t.log) {
        if (l.data.empty())
            continue;
        QCOMPARE(int(l.level), 5);
        dumps << QString::fromStdString(l.text);
    }
    // GETUPDATE and SENDFILE, the two that carry file data, leave no dump. The sizes are whole
    // frames: 14 + 21 + 4 gives the 39 of CHECKUPDATE, and a bare response is 16 + 4 + 4 = 24.
    QCOMPARE(
        dumps,
        QStringList({"CmdUpdater: TX [CHECKUPDATE]. Data (39): ", "CmdUpdater: RX [CHECKUPDATE]. Data (46): ",
                     "CmdUpdater: TX [UPDATERESULT]. Data (43): ", "CmdUpdater: RX [UPDATERESULT]. Data (32): ",
                     "CmdUpdater: TX [GETTOKEN]. Data (23): ", "CmdUpdater: RX [GETTOKEN]. Data (35): ",
                     "CmdUpdater: TX [CHECKUPLOADFILE]. Data (40): ", "CmdUpdater: RX [CHECKUPLOADFILE]. Data (32): ",
                     "CmdUpdater: TX [UPLOADRESULT]. Data (26): ", "CmdUpdater: RX [UPLOADRESULT]. Data (24): "}));
    QCOMPARE(toBytes(t.log.front().data), checkRequest);
    QCOMPARE(textLines(t), QStringList());
}

void TestCmdUpdater::refusedBuild()
{
    ScriptedTransport t;
    const UpdaterCoreConfig config = testConfig(5);
    CmdUpdater cmd(&config, &t);
    std::uint16_t code = 99;

    // 9,359 keys make a payload of 65,520 bytes and a frame of 65,538: no 16-bit frame holds it.
    const std::vector<IdUpdate> keys(9359);
    std::vector<UpdateDescriptor> list;
    std::uint8_t flags = 1;
    std::uint32_t stamp = 0;
    cmd.NextCmd();
    // The refusal comes from the very first call and nothing is sent, although five retries are
    // configured: a frame that cannot be built is not tried again.
    QCOMPARE(int(cmd.CmdCheckUpdate(keys, 1024, flags, list, stamp, code)), -2);
    QVERIFY(t.sends.empty());
    QCOMPARE(code, std::uint16_t(0));
    QCOMPARE(textLines(t), QStringList{errorIn("CmdCheckUpdate", "Fallo Object2Buffer")});

    // The next command builds again.
    cmd.NextCmd();
    // One key fewer gives 65,513 + 18 = 65,531 bytes, which fits. The 0 means the command is
    // running: the frame has left and the answer is awaited.
    QCOMPARE(int(cmd.CmdCheckUpdate(std::vector<IdUpdate>(9358), 1024, flags, list, stamp, code)), 0);
    QCOMPARE(int(t.sends.size()), 1);
    QCOMPARE(int(t.sends[0].frame.size()), 65531);
}

void TestCmdUpdater::sequenceNumbers()
{
    ScriptedTransport t;
    UpdaterCoreConfig config = testConfig(0);
    config.NroSecFrameIni = 0xFFFFFFFE;
    CmdUpdater cmd(&config, &t);
    std::uint16_t code = 0;
    // From 0xFFFFFFFE the number steps to 0xFFFFFFFF and then to 1: 0 is skipped when it wraps.
    for (quint32 expected : {0xFFFFFFFFu, 1u, 2u}) {
        cmd.NextCmd();
        QCOMPARE(cmd.getNroSecFrame(), expected);
        // One call is enough to send the frame. The command is left unanswered, and the next
        // NextCmd() drops it and starts the following one.
        runCommand(cmd, 18, code);
        QCOMPARE(be32(toBytes(t.sends.back().frame), 14), expected);
    }
}

void TestCmdUpdater::clockWraps()
{
    // A send just before the 32-bit clock wraps still times out 5,000 ms later.
    ScriptedTransport t;
    t.now = 0xFFFFFF00u;
    const UpdaterCoreConfig config = testConfig(0);
    CmdUpdater cmd(&config, &t);
    cmd.NextCmd();
    std::uint16_t code = 0;
    QCOMPARE(int(drive(t, [&] { return runCommand(cmd, 18, code); })), -1);
    // The sum wraps to 4744, below the starting value. Only the 32-bit difference gives the 5000
    // ms that passed; comparing the clock with a stored deadline would go wrong here.
    QCOMPARE(t.now, 0xFFFFFF00u + 5000u);
    QVERIFY(cmd.IsTimeoutMs(0xFFFFFF00u, 5000));
    QVERIFY(!cmd.IsTimeoutMs(0xFFFFFF00u, 5001));
    t.now = 3000;
    // At 3000 ms the clock stands at 3 seconds, and 3 - 0xFFFFFFFF is 4 in 32-bit arithmetic. Four
    // seconds are therefore over and five are not; the limit itself counts as reached.
    QVERIFY(cmd.IsTimeoutSeconds(0xFFFFFFFFu, 4));
    QVERIFY(!cmd.IsTimeoutSeconds(0xFFFFFFFFu, 5));
}

void TestCmdUpdater::junkDoesNotHoldTheWait_data()
{
    QTest::addColumn<QByteArray>("chunk"); // what every read gives, for ever
    QTest::addColumn<QString>("line");     // the line each drop writes

    // All bytes set means a length field of 0xFFFF, far beyond the receive buffer, so the input is
    // dropped without waiting for the rest.
    QTest::newRow("a length no buffer holds")
        << QByteArray(64, char(0xFF)) << "Respuesta mayor que el buffer de recepcion. Bytes: 64";
    // A length field of 0 makes these 20 bytes a complete frame, so it goes to the parser, which
    // refuses it.
    QTest::newRow("frames that never check out") << QByteArray(20, '\0') << "Fallo Buffer2Object";
    // The header is well formed and announces 0x07F0 = 2032 payload bytes. With 16 of header and 4
    // of CRC that makes 2052, more than the 2048 of the buffer, so 16 bytes are enough to drop it.
    QTest::newRow("a header that grows towards a long frame")
        << hexBytes("01 08 0203 0405 12 0000 06 0708090A 07F0")
        << "Respuesta mayor que el buffer de recepcion. Bytes: 16";
}

void TestCmdUpdater::junkDoesNotHoldTheWait()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QString, line);

    ScriptedTransport t;
    t.stream = [chunk] { return toVector(chunk); };
    const UpdaterCoreConfig config = testConfig(1);
    CmdUpdater cmd(&config, &t);
    cmd.NextCmd();
    std::uint16_t code = 0;
    QCOMPARE(int(drive(t, [&] { return runCommand(cmd, 18, code); })), -1);
    QCOMPARE(int(t.sends.size()), 2);
    // The same times as with a silent server: timeout at 5000, resend at 5010, end at 10010. If a
    // drop restarted the wait, bytes arriving on every read would keep the command running.
    QCOMPARE(int(t.now), 5010 + 5000);
    const QStringList lines = textLines(t);
    QVERIFY(lines.contains(errorIn("CmdUploadResult", qPrintable(line))));
    QCOMPARE(lines.last(), errorIn("CmdUploadResult", "Tout esperando respuesta. Se agotaron los reintentos"));
}

void TestCmdUpdater::receiveBufferBoundary()
{
    // A response of exactly 2,048 bytes fits the receive buffer; one byte more is dropped as it comes.
    for (int extra : {0, 1}) {
        ScriptedTransport t;
        const UpdaterCoreConfig config = testConfig(0);
        CmdUpdater cmd(&config, &t);
        t.onSend = [&t, extra](const std::vector<std::uint8_t>& frame, int) {
            const QByteArray request = toBytes(frame);
            // The 28 bytes are 16 of header, 4 of number, 4 of offset and 4 of CRC, which leaves
            // 2020 for data in a frame of 2048.
            const int dataBytes = 2048 - 28 + extra;
            // Number and offset are copied from the request, so that the frame passes every other
            // check and only its size decides.
            QByteArray body = request.mid(14, 4) + request.mid(14 + 11, 4) + QByteArray(dataBytes, 'd');
            QByteArray head = request.left(7) + hexBytes("0000") + request.mid(7, 5);
            head.append(char(body.size() >> 8)).append(char(body.size()));
            const QByteArray response = sealFrame(head + body);
            // The position also serves as the delay: slices arrive 10, 510, 1010, 1510 and 2010 ms
            // after the send, well inside the 5000 ms wait.
            for (int at = 0; at < response.size(); at += 500)
                t.deliver(t.now + 10 + std::uint32_t(at), toVector(response.mid(at, 500)));
        };
        std::vector<std::uint8_t> data(4096);
        std::uint16_t length = 4096;
        std::uint16_t code = 0;
        cmd.NextCmd();
        const int result = drive(t, [&] { return cmd.CmdGetUpdate(3, 1, 1, 0, length, data.data(), code); });
        if (extra == 0) {
            QCOMPARE(result, 1);
            QCOMPARE(int(length), 2020);
        } else {
            QCOMPARE(result, -1);
            // The first slice of 500 bytes already holds the length field. A frame of 2049 is
            // refused at that point and not when the buffer is full, hence "Bytes: 500".
            QVERIFY(textLines(t).contains(
                errorIn("CmdGetUpdate", "Respuesta mayor que el buffer de recepcion. Bytes: 500")));
        }
    }
}

QTEST_GUILESS_MAIN(TestCmdUpdater)
#include "tst_CmdUpdater.moc"
