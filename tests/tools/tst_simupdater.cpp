// The simulated update server seen from plain clients: golden frames in
// datagrams and through the update web service, the catalogue, result and
// upload bookkeeping, every fault switch, unreadable requests and the web
// service's request checks.

#include "installation_settings.h"
#include "support/FrameCrc.h"
#include "support/RawHttp.h"
#include "support/SimUpdater.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

using KiroTest::SimUpdater;

namespace
{

// The hosts come from the installation's settings instead of literals, so requests go to whatever
// update hosts the build is configured with.
const QString kHost1 = QString::fromLatin1(InstallationSettings::updateHost1);
const QString kHost2 = QString::fromLatin1(InstallationSettings::updateHost2);
// Has to equal SimUpdater::Options::udpPort, which initTestCase() leaves at its default of 19000.
const quint16 kUdpPort = 19000;
// The frame follows this prefix as lower-case hex in the URL path. Upper-case digits, an odd
// number of digits or nothing at all after it are answered with 400.
const char* const kWsPrefix = "/virtualPos/rest/updateAPP/";

// The catalogue: a firmware of the first reader generation with an older
// version beside it, an installer, and a firmware of the second generation.
const QByteArray kFirmware = "firmware-0105";    // 03_0001_00000105, 13 bytes
// Shares device and type with kFirmware, so a client at version 0x100 has two newer candidates;
// the expected replies name only the newest, 0x105.
const QByteArray kOlder = "old";                 // 03_0001_00000104
// The content lengths are written by hand into the list replies: these 15 bytes are the 0000000f
// there, so changing the text means changing those frames too.
const QByteArray kInstaller = "installer-1.6.7"; // 01_0002_01060700, 15 bytes
// Version 0x200 is one above the 0x1ff that kListAll reports for device 4, the smallest step that
// still counts as newer.
const QByteArray kGen4 = "gen4";                 // 04_0001_00000200, 4 bytes

// Every frame below is the test terminal's: IdSistema 0x81, version 8,
// IdJurisdiccion 0x8002, IdEmpresa 0x9003, TipoTerminal 0xA4, IdTerminal
// 0xC0000005. Requests: header, command, TipoTerminal, IdTerminal, N, payload;
// replies: header, command, result code, TipoTerminal, IdTerminal, N, payload.
// The CRC is appended by golden(). {A}, {C}, {D} stand for the Firma of the
// firmware, the installer and the second-generation firmware ({A~}: inverted).

// CHECKUPDATE: all three modules in one batch, replies of at most 43 bytes (two entries).
const char* const kListAll = "81 08 8002 9003 01 a4 c0000005 001c  00000001 01 002b"
                             "  0001 03 00000100  0002 01 01060600  0001 04 000001ff";
// Payload arithmetic: 4 bytes NroSecFrame, 4 TimeStamp and 1 flags make 9, and an entry takes 17
// (type 2, device 1, version 4, Formato 2, LenFile 4, Firma 4). Two entries give 9 + 34 = 43 =
// 0x2b, just the LenFrag asked for. Flags 03 are bit 0 for the first part and bit 1 for more to
// come.
const char* const kListAllReply = "81 08 8002 9003 01 0000 a4 c0000005 002b  00000001 66554433 03"
                                  "  0001 03 00000105 0002 0000000d {A}  0002 01 01060700 0002 0000000f {C}";
// Carries no module keys (payload 4 + 1 + 2 = 7 bytes) and flags 00: it asks for the next part of
// the list that kListAll opened, so it only makes sense after that request.
const char* const kListRest = "81 08 8002 9003 01 a4 c0000005 0007  00000002 00 002b";
// The one entry left over, 9 + 17 = 26 = 0x1a bytes. Flags 00 say that it is neither the first
// part nor followed by another.
const char* const kListRestReply = "81 08 8002 9003 01 0000 a4 c0000005 001a  00000002 66554433 00"
                                   "  0001 04 00000200 0002 00000004 {D}";
// CHECKUPDATE: the modules in two batches of the client, LenFrag 1024.
const char* const kBatch1 = "81 08 8002 9003 01 a4 c0000005 000e  00000001 03 0400  0001 03 00000100";
// The request's flags 03 announce a second batch, yet bit 1 is clear here: it speaks only of
// entries still owed for the modules sent so far.
const char* const kBatch1Reply = "81 08 8002 9003 01 0000 a4 c0000005 001a  00000001 66554433 01"
                                 "  0001 03 00000105 0002 0000000d {A}";
// Flags 00 mark the last batch; it has keys, which is what sets it apart from a request for the
// rest of a list. Two keys make 7 + 14 = 21 = 0x15 bytes.
const char* const kBatch2 = "81 08 8002 9003 01 a4 c0000005 0015  00000002 00 0400  0002 01 01060600  0001 04 000001ff";
// Both remaining modules fit in one reply of 43 bytes, far below the 1024 allowed.
const char* const kBatch2Reply = "81 08 8002 9003 01 0000 a4 c0000005 002b  00000002 66554433 00"
                                 "  0002 01 01060700 0002 0000000f {C}  0001 04 00000200 0002 00000004 {D}";
// CHECKUPDATE: a module already at the newest version and one the catalogue does not know.
const char* const kCurrent =
    "81 08 8002 9003 01 a4 c0000005 0015  00000001 01 0400  0001 03 00000105  0001 09 00000000";
// Neither module yields an entry, so the payload is the bare 9 bytes. It is still a success reply,
// with only the first-part bit set.
const char* const kCurrentReply = "81 08 8002 9003 01 0000 a4 c0000005 0009  00000001 66554433 01";
// CHECKUPDATE: one entry per reply (LenFrag 26).
const char* const kOne1 = "81 08 8002 9003 01 a4 c0000005 001c  00000001 01 001a"
                          "  0001 03 00000100  0002 01 01060600  0001 04 000001ff";
// 26 bytes hold the 9 fixed ones and a single entry of 17, so two of the three entries stay behind
// and bit 1 is set.
const char* const kOne1Reply = "81 08 8002 9003 01 0000 a4 c0000005 001a  00000001 66554433 03"
                               "  0001 03 00000105 0002 0000000d {A}";
// The continuations kOne2 to kOne4 differ only in NroSecFrame. That number makes them new
// requests; the same frame sent again would count as a resend and not move the list on.
const char* const kOne2 = "81 08 8002 9003 01 a4 c0000005 0007  00000002 00 001a";
// Flags 02: a middle part, not the first and with one more to follow.
const char* const kOne2Reply = "81 08 8002 9003 01 0000 a4 c0000005 001a  00000002 66554433 02"
                               "  0002 01 01060700 0002 0000000f {C}";
const char* const kOne3 = "81 08 8002 9003 01 a4 c0000005 0007  00000003 00 001a";
// The third and last entry clears bit 1, so the plain exchange ends here.
const char* const kOne3Reply = "81 08 8002 9003 01 0000 a4 c0000005 001a  00000003 66554433 00"
                               "  0001 04 00000200 0002 00000004 {D}";
// Used only with the list_restart fault, where starting over costs one extra request.
const char* const kOne4 = "81 08 8002 9003 01 a4 c0000005 0007  00000004 00 001a";
// The same entry as in kOne3Reply under NroSecFrame 4, because the restarted list reaches its end
// one request later.
const char* const kOne4Reply = "81 08 8002 9003 01 0000 a4 c0000005 001a  00000004 66554433 00"
                               "  0001 04 00000200 0002 00000004 {D}";

// GETUPDATE of the firmware, five bytes at a time.
const char* const kGet0 = "81 08 8002 9003 03 a4 c0000005 0011  0000000a 0001 03 00000105 00000000 0005";
// The reply repeats the offset and carries "firmw": 4 + 4 + 5 = 13 = 0x0d payload bytes. The data
// starts at payload byte 8, which the corruption cases count on.
const char* const kGet0Reply = "81 08 8002 9003 03 0000 a4 c0000005 000d  0000000a 00000000 6669726d77";
const char* const kGet5 = "81 08 8002 9003 03 a4 c0000005 0011  0000000b 0001 03 00000105 00000005 0005";
// The next five bytes, "are-0".
const char* const kGet5Reply = "81 08 8002 9003 03 0000 a4 c0000005 000d  0000000b 00000005 6172652d30";
const char* const kGet10 = "81 08 8002 9003 03 a4 c0000005 0011  0000000c 0001 03 00000105 0000000a 0005";
// Only "105" is left after offset 10, so the fragment is three bytes long and the payload 11 =
// 0x0b.
const char* const kGet10Reply = "81 08 8002 9003 03 0000 a4 c0000005 000b  0000000c 0000000a 313035";
const char* const kGet13 = "81 08 8002 9003 03 a4 c0000005 0011  0000000d 0001 03 00000105 0000000d 0005";
// Offset 13 equals the file's length: this is a success without data, not an error.
const char* const kGet13Reply = "81 08 8002 9003 03 0000 a4 c0000005 0008  0000000d 0000000d";
const char* const kGet14 = "81 08 8002 9003 03 a4 c0000005 0011  0000000e 0001 03 00000105 0000000e 0005";
// One byte further is past the end and gets result code 3. Replies with a nonzero code carry only
// the NroSecFrame, hence the length of 4.
const char* const kGet14Reply = "81 08 8002 9003 03 0003 a4 c0000005 0004  0000000e";
const char* const kGetUnknown = "81 08 8002 9003 03 a4 c0000005 0011  0000000f 0001 03 00000999 00000000 0005";
// Version 0x999 is not in the catalogue, which gives result code 4.
const char* const kGetUnknownReply = "81 08 8002 9003 03 0004 a4 c0000005 0004  0000000f";

// UPDATERESULT without a result file, and one with a 4-byte result file "RSLT".
const char* const kResult = "81 08 8002 9003 04 a4 c0000005 0019"
                            "  00000020 0001 03 00000105 00000000 0000 00000000 00000000";
// Descriptor and offset are both 0, since the report announced no result file to upload.
const char* const kResultReply = "81 08 8002 9003 04 0000 a4 c0000005 000c  00000020 00000000 00000000";
const char* const kResultFile = "81 08 8002 9003 04 a4 c0000005 0019"
                                "  00000021 0002 01 01060700 00000021 0001 00000004 {RSLT}";
// A report with a file length of 4 is granted descriptor 1, the first one handed out after a
// scenario load, and is to be sent from offset 0.
const char* const kResultFileReply = "81 08 8002 9003 04 0000 a4 c0000005 000c  00000021 00000001 00000000";
// Four bytes "RSLT" for descriptor 1 at offset 0: 4 + 4 + 4 + 4 = 16 = 0x10.
const char* const kSendResult = "81 08 8002 9003 11 a4 c0000005 0010  00000022 00000001 00000000 52534c54";
// A SENDFILE reply gives the offset to go on from, here 4, and not the descriptor. That lets
// resultsAndUploadsAreRecorded() use it again for descriptor 2.
const char* const kSendResultReply = "81 08 8002 9003 11 0000 a4 c0000005 0008  00000022 00000004";
const char* const kCloseResult = "81 08 8002 9003 12 a4 c0000005 0008  00000023 00000001";
const char* const kCloseResultReply = "81 08 8002 9003 12 0000 a4 c0000005 0004  00000023";

// An upload of "abcdef" as "log.gz" (IdTipoFile 7, IdDisp 1), in two fragments.
const char* const kCheckUpload = "81 08 8002 9003 10 a4 c0000005 0017"
                                 "  00000030 0007 01 0000 00000006 {abcdef} 6c6f672e677a";
// Granted as descriptor 1, starting from offset 0.
const char* const kCheckUploadReply = "81 08 8002 9003 10 0000 a4 c0000005 000c  00000030 00000001 00000000";
// The same request when its kind is refused by the scenario: result code 2 and no descriptor.
const char* const kCheckUploadRefused = "81 08 8002 9003 10 0002 a4 c0000005 0004  00000030";
// Differs from kCheckUpload in NroSecFrame alone, so it is a new question about the same file and
// not a resend.
const char* const kCheckUploadAgain = "81 08 8002 9003 10 a4 c0000005 0017"
                                      "  00000034 0007 01 0000 00000006 {abcdef} 6c6f672e677a";
// Descriptor 1 again, now with offset 3: the three bytes of kSend1 are kept and the client goes on
// behind them.
const char* const kCheckUploadAgainReply = "81 08 8002 9003 10 0000 a4 c0000005 000c  00000034 00000001 00000003";
const char* const kSend1 = "81 08 8002 9003 11 a4 c0000005 000f  00000031 00000001 00000000 616263";
const char* const kSend1Reply = "81 08 8002 9003 11 0000 a4 c0000005 0008  00000031 00000003";
const char* const kSend2 = "81 08 8002 9003 11 a4 c0000005 000f  00000032 00000001 00000003 646566";
const char* const kSend2Reply = "81 08 8002 9003 11 0000 a4 c0000005 0008  00000032 00000006";
// The last byte is 58 in place of 66, so the length is right but the content no longer matches the
// Firma announced in kCheckUpload.
const char* const kSend2Wrong = "81 08 8002 9003 11 a4 c0000005 000f  00000032 00000001 00000003 646558";
// Offset 4 while nothing has been taken yet would leave a gap, which is refused with result code
// 3.
const char* const kSendPastEnd = "81 08 8002 9003 11 a4 c0000005 000f  00000032 00000001 00000004 646566";
const char* const kSendPastEndReply = "81 08 8002 9003 11 0003 a4 c0000005 0004  00000032";
const char* const kClose = "81 08 8002 9003 12 a4 c0000005 0008  00000033 00000001";
const char* const kCloseReply = "81 08 8002 9003 12 0000 a4 c0000005 0004  00000033";
// Result code 5: the signature is only judged when the upload is closed, after every fragment was
// accepted.
const char* const kCloseRejected = "81 08 8002 9003 12 0005 a4 c0000005 0004  00000033";
// Descriptor 7 was not granted by any exchange here and gives result code 6.
const char* const kCloseUnknown = "81 08 8002 9003 12 a4 c0000005 0008  00000033 00000007";
const char* const kCloseUnknownReply = "81 08 8002 9003 12 0006 a4 c0000005 0004  00000033";

// GETTOKEN of cycle 2.
const char* const kToken = "81 08 8002 9003 05 a4 c0000005 0005  00000040 02";
// Eleven token bytes, a0 to aa, behind the NroSecFrame: 4 + 11 = 15 = 0x0f.
const char* const kTokenReply = "81 08 8002 9003 05 0000 a4 c0000005 000f  00000040 a0a1a2a3a4a5a6a7a8a9aa";

// Lower case without separators, the form shared by the frame literals and the hex fields of the
// server's state.
QByteArray hexOf(const QByteArray& bytes)
{
    return bytes.toHex();
}

// The complement of each byte, which is what the wrong_firma fault makes of a Firma when no xor is
// given.
QByteArray inverted(const QByteArray& bytes)
{
    QByteArray out = bytes;
    for (char& c : out)
        c = static_cast<char>(~c);
    return out;
}

// A literal frame with its Firma placeholders filled in, sealed with its CRC.
QByteArray golden(const char* text)
{
    QByteArray t(text);
    // The signatures are computed from the catalogue constants, so those can change without
    // touching these fields. Replacing {A} cannot damage {A~}, since the closing brace is part of
    // the searched text.
    const QList<QPair<QByteArray, QByteArray>> firmas{
        {"{A}", SimUpdater::firma(kFirmware)}, {"{C}", SimUpdater::firma(kInstaller)},
        {"{D}", SimUpdater::firma(kGen4)},     {"{A~}", inverted(SimUpdater::firma(kFirmware))},
        {"{RSLT}", SimUpdater::firma("RSLT")}, {"{abcdef}", SimUpdater::firma("abcdef")},
    };
    for (const auto& f : firmas)
        t.replace(f.first, hexOf(f.second));
    // Sealed last, because the CRC has to cover the signatures that were just filled in.
    return KiroTest::sealFrame(KiroTest::hexBytes(t.constData()));
}

// Flips the masked bits of one byte in a copy; the caller's frame stays intact. A mask of 0xFF
// turns 66 into 99. The CRC is not renewed, so the frame is spoiled unless it is sealed again. The
// index must lie inside the frame.
QByteArray withByte(QByteArray bytes, int index, quint8 mask)
{
    bytes[index] = static_cast<char>(static_cast<quint8>(bytes[index]) ^ mask);
    return bytes;
}

// Text that does not parse gives an empty object.
QJsonObject json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// Both values are written into the golden replies: the time stamp as 66554433 and the format as
// 0002 in catalogue entries. A scenario without them would not match those frames.
QJsonObject baseScenario()
{
    return QJsonObject{{"timestamp", 0x66554433}, {"formato", 2}};
}

// An update web-service request exactly as the relay sends it.
QByteArray wsRequest(const QByteArray& frame, const QString& host = kHost1)
{
    return KiroTest::webServiceRequest(kWsPrefix, frame, host.toLatin1());
}

// One request and the reply frames the client should get for it (none: no reply).
struct Step
{
    QByteArray request;
    // Compared in order and in number: a reply cut into two datagrams needs two elements here.
    QList<QByteArray> replies;
};
using Steps = QList<Step>;

// Without a reply the step expects silence, which is not the same as expecting an empty frame.
Step step(const char* request, const char* reply = nullptr)
{
    return Step{golden(request), reply ? QList<QByteArray>{golden(reply)} : QList<QByteArray>{}};
}

// For replies that are not a sealed literal, such as spoiled or split ones; they are taken as they
// are.
Step step(const char* request, const QList<QByteArray>& replies)
{
    return Step{golden(request), replies};
}

// One row for each transport, for the cases that run alike over both.
void transportRows()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("udp") << "udp";
    QTest::newRow("http") << "http";
}

} // namespace

