// The command exchange driven by a fuzzed transport and clock. The first bytes choose the retries,
// the time-out and the command; every further byte is one step: how far the clock moves and what the
// transport does (nothing, a piece of junk, a piece of a reply to the last request, maybe altered, a
// failed read, a failed send next). When the input runs out the clock moves on and nothing more
// arrives. The exchange must end with one of its results within the time its retries allow, send at
// most Cmd_Reint + 1 times, resend the very same frame, and answer 1 only after a reply to it came.

#include <algorithm>
#include <cstring>
#include <deque>

#include "FuzzUpdater.h"
#include "StubInterfaz.h"
#include "updater/core/CmdUpdater.h"

using fuzzupdater::fail;

namespace {

class FuzzedTransport : public coretest::StubInterfaz
{
public:
    std::uint32_t now = 0;
    std::deque<std::vector<std::uint8_t>> inbox;
    std::vector<std::uint8_t> lastFrame;
    std::vector<std::uint8_t> firstFrame;
    int sends = 0;
    bool failNextSend = false;
    bool failNextRead = false;

    bool SendFrame(const std::uint8_t* frame, std::uint16_t length) override
    {
        ++sends;
        lastFrame.assign(frame, frame + length);
        if (firstFrame.empty())
            firstFrame = lastFrame;
        else if (lastFrame != firstFrame)
            fail("a resend differs from the first send");
        if (failNextSend) {
            failNextSend = false;
            return false;
        }
        return true;
    }
    bool DataPending() override { return failNextRead || !inbox.empty(); }
    std::int32_t ReceiveData(std::uint8_t* buffer, std::uint32_t room) override
    {
        if (failNextRead) {
            failNextRead = false;
            return -1;
        }
        if (inbox.empty())
            return 0;
        std::vector<std::uint8_t>& piece = inbox.front();
        const std::size_t n = std::min<std::size_t>(room, piece.size());
        if (n != 0)
            std::memcpy(buffer, piece.data(), n);
        piece.erase(piece.begin(), piece.begin() + long(n));
        if (piece.empty())
            inbox.pop_front();
        return std::int32_t(n);
    }
    void DiscardInput() override { inbox.clear(); }
    void LogText(const char*, std::uint8_t) override {}
    void LogData(const std::uint8_t*, std::uint16_t, const char*, std::uint8_t) override {}
    std::uint32_t ElapsedMs() override { return now; }
    std::uint32_t ElapsedSeconds() override { return now / 1000; }
};

// A reply to a request frame: its header and sequence number, a result code and a payload tail chosen
// by the fuzzer, so that it is good, stale, refused or of another size.
std::vector<std::uint8_t> replyTo(const std::vector<std::uint8_t>& request, std::uint8_t how, const std::uint8_t* tail,
                                  std::size_t tailLength)
{
    std::uint8_t header[16];
    std::memcpy(header, request.data(), 7);
    header[7] = 0;
    header[8] = (how & 0x03) == 0x03 ? std::uint8_t(how >> 2) : 0;  // a result code now and then
    header[9] = request[7];
    std::memcpy(header + 10, request.data() + 8, 4);
    if (how & 0x04)
        header[13] ^= 1;  // another terminal
    std::vector<std::uint8_t> payload(request.begin() + 14, request.begin() + 18);
    if (how & 0x08)
        payload[3] ^= 1;  // another sequence number
    if (how & 0x10 && request.size() >= 18 + 15)
        payload.insert(payload.end(), request.begin() + 25, request.begin() + 29);  // the offset asked for
    payload.insert(payload.end(), tail, tail + tailLength);
    return fuzzupdater::sealResponse(header, payload.data(), payload.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    UpdaterCoreConfig config;
    config.Cmd_Reint = data[0] % 4;
    config.Cmd_Tout = 100 + 20u * data[1];
    config.NroSecFrameIni = 0xFFFFFFF0u + (data[2] >> 4);
    const int command = data[2] % 7;
    std::size_t at = 3;

    FuzzedTransport t;
    CmdUpdater cmd(&config, &t);
    cmd.NextCmd();

    static const std::uint8_t firma[LEN_FIRMA_FIELD] = {1, 2, 3, 4};
    std::vector<UpdateDescriptor> list;
    std::uint8_t buffer[2048];
    std::uint8_t token[LibUpdater::LEN_TOKEN];
    std::uint8_t flags = 1;
    std::uint32_t stamp = 0, fd = 0, offset = 0x100;
    std::uint16_t length = sizeof buffer, code = 0;
    const std::vector<IdUpdate> keys{{3, 1, 0x01020304}, {1, 2, 0x01060700}};
    const auto step = [&]() -> std::int8_t {
        switch (command) {
        case 0:
            return cmd.CmdCheckUpdate(keys, 1024, flags, list, stamp, code);
        case 1:
            return cmd.CmdGetUpdate(3, 1, 0x01020304, 0x100, length, buffer, code);
        case 2:
            return cmd.CmdUpdateResult(3, 1, 0x01020304, 0, 1, 2048, firma, fd, offset, code);
        case 3:
            return cmd.CmdGetToken(4, token);
        case 4:
            return cmd.CmdCheckUploadFile(1, 5, 2, 99, firma, "log.gz", fd, offset, code);
        case 5:
            return cmd.CmdSendFile(7, offset, 16, buffer, code);
        default:
            return cmd.CmdUploadResult(7, code);
        }
    };

    // Each step may move the clock by up to 15 tenths of the time-out. An attempt takes at most one
    // time-out of waiting and one of pausing, each overrun by at most one step, and one step more to
    // send again.
    const std::uint32_t maxStep = 15 * (config.Cmd_Tout / 10);
    const std::uint64_t budget = std::uint64_t(config.Cmd_Reint + 1) * (2 * config.Cmd_Tout + 3 * maxStep);
    bool repliedToLast = false;
    std::int8_t result = CmdUpdater::CMD_RUNNING;
    std::uint64_t elapsed = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        result = step();
        if (result != CmdUpdater::CMD_RUNNING)
            break;
        std::uint32_t advance = 10;
        if (at < size) {
            const std::uint8_t op = data[at++];
            advance = (op & 0x0F) * (config.Cmd_Tout / 10);
            switch (op >> 4) {
            case 1:
            case 2: {  // junk
                const std::size_t n = std::min<std::size_t>(size - at, 1 + (op >> 4) * 37);
                if (n != 0)
                    t.inbox.emplace_back(data + at, data + at + n);
                at += n;
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6: {  // a reply to the last frame, in up to three pieces
                if (t.lastFrame.empty() || at + 2 > size)
                    break;
                const std::uint8_t how = data[at];
                const std::size_t tailLength = std::min<std::size_t>(size - at - 2, data[at + 1] % 48);
                std::vector<std::uint8_t> reply = replyTo(t.lastFrame, how, data + at + 2, tailLength);
                at += 2 + tailLength;
                if ((how & 0x0C) == 0)
                    repliedToLast = true;
                const std::size_t cut = reply.size() / 3;
                if (op & 0x40) {
                    t.inbox.emplace_back(reply.begin(), reply.begin() + long(cut));
                    t.inbox.emplace_back(reply.begin() + long(cut), reply.end());
                } else {
                    t.inbox.push_back(std::move(reply));
                }
                break;
            }
            case 7:
                t.failNextRead = true;
                break;
            case 8:
                t.failNextSend = true;
                break;
            default:
                break;
            }
        }
        t.now += advance;
        elapsed += advance;
        if (elapsed > budget)
            fail("the exchange outlived the time its retries allow");
    }

    if (result == CmdUpdater::CMD_RUNNING)
        fail("the exchange never ended");
    if (result < CmdUpdater::CMD_SERVER_CODE || result > CmdUpdater::CMD_DONE)
        fail("a result outside the five");
    if (t.sends > config.Cmd_Reint + 1)
        fail("more sends than the retries allow");
    if (result == CmdUpdater::CMD_DONE && !repliedToLast)
        fail("done without a matching reply");
    if (result == CmdUpdater::CMD_DONE && command == 1 && length > 48)
        fail("a fragment longer than the reply held");
    return 0;
}