// Lets Steps be stored in a QVariant, as addColumn and QFETCH do. It stands outside the namespaces
// because the macro specializes a Qt template.
Q_DECLARE_METATYPE(Steps)

class TstSimUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void exchanges_data();
    void exchanges();
    void resultsAndUploadsAreRecorded();
    void catalogueFollowsItsFolder();
    void requestLogShowsDecodedRequestsInOrder();

    void faultSwitches_data();
    void faultSwitches();
    void lateReplyAndResendBothAnswered_data();
    void lateReplyAndResendBothAnswered();
    void webServiceRequestsInFlightAndHeld();
    void replyFromAnotherPort();
    void refusal_data();
    void refusal();
    void webServiceFaults_data();
    void webServiceFaults();
    void faultParametersCheckedWhenSet_data();
    void faultParametersCheckedWhenSet();
    void datagramsServedAfterAnUnforeseenError();

    void unreadableRequestsGetNoReply_data();
    void unreadableRequestsGetNoReply();
    void webServiceChecksRequestForm_data();
    void webServiceChecksRequestForm();

private:
    // Sends one request and gives every reply frame that came back for it:
    // datagrams that arrived by the time the server has recorded the request,
    // or the frame of a web-service reply.
    QList<QByteArray> send(const QString& transport, const QByteArray& frame, const QString& host = kHost1,
                           int httpTimeoutMs = 5000);
    void runSteps(const QString& transport, const Steps& steps);
    QList<QByteArray> pendingDatagrams(quint16* fromPort = nullptr);

    // One server process serves the whole run; init() resets it between rows instead of starting
    // it anew.
    SimUpdater updater_;
    // A single socket for nearly all datagrams, so a reply that comes late would show up in a
    // following test if init() did not empty it.
    QUdpSocket udp_;
    // The full response behind the last web-service send(), for tests that look at status and
    // body. A datagram send() leaves it unchanged.
    KiroTest::HttpReply lastHttp_;
};

void TstSimUpdater::initTestCase()
{
    // Fails instead of skipping, so a registration without NETNS cannot pass unnoticed. A failure
    // here keeps the test functions from running.
    if (!KiroTest::inPrivateNetworkNamespace())
        QFAIL("this test must run in a private network namespace (NETNS)");
    SimUpdater::Options options;
    options.scenario = baseScenario();
    QVERIFY2(updater_.start(options), qPrintable(updater_.lastError()));
    // Written after the start, which works because the server follows its catalogue folder while
    // it runs. The arguments are device, type and version, the reverse of the type and device
    // order in the frames.
    QVERIFY(updater_.addUpdate(3, 1, 0x105, kFirmware));
    QVERIFY(updater_.addUpdate(3, 1, 0x104, kOlder));
    QVERIFY(updater_.addUpdate(1, 2, 0x01060700, kInstaller));
    QVERIFY(updater_.addUpdate(4, 1, 0x200, kGen4));
    // Keeps an application or system proxy from being used for the datagrams.
    udp_.setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system choose a free one; the request log test reads it back with
    // localPort().
    QVERIFY(udp_.bind(QHostAddress(QHostAddress::LocalHost), 0));
}

// Runs before every data row too. Loading the scenario drops faults, list sessions, results and
// uploads, which also makes descriptors start at 1 again, as the golden frames expect. The request
// log outlives a scenario load and needs its own call. Stray datagrams are read last and thrown
// away.
void TstSimUpdater::init()
{
    QVERIFY2(updater_.loadScenario(baseScenario()), qPrintable(updater_.lastError()));
    QVERIFY(updater_.clearRequests());
    pendingDatagrams();
}

void TstSimUpdater::cleanupTestCase()
{
    updater_.stop();
}

// Takes what is queued at this moment and does not wait, so callers must first know that the reply
// has arrived.
QList<QByteArray> TstSimUpdater::pendingDatagrams(quint16* fromPort)
{
    QList<QByteArray> out;
    while (udp_.hasPendingDatagrams()) {
        // Sized for the waiting datagram, so it is read whole; a shorter buffer would cut off the
        // rest.
        QByteArray datagram(int(udp_.pendingDatagramSize()), '\0');
        QHostAddress sender;
        quint16 port = 0;
        udp_.readDatagram(datagram.data(), datagram.size(), &sender, &port);
        // With several datagrams the port of the last one remains.
        if (fromPort)
            *fromPort = port;
        out.append(datagram);
    }
    return out;
}

QList<QByteArray> TstSimUpdater::send(const QString& transport, const QByteArray& frame, const QString& host,
                                      int httpTimeoutMs)
{
    if (transport == QLatin1String("udp")) {
        // The wait below counts all requests logged so far, and earlier steps of the same row are
        // among them, so the count has to be taken before sending.
        const int before = updater_.requests().size();
        udp_.writeDatagram(frame, QHostAddress(host), kUdpPort);
        // The server records a request once its reply is on its way, and a
        // datagram on loopback is queued here before the server's send returns.
        if (!updater_.waitForRequests(before + 1, 5000))
            return {};
        return pendingDatagrams();
    }
    // Kept in the member so that a caller can look at the status after an empty result, such as
    // the 400 for an unreadable frame.
    lastHttp_ = KiroTest::rawHttp(host, 80, wsRequest(frame, host), httpTimeoutMs);
    const QByteArray reply = KiroTest::webServiceFrame(lastHttp_);
    // A refused, unanswered or unreadable web-service request gives an empty list, the same as a
    // datagram without a reply, so one table of steps serves both transports.
    return reply.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{reply};
}

// The steps run in order against one server state: a list continuation or a fragment depends on
// the requests before it. The first mismatch leaves this function, so later steps are not sent.
void TstSimUpdater::runSteps(const QString& transport, const Steps& steps)
{
    for (int i = 0; i < steps.size(); ++i) {
        const Step& s = steps.at(i);
        // A web-service request without a reply is held open: give up sooner.
        const QList<QByteArray> got = send(transport, s.request, kHost1, s.replies.isEmpty() ? 700 : 5000);
        // Compared as spaced hex text, so that a failure prints readable frames.
        QStringList gotHex;
        QStringList wantHex;
        for (const QByteArray& g : got)
            gotHex << QString::fromLatin1(g.toHex(' '));
        for (const QByteArray& w : s.replies)
            wantHex << QString::fromLatin1(w.toHex(' '));
        // The comparison shows the frames only; this adds which step they belong to.
        if (gotHex != wantHex)
            qWarning("step %d of %s", i + 1, qPrintable(transport));
        QCOMPARE(gotHex, wantHex);
    }
}

void TstSimUpdater::exchanges_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<Steps>("steps");

    // 43 bytes per reply: two entries, then the third on a request without keys.
    const Steps list{step(kListAll, kListAllReply), step(kListRest, kListRestReply)};
    const Steps batches{step(kBatch1, kBatch1Reply), step(kBatch2, kBatch2Reply)};
    // The same three modules at 26 bytes per reply, which takes three requests.
    const Steps onePerReply{step(kOne1, kOne1Reply), step(kOne2, kOne2Reply), step(kOne3, kOne3Reply)};
    const Steps nothingNewer{step(kCurrent, kCurrentReply)};
    // Offsets 0, 5, 10 and 13 of a 13-byte file give 5, 5, 3 and 0 bytes; the empty fragment ends
    // the file.
    const Steps fragments{step(kGet0, kGet0Reply), step(kGet5, kGet5Reply), step(kGet10, kGet10Reply),
                          step(kGet13, kGet13Reply)};
    const Steps pastTheEnd{step(kGet14, kGet14Reply)};
    const Steps unknownUpdate{step(kGetUnknown, kGetUnknownReply)};
    const Steps result{step(kResult, kResultReply)};
    const Steps resultFile{step(kResultFile, kResultFileReply), step(kSendResult, kSendResultReply),
                           step(kCloseResult, kCloseResultReply)};
    const Steps upload{step(kCheckUpload, kCheckUploadReply), step(kSend1, kSend1Reply), step(kSend2, kSend2Reply),
                       step(kClose, kCloseReply)};
    // Three of six bytes are sent, then the upload is asked for again: the answer points to offset
    // 3.
    const Steps uploadResumed{step(kCheckUpload, kCheckUploadReply), step(kSend1, kSend1Reply),
                              step(kCheckUploadAgain, kCheckUploadAgainReply)};
    const Steps uploadRefused{step(kCheckUpload, kCheckUploadRefused)};
    // The wrong last byte is taken like a right one, with the same reply as kSend2; only the close
    // tells of the mismatch.
    const Steps uploadRejected{step(kCheckUpload, kCheckUploadReply), step(kSend1, kSend1Reply),
                               step(kSend2Wrong, kSend2Reply), step(kClose, kCloseRejected)};
    // No fragment is sent in between, so the server holds 0 bytes when offset 4 arrives.
    const Steps sendPastTheEnd{step(kCheckUpload, kCheckUploadReply), step(kSendPastEnd, kSendPastEndReply)};
    const Steps unknownDescriptor{step(kCloseUnknown, kCloseUnknownReply)};
    const Steps token{step(kToken, kTokenReply)};
    // The same frame again is answered alike and does not move the list on.
    const Steps resend{step(kListAll, kListAllReply), step(kListAll, kListAllReply), step(kListRest, kListRestReply)};
    // Reading is repeatable: the same offset gives the same five bytes again.
    const Steps resendOfAFragment{step(kGet0, kGet0Reply), step(kGet0, kGet0Reply)};
    // The client's keys play no part with a fixed list: kCurrent gets nothing from the catalogue,
    // but both set entries here. Their payload is again 9 + 2 x 17 = 43 = 0x2b.
    const Steps setList{step(kCurrent,
                             "81 08 8002 9003 01 0000 a4 c0000005 002b  00000001 66554433 01"
                             "  0005 09 0a0b0c0d 0007 00000100 01020304  0002 01 00000000 0000 00000000 00000000")};

    const QByteArray none;
    // 168496141 is 0x0a0b0c0d and 256 is 0x00000100, as they stand in the setList frame. Distinct
    // bytes would show a swapped order; the second entry tests zeros in each field after the ids.
    const QByteArray offers = R"({"offers": [
        {"IdDisp": 9, "IdTipoUpd": 5, "Version": 168496141, "Formato": 7, "LenFile": 256, "Firma": "01020304"},
        {"IdDisp": 1, "IdTipoUpd": 2, "Version": 0, "Formato": 0, "LenFile": 0, "Firma": "00000000"}]})";
    // Pairs of IdDisp and IdTipoFile: device 1 with file type 7 is what kCheckUpload asks for.
    const QByteArray refusedKind = R"({"refused_kinds": [[1, 7]]})";

    for (const char* t : {"udp", "http"}) {
        const QString tr = QString::fromLatin1(t);
        QTest::addRow("list over several replies, %s", t) << tr << none << list;
        QTest::addRow("list from batches of the client, %s", t) << tr << none << batches;
        QTest::addRow("one entry per reply, %s", t) << tr << none << onePerReply;
        QTest::addRow("nothing newer to offer, %s", t) << tr << none << nothingNewer;
        QTest::addRow("list set by control, %s", t) << tr << offers << setList;
        QTest::addRow("fragments to the end, %s", t) << tr << none << fragments;
        QTest::addRow("offset past the end, %s", t) << tr << none << pastTheEnd;
        QTest::addRow("unknown update, %s", t) << tr << none << unknownUpdate;
        QTest::addRow("result recorded, %s", t) << tr << none << result;
        QTest::addRow("result with its file uploaded, %s", t) << tr << none << resultFile;
        QTest::addRow("upload in two fragments, %s", t) << tr << none << upload;
        QTest::addRow("upload resumed where it stopped, %s", t) << tr << none << uploadResumed;
        QTest::addRow("upload of a refused kind, %s", t) << tr << refusedKind << uploadRefused;
        QTest::addRow("upload with another signature, %s", t) << tr << none << uploadRejected;
        QTest::addRow("fragment past the bytes taken, %s", t) << tr << none << sendPastTheEnd;
        QTest::addRow("unknown descriptor, %s", t) << tr << none << unknownDescriptor;
        QTest::addRow("token, %s", t) << tr << none << token;
        QTest::addRow("resend of a list request, %s", t) << tr << none << resend;
        QTest::addRow("resend of a fragment request, %s", t) << tr << none << resendOfAFragment;
    }
}

void TstSimUpdater::exchanges()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, scenario);
    QFETCH(Steps, steps);

    if (!scenario.isEmpty()) {
        // Loading replaces the whole scenario, so the row's keys are laid over the base one. Sent
        // alone, they would lose the time stamp the replies contain.
        QJsonObject sc = baseScenario();
        const QJsonObject extra = json(scenario);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            sc.insert(it.key(), it.value());
        QVERIFY2(updater_.loadScenario(sc), qPrintable(updater_.lastError()));
    }
    runSteps(transport, steps);
}

// Repeats the upload and result frames with descriptor 2 for the result file, since the upload has
// taken descriptor 1. Replies without a descriptor are used unchanged.
void TstSimUpdater::resultsAndUploadsAreRecorded()
{
    // An upload (descriptor 1), then a result whose file is uploaded under descriptor 2.
    runSteps("udp", {step(kCheckUpload, kCheckUploadReply), step(kSend1, kSend1Reply), step(kSend2, kSend2Reply),
                     step(kClose, kCloseReply),
                     step(kResultFile, "81 08 8002 9003 04 0000 a4 c0000005 000c  00000021 00000002 00000000"),
                     step("81 08 8002 9003 11 a4 c0000005 0010  00000022 00000002 00000000 52534c54", kSendResultReply),
                     step("81 08 8002 9003 12 a4 c0000005 0008  00000023 00000002", kCloseResultReply)});

    const QJsonArray results = updater_.results();
    QCOMPARE(results.size(), 1);
    const QJsonObject r = results.at(0).toObject();
    // Read as a double: 0xC0000005 is 3221225477, above the largest int, and toInt() would fall
    // back to 0.
    QCOMPARE(r.value("IdTerminal").toDouble(), double(0xC0000005u));
    QCOMPARE(r.value("IdDisp").toInt(), 1);
    QCOMPARE(r.value("IdTipoUpd").toInt(), 2);
    QCOMPARE(r.value("Version").toInt(), 0x01060700);
    // The report's own result code, a field of its payload; it is not the result code in the reply
    // header, which is 0 here.
    QCOMPARE(r.value("ResultCode").toInt(), 0x21);
    QCOMPARE(r.value("Formato").toInt(), 1);
    QCOMPARE(r.value("LenFile").toInt(), 4);
    QCOMPARE(r.value("Firma").toString().toLatin1(), hexOf(SimUpdater::firma("RSLT")));
    // Ties the report to its file, the second entry of the uploads below.
    QCOMPARE(r.value("FileDescriptor").toInt(), 2);
    QCOMPARE(r.value("transport").toString(), QStringLiteral("udp"));

    const QJsonArray uploads = updater_.uploads();
    QCOMPARE(uploads.size(), 2);
    const QJsonObject file = uploads.at(0).toObject();
    QCOMPARE(file.value("kind").toString(), QStringLiteral("upload"));
    QCOMPARE(file.value("FileName").toString(), QStringLiteral("log.gz"));
    QCOMPARE(file.value("IdTipoFile").toInt(), 7);
    QCOMPARE(file.value("IdDisp").toInt(), 1);
    QCOMPARE(file.value("data").toString().toLatin1(), QByteArray("abcdef").toHex());
    QCOMPARE(file.value("verdict").toString(), QStringLiteral("accepted"));
    const QJsonObject resultFile = uploads.at(1).toObject();
    QCOMPARE(resultFile.value("kind").toString(), QStringLiteral("result"));
    // A result file carries no name in its request; the server names it after the update it
    // reports on, here 01_0002_01060700.
    QCOMPARE(resultFile.value("FileName").toString(), SimUpdater::updateFileName(1, 2, 0x01060700));
    QCOMPARE(resultFile.value("data").toString().toLatin1(), QByteArray("RSLT").toHex());
    QCOMPARE(resultFile.value("verdict").toString(), QStringLiteral("accepted"));
    // Uploads land in files named by descriptor and name, so equal names from different uploads do
    // not collide.
    QFile stored(QDir(updater_.uploadsDir()).filePath(QStringLiteral("1_log.gz")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("abcdef"));

    // A result that did not go through is not recorded.
    QVERIFY(updater_.setFault("drop_request", "udp"));
    QVERIFY(send("udp", golden(kResult)).isEmpty());
    // Still the one report from above.
    QCOMPARE(updater_.results().size(), 1);
}

void TstSimUpdater::catalogueFollowsItsFolder()
{
    // A newer second-generation firmware dropped into the folder is offered at
    // once, and a removed one can no longer be fetched.
    const QByteArray newer = "gen4-0300";
    QVERIFY(updater_.addUpdate(4, 1, 0x300, newer));
    // Built at run time because it holds the Firma of the new content; 00000009 is the length of
    // "gen4-0300".
    const QByteArray reply = "81 08 8002 9003 01 0000 a4 c0000005 001a  00000001 66554433 01"
                             "  0001 04 00000300 0002 00000009 " +
                             hexOf(SimUpdater::firma(newer));
    runSteps("udp",
             {step("81 08 8002 9003 01 a4 c0000005 000e  00000001 01 0400  0001 04 00000200", reply.constData())});
    // Removed again, which also restores the catalogue for the tests that follow.
    QVERIFY(updater_.removeUpdate(4, 1, 0x300));
    runSteps("udp", {step("81 08 8002 9003 03 a4 c0000005 0011  00000002 0001 04 00000300 00000000 0005",
                          "81 08 8002 9003 03 0004 a4 c0000005 0004  00000002")});
    const QJsonArray items = updater_.state().value("catalogue").toObject().value("items").toArray();
    // The four updates of initTestCase(). The installer comes first, as its name starts with the
    // lowest device number.
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.at(0).toObject().value("name").toString(), SimUpdater::updateFileName(1, 2, 0x01060700));
}

void TstSimUpdater::requestLogShowsDecodedRequestsInOrder()
{
    // Three requests over two transports and two hosts, so that the log has to keep apart what
    // each came through.
    QCOMPARE(send("udp", golden(kBatch1)), QList<QByteArray>{golden(kBatch1Reply)});
    QCOMPARE(send("http", golden(kGet0), kHost2), QList<QByteArray>{golden(kGet0Reply)});
    QCOMPARE(send("udp", golden(kResult)), QList<QByteArray>{golden(kResultReply)});

    const QJsonArray requests = updater_.requests();
    QCOMPARE(requests.size(), 3);
    const QJsonObject first = requests.at(0).toObject();
    QCOMPARE(first.value("transport").toString(), QStringLiteral("udp"));
    QCOMPARE(first.value("server").toString(), kHost1);
    // The log names the client's address and port, which is why the shared socket's own port can
    // be checked here.
    QCOMPARE(first.value("peer").toString(), QStringLiteral("127.0.0.1:%1").arg(udp_.localPort()));
    QCOMPARE(first.value("frame").toString().toLatin1(), golden(kBatch1).toHex());
    QCOMPARE(first.value("reply").toString().toLatin1(), golden(kBatch1Reply).toHex());
    const QJsonObject check = first.value("request").toObject();
    QCOMPARE(check.value("command_name").toString(), QStringLiteral("CHECKUPDATE"));
    QCOMPARE(check.value("IdSistema").toInt(), 0x81);
    QCOMPARE(check.value("IdJurisdiccion").toInt(), 0x8002);
    QCOMPARE(check.value("IdEmpresa").toInt(), 0x9003);
    QCOMPARE(check.value("TipoTerminal").toInt(), 0xA4);
    QCOMPARE(check.value("IdTerminal").toDouble(), double(0xC0000005u));
    QCOMPARE(check.value("NroSecFrame").toInt(), 1);
    // Flags 3 is the first batch with another to follow, as sent in kBatch1.
    QCOMPARE(check.value("FragmentoFlags").toInt(), 3);
    QCOMPARE(check.value("LenFrag").toInt(), 1024);
    const QJsonObject key = check.value("keys").toArray().at(0).toObject();
    QCOMPARE(key.value("IdTipoUpd").toInt(), 1);
    QCOMPARE(key.value("IdDisp").toInt(), 3);
    QCOMPARE(key.value("Version").toInt(), 0x100);

    const QJsonObject second = requests.at(1).toObject();
    QCOMPARE(second.value("transport").toString(), QStringLiteral("http"));
    QCOMPARE(second.value("server").toString(), kHost2);
    // The HTTP status of the answer, looked at for the web-service entry.
    QCOMPARE(second.value("status").toInt(), 200);
    QCOMPARE(second.value("request").toObject().value("Offset").toInt(), 0);
    QCOMPARE(second.value("request").toObject().value("LenFrag").toInt(), 5);

    const QJsonObject third = requests.at(2).toObject();
    QCOMPARE(third.value("request").toObject().value("command_name").toString(), QStringLiteral("UPDATERESULT"));
    QCOMPARE(third.value("request").toObject().value("NroSecFrame").toInt(), 0x20);
    // The sequence numbers must rise in the order of sending, whatever the transport.
    QVERIFY(first.value("seq").toInt() < second.value("seq").toInt());
    QVERIFY(second.value("seq").toInt() < third.value("seq").toInt());
}

void TstSimUpdater::faultSwitches_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("results"); // UPDATERESULT reports recorded afterwards, -1: not looked at

    const QByteArray get0 = golden(kGet0Reply);
    // Flips the last CRC byte and leaves the rest of the frame readable.
    const QList<QByteArray> crcSpoiled{withByte(get0, get0.size() - 1, 0xFF)};
    // Byte 8 of the payload is the first data byte, at offset 16 + 8 of the frame.
    const QList<QByteArray> payloadSpoiled{withByte(get0, 24, 0xFF)};

    // One row runs over both transports; the name gets the transport added below.
    struct Row
    {
        const char* name;
        // The fault as posted to the control endpoint. The word OTHER in it is a placeholder
        // replaced below.
        const char* fault;
        // Steps after the faulty one show whether the fault lasts or ends.
        Steps steps;
        // Tells a lost request from a lost reply: a dropped request leaves 0 reports, a dropped
        // reply leaves 1. A resend after a dropped reply is answered but still counts as 1, not 2.
        int results;
    };
    // Derived values: skew adds 256 = 0x100, so 66554433 becomes 66554533; corrupt_payload turns
    // the first data byte 66 into 99. With list_restart the second request gets entry one again,
    // so the third gets entry two and a fourth is needed for the last. With skip 1 and times 2,
    // offset 0 is answered, offsets 5 and 10 are not, and offset 13 is answered again. Without
    // times, a fault goes on until it is cleared.
    const QList<Row> rows{
        {"request dropped", R"({"kind": "drop_request"})", {step(kResult)}, 0},
        {"reply dropped", R"({"kind": "drop_reply"})", {step(kResult)}, 1},
        {"reply dropped, resend answered",
         R"({"kind": "drop_reply", "times": 1})",
         {step(kResult), step(kResult, kResultReply)},
         1},
        {"result code",
         R"({"kind": "code", "code": 9})",
         {step(kResult, "81 08 8002 9003 04 0009 a4 c0000005 0004  00000020")},
         0},
        {"CRC byte corrupted", R"({"kind": "corrupt_crc"})", {step(kGet0, crcSpoiled)}, -1},
        {"payload byte corrupted", R"({"kind": "corrupt_payload", "offset": 8})", {step(kGet0, payloadSpoiled)}, -1},
        {"payload byte corrupted and sealed again",
         R"({"kind": "corrupt_payload", "offset": 8, "reseal": true})",
         {step(kGet0, "81 08 8002 9003 03 0000 a4 c0000005 000d  0000000a 00000000 9969726d77")},
         -1},
        {"stale NroSecFrame",
         R"({"kind": "stale_seq"})",
         {step(kGet0, "81 08 8002 9003 03 0000 a4 c0000005 000d  00000009 00000000 6669726d77")},
         -1},
        {"wrong IdTerminal",
         R"({"kind": "wrong_terminal"})",
         {step(kGet0, "81 08 8002 9003 03 0000 a4 c0000004 000d  0000000a 00000000 6669726d77")},
         -1},
        {"wrong GETUPDATE offset",
         R"({"kind": "wrong_offset"})",
         {step(kGet0, "81 08 8002 9003 03 0000 a4 c0000005 000d  0000000a 00000001 6669726d77")},
         -1},
        {"SENDFILE offset unchanged",
         R"({"kind": "offset_unchanged"})",
         {step(kCheckUpload, kCheckUploadReply),
          step(kSend1, "81 08 8002 9003 11 0000 a4 c0000005 0008  00000031 00000000")},
         -1},
        {"GETUPDATE without data",
         R"({"kind": "no_data"})",
         {step(kGet0, "81 08 8002 9003 03 0000 a4 c0000005 0008  0000000a 00000000")},
         -1},
        {"silence from an offset",
         R"({"kind": "silent_from", "offset": 5})",
         {step(kGet0, kGet0Reply), step(kGet5), step(kGet10)},
         -1},
        {"list restarted midway",
         R"({"kind": "list_restart"})",
         {step(kOne1, kOne1Reply),
          step(kOne2, "81 08 8002 9003 01 0000 a4 c0000005 001a  00000002 66554433 03"
                      "  0001 03 00000105 0002 0000000d {A}"),
          step(kOne3, "81 08 8002 9003 01 0000 a4 c0000005 001a  00000003 66554433 02"
                      "  0002 01 01060700 0002 0000000f {C}"),
          step(kOne4, kOne4Reply)},
         -1},
        {"bit 1 for ever",
         R"({"kind": "more_forever"})",
         {step(kListAll, kListAllReply),
          step(kListRest, "81 08 8002 9003 01 0000 a4 c0000005 001a  00000002 66554433 02"
                          "  0001 04 00000200 0002 00000004 {D}")},
         -1},
        {"skewed TimeStamp",
         R"({"kind": "skew", "seconds": 256})",
         {step(kBatch1, "81 08 8002 9003 01 0000 a4 c0000005 001a  00000001 66554533 01"
                        "  0001 03 00000105 0002 0000000d {A}")},
         -1},
        {"wrong Firma",
         R"({"kind": "wrong_firma"})",
         {step(kBatch1, "81 08 8002 9003 01 0000 a4 c0000005 001a  00000001 66554433 01"
                        "  0001 03 00000105 0002 0000000d {A~}")},
         -1},
        {"for another command", R"({"kind": "drop_reply", "command": "GETUPDATE"})", {step(kResult, kResultReply)}, 1},
        {"for the other transport",
         R"({"kind": "drop_reply", "transport": "OTHER"})",
         {step(kResult, kResultReply)},
         1},
        {"by occurrence",
         R"({"kind": "drop_reply", "skip": 1, "times": 2})",
         {step(kGet0, kGet0Reply), step(kGet5), step(kGet10), step(kGet13, kGet13Reply)},
         -1},
    };
    for (const char* t : {"udp", "http"}) {
        for (const Row& row : rows) {
            QByteArray fault(row.fault);
            // Names the transport not under test, so the row expects a fault that leaves its own
            // requests alone.
            fault.replace("OTHER", QByteArray(t) == "udp" ? "http" : "udp");
            QTest::addRow("%s, %s", row.name, t) << QString::fromLatin1(t) << fault << row.steps << row.results;
        }
    }
    // Datagrams only: bytes 0 to 4 come in the first and the rest in the second, and the two
    // together are the untouched reply.
    QTest::newRow("split over two datagrams") << "udp" << QByteArray(R"({"kind": "split", "at": 5})")
                                              << Steps{step(kGet0, QList<QByteArray>{get0.left(5), get0.mid(5)})} << -1;
}

void TstSimUpdater::faultSwitches()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, fault);
    QFETCH(Steps, steps);
    QFETCH(int, results);

    // The fault needs no clearing afterwards; init() loads a fresh scenario before the next row.
    QVERIFY2(updater_.setFault(json(fault)), qPrintable(updater_.lastError()));
    runSteps(transport, steps);
    if (results >= 0)
        QCOMPARE(updater_.results().size(), results);
}

void TstSimUpdater::lateReplyAndResendBothAnswered_data()
{
    transportRows();
}

void TstSimUpdater::lateReplyAndResendBothAnswered()
{
    QFETCH(QString, transport);
    // The fault applies once, so the first request is held for two seconds and its resend is not.
    QVERIFY(updater_.setFault("late", transport, {{"seconds", 2.0}, {"times", 1}}));
    const QByteArray request = golden(kGet0);
    const QByteArray reply = golden(kGet0Reply);
    QElapsedTimer timer;
    timer.start();

    QTcpSocket first;
    if (transport == QLatin1String("udp")) {
        // send() returns once the request is logged. An empty result therefore means that the
        // datagram side logs a held request before its reply leaves.
        QVERIFY(send(transport, request).isEmpty());
    } else {
        // A socket of its own, since send() would block until the late reply and leave no room for
        // the resend.
        first.setProxy(QNetworkProxy::NoProxy);
        first.connectToHost(kHost1, 80);
        QVERIFY(first.waitForConnected(2000));
        first.write(wsRequest(request));
        QVERIFY(first.waitForBytesWritten(2000));
        // The web service records a request once answered; the fault it took
        // is gone as soon as the request is in.
        QTRY_VERIFY_WITH_TIMEOUT(updater_.state().value("faults").toArray().isEmpty(), 2000);
    }
    // The resend is answered at once, alike.
    QCOMPARE(send(transport, request), QList<QByteArray>{reply});
    // Below the two seconds of the delay, so the resend cannot have waited for the first request.
    QVERIFY(timer.elapsed() < 1800);

    // The late reply to the first send comes too.
    if (transport == QLatin1String("udp")) {
        QVERIFY(udp_.waitForReadyRead(4000));
        // Exactly one datagram: the resend's reply was already read, and the late one comes once.
        QCOMPARE(pendingDatagrams(), QList<QByteArray>{reply});
    } else {
        QByteArray got;
        // The response may arrive in pieces. The loop ends when the expected body is complete, or
        // after four seconds without data.
        while (!got.endsWith(KiroTest::webServiceBody(reply)) && first.waitForReadyRead(4000))
            got += first.readAll();
        QVERIFY2(got.startsWith("HTTP/1.1 200"), got.constData());
        QVERIFY(got.endsWith(KiroTest::webServiceBody(reply)));
    }
    // A little under two seconds, to allow for timer rounding; an early reply would mean that the
    // delay was not kept.
    QVERIFY(timer.elapsed() >= 1900);

    // The log tells which frame came in first, whichever was answered first.
    QTRY_COMPARE_WITH_TIMEOUT(updater_.requests().size(), 2, 2000);
    const QJsonArray requests = updater_.requests();
    // Found by its "delay" field and not by position, because the web service logs on answering
    // and so puts the resend first.
    const QJsonObject late = requests.at(requests.at(0).toObject().contains("delay") ? 0 : 1).toObject();
    const QJsonObject resend = requests.at(requests.at(0).toObject().contains("delay") ? 1 : 0).toObject();
    QVERIFY(late.contains("delay"));
    QVERIFY(!resend.contains("delay"));
    QVERIFY(resend.value("resend").toBool());
    // Arrival numbers are given as requests come in, so they keep the order of sending even where
    // the log does not.
    QVERIFY(late.value("arrival").toInt() < resend.value("arrival").toInt());
}

void TstSimUpdater::webServiceRequestsInFlightAndHeld()
{
    // Two requests held open without an answer, then the first given up by its client before a
    // third comes in: each request counts those in flight as it came, its own included and the one
    // given up not, and a held one tells how long its connection stayed open.
    QVERIFY(updater_.setFault("drop_reply", "http", {{"times", 2}}));
    // How many uses the fault has left: 2 at first, then 1, and 0 once the server has removed it
    // from its list.
    const auto faultsLeft = [this] {
        const QJsonArray faults = updater_.state().value("faults").toArray();
        return faults.isEmpty() ? 0 : faults.at(0).toObject().value("times").toInt();
    };
    QTcpSocket held[2];
    for (int i = 0; i < 2; ++i) {
        held[i].setProxy(QNetworkProxy::NoProxy);
        held[i].connectToHost(kHost1, 80);
        QVERIFY(held[i].waitForConnected(2000));
        held[i].write(wsRequest(golden(kGet0)));
        QVERIFY(held[i].waitForBytesWritten(2000));
        // The fault a request takes is counted down as soon as the request is in.
        QTRY_COMPARE_WITH_TIMEOUT(faultsLeft(), 1 - i, 2000);
    }
    // Gives up the first request, so the third finds one held request beside itself.
    held[0].abort();
    // Both uses of the fault are spent, so this request is answered normally.
    QCOMPARE(send("http", golden(kToken)), QList<QByteArray>{golden(kTokenReply)});
    held[1].abort();

    // Held requests enter the log only when their connection ends, hence the wait after the
    // aborts.
    QTRY_COMPARE_WITH_TIMEOUT(updater_.requests().size(), 3, 5000);
    // Sorted by arrival, since the log is in order of completion.
    QMap<int, QJsonObject> byArrival;
    for (const QJsonValue& request : updater_.requests()) {
        byArrival.insert(request["arrival"].toInt(), request.toObject());
    }
    const QList<QJsonObject> requests = byArrival.values();
    QCOMPARE(requests.at(0)["in_flight"].toInt(), 1);
    QCOMPARE(requests.at(1)["in_flight"].toInt(), 2);
    // The second request and this one; counting the abandoned first would give 3.
    QCOMPARE(requests.at(2)["in_flight"].toInt(), 2);
    QVERIFY(requests.at(0)["held"].toDouble() > 0);
    QVERIFY(requests.at(1)["held"].toDouble() > 0);
    QVERIFY(!requests.at(2).contains("held"));
}

void TstSimUpdater::replyFromAnotherPort()
{
    QVERIFY(updater_.setFault("other_port", "udp"));
    const int before = updater_.requests().size();
    // Sent directly instead of through send(), which does not hand out the sender's port.
    udp_.writeDatagram(golden(kToken), QHostAddress(kHost1), kUdpPort);
    QVERIFY(updater_.waitForRequests(before + 1));
    quint16 port = 0;
    QCOMPARE(pendingDatagrams(&port), QList<QByteArray>{golden(kTokenReply)});
    QVERIFY(port != 0);
    // The content is right and only the source differs, which a client that checks the sender's
    // port has to notice.
    QVERIFY(port != kUdpPort);
    QCOMPARE(updater_.requests().last().toObject().value("from_port").toInt(), int(port));
}

void TstSimUpdater::refusal_data()
{
    transportRows();
}

void TstSimUpdater::refusal()
{
    QFETCH(QString, transport);
    QVERIFY(updater_.setFault("refuse", transport));
    if (transport == QLatin1String("udp")) {
        // The port is closed: a connected datagram socket hears of it.
        QUdpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        // Connecting fixes the remote end, which is what lets the system pass the refusal on to
        // this socket. The unconnected shared socket would not hear of it.
        socket.connectToHost(kHost1, kUdpPort);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(golden(kToken));
        // Only gives the refusal time to arrive; the read below tells the outcome, so the result
        // is not looked at.
        socket.waitForReadyRead(1000);
        QByteArray buffer(64, '\0');
        QCOMPARE(socket.read(buffer.data(), buffer.size()), qint64(-1));
        // Qt files the ICMP refusal of a datagram read under NetworkError.
        QVERIFY2(socket.errorString().contains(QLatin1String("refused")), qPrintable(socket.errorString()));
        // A closed port means the request did not reach the server at all, unlike a dropped one,
        // which is logged.
        QVERIFY(updater_.requests().isEmpty());
    } else {
        // Starts with another value, so the comparison cannot pass unless canConnect() reports the
        // refusal.
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        QVERIFY(!KiroTest::canConnect(kHost1, 80, &error));
        QCOMPARE(error, QAbstractSocket::ConnectionRefusedError);
        // The web service listens on both update hosts, and the fault closes both.
        QVERIFY(!KiroTest::canConnect(kHost2, 80));
        // The datagrams are not touched.
        QCOMPARE(send("udp", golden(kToken)), QList<QByteArray>{golden(kTokenReply)});
    }
    QVERIFY(updater_.clearFaults());
    // Clearing the fault must open the port again in the same server process.
    QCOMPARE(send(transport, golden(kToken)), QList<QByteArray>{golden(kTokenReply)});
}

void TstSimUpdater::webServiceFaults_data()
{
    // The bodies below are built from the same golden reply, so a row differs from a good response
    // only in what its fault changes.
    const QByteArray hex = golden(kResultReply).toHex();
    const QByteArray whole = KiroTest::webServiceBody(golden(kResultReply));
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("results");

    // A status fault answers before the report is processed, hence 0 results; the body faults
    // further down spoil a reply already made and leave 1.
    QTest::newRow("status 500") << QByteArray(R"({"kind": "http_status", "status": 500})") << 500
                                << QByteArray("simulated failure\n") << 0;
    QTest::newRow("status 404") << QByteArray(R"({"kind": "http_status", "status": 404})") << 404
                                << QByteArray("simulated failure\n") << 0;
    QTest::newRow("no data key") << QByteArray(R"({"kind": "body", "variant": "no_data"})") << 200
                                 << "{\"frame\": \"" + hex + "\", \"error\": 0}" << 1;
    QTest::newRow("no error key") << QByteArray(R"({"kind": "body", "variant": "no_error"})") << 200
                                  << "{\"data\": \"" + hex + "\"}" << 1;
    // One digit is cut off, so the last byte of the frame is half missing.
    QTest::newRow("odd hex") << QByteArray(R"({"kind": "body", "variant": "odd_hex"})") << 200
                             << "{\"data\": \"" + hex.chopped(1) + "\", \"error\": 0}" << 1;
    QTest::newRow("empty hex") << QByteArray(R"({"kind": "body", "variant": "empty_hex"})") << 200
                               << QByteArray("{\"data\": \"\", \"error\": 0}") << 1;
    // Only the first two digits are replaced, which keeps the length even and leaves the
    // characters as the sole flaw.
    QTest::newRow("non-hex characters") << QByteArray(R"({"kind": "body", "variant": "non_hex"})") << 200
                                        << "{\"data\": \"zz" + hex.mid(2) + "\", \"error\": 0}" << 1;
    QTest::newRow("upper-case hex") << QByteArray(R"({"kind": "body", "variant": "upper_hex"})") << 200
                                    << "{\"data\": \"" + hex.toUpper() + "\", \"error\": 0}" << 1;
    // Four pieces with pauses must add up to the normal body.
    QTest::newRow("in chunks") << QByteArray(R"({"kind": "chunks", "count": 4, "pause_ms": 20})") << 200 << whole << 1;
    QTest::newRow("closed in the middle")
        << QByteArray(R"({"kind": "close_mid_frame"})") << 200 << whole.left(whole.size() / 2) << 1;
}

void TstSimUpdater::webServiceFaults()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, results);

    QVERIFY2(updater_.setFault(json(fault)), qPrintable(updater_.lastError()));
    // The same kind is refused for datagrams, as these faults exist only for the web service. The
    // refusal must leave the fault set above in force, which the response below shows.
    QVERIFY(!updater_.setFault(json(fault).value("kind").toString(), "udp"));
    // Raw access instead of send(), because status and body are compared and not just the frame.
    const KiroTest::HttpReply reply = KiroTest::rawHttp(kHost1, 80, wsRequest(golden(kResult)));
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
    QCOMPARE(updater_.results().size(), results);
    // Datagrams are not touched by a web-service fault.
    QCOMPARE(send("udp", golden(kToken)), QList<QByteArray>{golden(kTokenReply)});
}

void TstSimUpdater::faultParametersCheckedWhenSet_data()
{
    QTest::addColumn<bool>("scenario"); // the settings go in a scenario, not as a fault
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("error");

    const auto fault = [](const char* name, const char* json, const char* error) {
        // Rows made here are single faults; the two scenario rows at the end are added by hand
        // with true.
        QTest::newRow(name) << false << QByteArray(json) << QByteArray(error);
    };
    // A code of 0 would be a success reply without the fields one carries; the
    // wire holds 16 bits of it.
    fault("code 0", R"({"kind": "code", "code": 0})", "fault code: code must be an integer from 1 to 65535, not 0");
    fault("code above 65535", R"({"kind": "code", "code": 65536})",
          "fault code: code must be an integer from 1 to 65535, not 65536");
    fault("code that is no number", R"({"kind": "code", "code": "nine"})",
          "fault code: code must be an integer from 1 to 65535, not 'nine'");
    fault("payload xor over a byte", R"({"kind": "corrupt_payload", "xor": 256})",
          "fault corrupt_payload: xor must be an integer from 0 to 255, not 256");
    fault("Firma xor over 32 bits", R"({"kind": "wrong_firma", "xor": 4294967296})",
          "fault wrong_firma: xor must be an integer from 0 to 4294967295, not 4294967296");
    fault("negative delay", R"({"kind": "late", "seconds": -1})",
          "fault late: seconds must be a number from 0 to 1000000000, not -1");
    fault("negative pause between chunks", R"({"kind": "chunks", "pause_ms": -5, "transport": "http"})",
          "fault chunks: pause_ms must be a number from 0 to 1000000000000, not -5");
    // Waits longer than the server's timers and sleeps can take: the thread that waited would fail.
    fault("delay no timer can wait", R"({"kind": "late", "seconds": 1e300})",
          "fault late: seconds must be a number from 0 to 1000000000, not 1e+300");
    fault("pause no sleep can wait", R"({"kind": "chunks", "pause_ms": 1e300, "transport": "http"})",
          "fault chunks: pause_ms must be a number from 0 to 1000000000000, not 1e+300");
    fault("no HTTP status", R"({"kind": "http_status", "status": 1000})",
          "fault http_status: status must be an integer from 100 to 599, not 1000");
    fault("times 0", R"({"kind": "drop_reply", "times": 0})",
          "fault drop_reply: times must be an integer of at least 1, not 0");
    fault("negative skip", R"({"kind": "drop_reply", "skip": -1})",
          "fault drop_reply: skip must be an integer of at least 0, not -1");
    // The code for an offset past the end obeys the same limits when set through a scenario.
    QTest::newRow("scenario result code 0") << true << QByteArray(R"({"codes": {"bad_offset": 0}})")
                                            << QByteArray("code bad_offset must be an integer from 1 to 65535, not 0");
    QTest::newRow("scenario delay no timer can wait")
        << true << QByteArray(R"({"faults": [{"kind": "late", "seconds": 1e300}]})")
        << QByteArray("fault late: seconds must be a number from 0 to 1000000000, not 1e+300");
}

void TstSimUpdater::faultParametersCheckedWhenSet()
{
    QFETCH(bool, scenario);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, error);

    const bool taken = scenario ? updater_.loadScenario(json(settings)) : updater_.setFault(json(settings));
    QVERIFY2(!taken, "the server took settings it cannot answer with");
    // The refusal must come from the server as a 400 response, not from a broken control
    // connection.
    QVERIFY2(updater_.lastError().contains(QLatin1String(" 400 ")), qPrintable(updater_.lastError()));
    QVERIFY2(updater_.lastError().contains(QString::fromLatin1(error)), qPrintable(updater_.lastError()));
    // A refused setting must not remain in part.
    QVERIFY(updater_.state().value("faults").toArray().isEmpty());
    // Both transports answer as ever, a result code past the end included.
    QVERIFY2(updater_.loadScenario(baseScenario()), qPrintable(updater_.lastError()));
    for (const char* t : {"udp", "http"}) {
        QCOMPARE(send(t, golden(kGet0)), QList<QByteArray>{golden(kGet0Reply)});
        // Expects result code 3, so the refused bad_offset of 0 has not replaced it.
        QCOMPARE(send(t, golden(kGet14)), QList<QByteArray>{golden(kGet14Reply)});
    }
}

void TstSimUpdater::datagramsServedAfterAnUnforeseenError()
{
    // A catalogue setting that names no folder makes the answer to a request
    // fail in a way the server does not foresee (its state cannot be read
    // either while it stands): the failure is logged, the request gets no
    // reply, and the datagram listener answers the next ones.
    QJsonObject mended = baseScenario();
    // The base scenario has no catalogue key, so the working folder is named here explicitly.
    mended.insert("catalogue", updater_.catalogueDir());
    // Whatever happens below, the later tests find the catalogue in place.
    const auto mend = qScopeGuard([&] { updater_.loadScenario(mended); });
    QJsonObject broken = baseScenario();
    broken.insert("catalogue", QJsonArray{"no", "folder"});
    QVERIFY2(updater_.loadScenario(broken), qPrintable(updater_.lastError()));
    // Not through send(), which reads the server's state and would fail while the setting is
    // broken.
    udp_.writeDatagram(golden(kBatch1), QHostAddress(kHost1), kUdpPort);
    // The server's error output is watched instead, since it does not depend on that state.
    QTRY_VERIFY_WITH_TIMEOUT(updater_.log().contains("internal error: TypeError"), 5000);

    QVERIFY2(updater_.loadScenario(mended), qPrintable(updater_.lastError()));
    // The same frame that failed is now answered in full, so the failure was not remembered as its
    // reply.
    QCOMPARE(send("udp", golden(kBatch1)), QList<QByteArray>{golden(kBatch1Reply)});
    QCOMPARE(send("udp", golden(kToken)), QList<QByteArray>{golden(kTokenReply)});
    const QJsonArray requests = updater_.requests();
    // The failed request is still there after the reload, followed by the two answered ones.
    QCOMPARE(requests.size(), 3);
    const QJsonObject failed = requests.at(0).toObject();
    QVERIFY2(failed.value("note").toString().startsWith(QLatin1String("internal error: TypeError")),
             qPrintable(failed.value("note").toString()));
    QVERIFY(failed.value("reply").isNull());
}

void TstSimUpdater::unreadableRequestsGetNoReply_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("note");

    // Apart from the first case, the frames are sealed with a correct CRC, so each is refused for
    // the flaw in its name. A token request has 14 header bytes, 5 payload bytes and 4 CRC bytes,
    // 23 in all, so length fields of 6 and 4 are both wrong. The header-only frame stops before
    // the length field: 12 + 4 = 16. A GETUPDATE payload needs 17 bytes, and one key fragment of 3
    // bytes makes 7 + 3 = 10 for CHECKUPDATE.
    const QList<std::tuple<const char*, QByteArray, const char*>> cases{
        {"bad CRC", withByte(golden(kToken), golden(kToken).size() - 1, 0x01), "bad crc"},
        {"protocol version 7", golden("81 07 8002 9003 05 a4 c0000005 0005  00000040 02"), "protocol version 7"},
        {"length field too long", golden("81 08 8002 9003 05 a4 c0000005 0006  00000040 02"),
         "length field 6 does not match 23 bytes"},
        {"length field too short", golden("81 08 8002 9003 05 a4 c0000005 0004  00000040 02"),
         "length field 4 does not match 23 bytes"},
        {"header only", golden("81 08 8002 9003 05 a4 c0000005"), "16 bytes, shorter than a request"},
        {"unknown command", golden("81 08 8002 9003 02 a4 c0000005 0005  00000040 02"), "command 2"},
        {"GETUPDATE of 16 bytes", golden("81 08 8002 9003 03 a4 c0000005 0010  0000000a 0001 03 00000105 00000000 00"),
         "GETUPDATE payload of 16 bytes"},
        {"half a module key", golden("81 08 8002 9003 01 a4 c0000005 000a  00000001 01 0400 0001 03"),
         "CHECKUPDATE payload of 10 bytes"},
        {"UPLOADRESULT of 9 bytes", golden("81 08 8002 9003 12 a4 c0000005 0009  00000033 00000001 00"),
         "UPLOADRESULT payload of 9 bytes"},
    };
    for (const char* t : {"udp", "http"}) {
        for (const auto& c : cases)
            QTest::addRow("%s, %s", std::get<0>(c), t)
                << QString::fromLatin1(t) << std::get<1>(c) << QByteArray(std::get<2>(c));
    }
}

void TstSimUpdater::unreadableRequestsGetNoReply()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, note);

    QVERIFY(send(transport, frame).isEmpty());
    if (transport == QLatin1String("http")) {
        // The web service has no update frame to give: a plain 400.
        QCOMPARE(lastHttp_.status, 400);
        QCOMPARE(lastHttp_.body, QByteArray("bad frame\n"));
    }
    // The web service logs a request after answering it, so the entry may come a moment later than
    // the response.
    QVERIFY(updater_.waitForRequests(1));
    const QJsonObject entry = updater_.requests().last().toObject();
    // The log entry gives the reason, which is all a client's developer gets to see of a datagram
    // that stays unanswered.
    QCOMPARE(entry.value("note").toString().toLatin1(), "unreadable request: " + note);
    QVERIFY(entry.value("reply").isNull());
    QVERIFY2(updater_.log().contains("unreadable request: " + note), updater_.log().constData());
    // Nothing was taken: the next request is served as ever.
    QCOMPARE(send(transport, golden(kToken)), QList<QByteArray>{golden(kTokenReply)});
}

void TstSimUpdater::webServiceChecksRequestForm_data()
{
    const QByteArray frame = golden(kToken);
    // The valid login, used in the rows whose flaw lies elsewhere; otherwise they would end in
    // 401.
    const QByteArray good = KiroTest::webServiceAuthorization();
    // A request to the first update host with the installation's login.
    const auto withLogin = [&good](const QByteArray& method, const QByteArray& path) {
        return KiroTest::buildHttpRequest(method, path, kHost1.toLatin1(), {{"Authorization", good}});
    };
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("as the relay sends it") << kHost1 << wsRequest(frame) << 200;
    QTest::newRow("second update host") << kHost2 << wsRequest(frame, kHost2) << 200;
    QTest::newRow("wrong password") << kHost1
                                    << KiroTest::buildHttpRequest(
                                           "POST", kWsPrefix + frame.toHex(), kHost1.toLatin1(),
                                           {{"Authorization", KiroTest::basicAuthorization("virtual", "wrong")}})
                                    << 401;
    QTest::newRow("no authorization") << kHost1
                                      << KiroTest::buildHttpRequest("POST", kWsPrefix + frame.toHex(),
                                                                    kHost1.toLatin1())
                                      << 401;
    // A correct login and a readable frame on the path of another service: only the path is wrong.
    QTest::newRow("back-end path") << kHost1 << withLogin("POST", "/virtualPos/rest/sendToVP/1/42/" + frame.toHex())
                                   << 404;
    // Request digits must be lower case; the digits themselves spell the same valid frame.
    QTest::newRow("upper-case hex") << kHost1 << withLogin("POST", kWsPrefix + frame.toHex().toUpper()) << 400;
    QTest::newRow("odd hex") << kHost1 << withLogin("POST", kWsPrefix + frame.toHex().chopped(1)) << 400;
    // The prefix alone, with nothing behind it.
    QTest::newRow("no frame") << kHost1 << withLogin("POST", kWsPrefix) << 400;
    // The frame in the path is valid, so it is the body "x=1" that gets the request refused.
    QTest::newRow("non-empty body")
        << kHost1
        << KiroTest::buildHttpRequest("POST", kWsPrefix + frame.toHex(), kHost1.toLatin1(),
                                      {{"Authorization", good}, {"Content-Type", "application/x-www-form-urlencoded"}},
                                      "x=1")
        << 400;
    // Everything but the method is right, which gives 405 and not 400.
    QTest::newRow("GET") << kHost1 << withLogin("GET", kWsPrefix + frame.toHex()) << 405;
}

void TstSimUpdater::webServiceChecksRequestForm()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    const KiroTest::HttpReply reply = KiroTest::rawHttp(host, 80, request);
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, status);
    // A 401 has to name the Basic scheme and realm, so that a client knows which login is wanted.
    if (status == 401)
        QCOMPARE(reply.header("WWW-Authenticate"), QByteArray("Basic realm=\"virtualPos\""));
    if (status == 200)
        QCOMPARE(reply.body, KiroTest::webServiceBody(golden(kTokenReply)));
    // Checked in every row that gets this far, since requests with a login pass through the
    // server's log.
    QVERIFY(!updater_.log().contains(InstallationSettings::webServicePassword));
}

// Supplies an application object without a display, enough for sockets, timers and the child
// process.
QTEST_GUILESS_MAIN(TstSimUpdater)
#include "tst_simupdater.moc"
