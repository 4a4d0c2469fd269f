// The command exchange driven by a fuzzed transport and clock. The first bytes choose the retries,
// the time-out and the command; every further byte is one step: how far the clock moves and what the
// transport does (nothing, a piece of junk, a reply to the last request, a failed read, a failed send
// next). When the input runs out the clock moves on and nothing more arrives.
//
// Every reply is built to a plan that says whether the exchange may take it: its header and number
// match the request or not, it carries a result code or not, its payload has the command's form or
// not, and a GETUPDATE answer names the offset asked for or another, a SENDFILE answer a next offset
// ahead of the one sent, equal to it or behind it. Each reply carries its own serial number in the
// outputs it gives (time stamp, data, file descriptor, token, next offset, result code), so the outputs
// of an ended exchange name the reply it took; that reply must be one the plan accepts, queued after
// the last send, and the outputs must be exactly what it held. The exchange must also end with one of
// its results within the time its retries allow, send at most Cmd_Reint + 1 times and resend the very
// same frame.

#include "FuzzUpdater.h"
#include "StubInterfaz.h"
#include "updater/core/CmdUpdater.h"

#include <algorithm>
#include <cstring>
#include <deque>

using fuzzupdater::fail;

namespace
{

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

// The fuzzer's bytes that become junk or a reply's free payload pass through a fixed key stream, so that
// the fuzzer cannot copy a frame's check value into them and forge a reply of its own beside the planned
// ones.
class Scrambler
{
public:
    std::uint8_t operator()(std::uint8_t byte)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return std::uint8_t(byte ^ state);
    }

private:
    std::uint32_t state = 0x9E3779B9u;
};

enum class Verdict
{
    Taken,   // the exchange ends with CMD_DONE and this reply's values
    Code,    // the exchange ends with its result code (CMD_SERVER_CODE, or CMD_BAD_FRAME for GETTOKEN)
    Dropped, // the exchange drops it and waits on
};

// What a planned reply held and what the exchange may do with it.
struct Planned
{
    std::uint32_t serial = 0;
    int attempt = 0; // the sends made before it was queued
    Verdict verdict = Verdict::Dropped;
    std::uint32_t offset = 0; // GETUPDATE: the answered offset; SENDFILE: the next one; else the answered one
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> free; // GETUPDATE data after the serial, CHECKUPDATE entries, GETTOKEN token
};

constexpr std::uint8_t Commands[] = {LibUpdater::CHECKUPDATE, LibUpdater::GETUPDATE,       LibUpdater::UPDATERESULT,
                                     LibUpdater::GETTOKEN,    LibUpdater::CHECKUPLOADFILE, LibUpdater::SENDFILE,
                                     LibUpdater::UPLOADRESULT};
constexpr std::uint32_t askedOffset = 0x100;
constexpr std::uint32_t sentOffset = 0x10000;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

// A reply to the request frame by plan: how chooses the alterations, shape the free bytes; the plan's
// verdict follows the exchange's rules for the command.
std::vector<std::uint8_t> buildReply(const std::vector<std::uint8_t>& request, std::uint8_t command, std::uint8_t how,
                                     std::uint8_t shape, const std::uint8_t* bytes, std::size_t available,
                                     Scrambler& scramble, Planned& plan, std::size_t& used)
{
    const bool coded = (how & 0x03) == 0x03;
    const bool otherHeader = how & 0x04;
    const bool otherNumber = how & 0x08;
    const bool malformed = how & 0x10;
    const unsigned choice = how >> 5;

    std::uint8_t header[16];
    std::memcpy(header, request.data(), 7);
    header[7] = coded ? std::uint8_t(plan.serial >> 8) : 0;
    header[8] = coded ? std::uint8_t(plan.serial) : 0;
    header[9] = request[7];
    std::memcpy(header + 10, request.data() + 8, 4);
    if (otherHeader) {
        static const int fields[] = {0, 3, 5, 6, 9, 13}; // IdSistema, the ids, command, terminal
        header[fields[choice % 6]] ^= 0x10;
    }

    std::vector<std::uint8_t> payload(request.begin() + 14, request.begin() + 18);
    if (otherNumber)
        payload[3] ^= 1;

    used = 0;
    const auto take = [&](std::size_t n) {
        n = std::min(n, available - used);
        for (std::size_t i = 0; i < n; ++i)
            plan.free.push_back(scramble(bytes[used + i]));
        used += n;
    };
    bool rightOffset = true;
    if (coded) {
        if (malformed)
            payload.push_back(0);
    } else {
        switch (command) {
        case LibUpdater::CHECKUPDATE: {
            plan.flags = shape;
            putU32(payload, plan.serial);
            payload.push_back(plan.flags);
            const std::size_t n = 17 * std::size_t(shape % 4) + (malformed ? 1 + shape % 16 : 0);
            take(n);
            plan.free.resize(n);
            payload.insert(payload.end(), plan.free.begin(), plan.free.end());
            break;
        }
        case LibUpdater::GETUPDATE:
            if (malformed) {
                payload.resize(4 + shape % 4);
                break;
            }
            rightOffset = (choice & 1) == 0;
            plan.offset = rightOffset ? askedOffset : askedOffset + plan.serial;
            putU32(payload, plan.offset);
            putU32(payload, plan.serial);
            take(shape % 48);
            payload.insert(payload.end(), plan.free.begin(), plan.free.end());
            break;
        case LibUpdater::UPDATERESULT:
        case LibUpdater::CHECKUPLOADFILE:
            putU32(payload, plan.serial);
            plan.offset = std::uint32_t(shape) * 0x01010101u;
            putU32(payload, plan.offset);
            if (malformed)
                payload.resize(payload.size() - 1 - shape % 8);
            break;
        case LibUpdater::GETTOKEN:
            putU32(plan.free, plan.serial);
            take(LibUpdater::LEN_TOKEN - 4);
            plan.free.resize(LibUpdater::LEN_TOKEN);
            payload.insert(payload.end(), plan.free.begin(), plan.free.end());
            if (malformed)
                payload.resize(payload.size() - 1 - shape % 8);
            break;
        case LibUpdater::SENDFILE:
            // Ahead of the offset sent, equal to it or behind it; only ahead moves the upload on.
            switch (choice % 3) {
            case 0:
                plan.offset = sentOffset + plan.serial;
                break;
            case 1:
                plan.offset = sentOffset;
                rightOffset = false;
                break;
            default:
                plan.offset = sentOffset - plan.serial;
                rightOffset = false;
                break;
            }
            putU32(payload, plan.offset);
            if (malformed)
                payload.push_back(0);
            break;
        default: // UPLOADRESULT: the number only
            if (malformed)
                payload.push_back(0);
            break;
        }
    }

    if (otherHeader || otherNumber || malformed)
        plan.verdict = Verdict::Dropped;
    else if (coded)
        plan.verdict = Verdict::Code;
    else
        plan.verdict = rightOffset ? Verdict::Taken : Verdict::Dropped;
    return fuzzupdater::sealResponse(header, payload.data(), payload.size());
}

const Planned* findSerial(const std::vector<Planned>& plans, std::uint32_t serial)
{
    for (const Planned& p : plans)
        if (p.serial == serial)
            return &p;
    return nullptr;
}

// The reply that the exchange took must be one the plan accepts, and one of the current attempt.
void checkTaken(const Planned* p, Verdict verdict, int sends)
{
    if (!p)
        fail("outputs that no reply held");
    if (p->verdict != verdict)
        fail(p->verdict == Verdict::Dropped ? "a reply taken that the rules refuse" : "a reply taken in the wrong way");
    if (p->attempt != sends)
        fail("a reply to an earlier send taken after the resend");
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
    const std::uint8_t command = Commands[data[2] % 7];
    std::size_t at = 3;

    FuzzedTransport t;
    CmdUpdater cmd(&config, &t);
    cmd.NextCmd();

    static const std::uint8_t firma[LEN_FIRMA_FIELD] = {1, 2, 3, 4};
    std::vector<UpdateDescriptor> list;
    std::uint8_t buffer[2048];
    std::uint8_t token[LibUpdater::LEN_TOKEN] = {};
    std::uint8_t flags = 1;
    std::uint32_t stamp = 0, fd = 0, offset = command == LibUpdater::SENDFILE ? sentOffset : 0;
    std::uint16_t length = sizeof buffer, code = 0;
    const std::vector<IdUpdate> keys{{3, 1, 0x01020304}, {1, 2, 0x01060700}};
    const auto step = [&]() -> std::int8_t {
        switch (command) {
        case LibUpdater::CHECKUPDATE:
            return cmd.CmdCheckUpdate(keys, 1024, flags, list, stamp, code);
        case LibUpdater::GETUPDATE:
            return cmd.CmdGetUpdate(3, 1, 0x01020304, askedOffset, length, buffer, code);
        case LibUpdater::UPDATERESULT:
            return cmd.CmdUpdateResult(3, 1, 0x01020304, 0, 1, 2048, firma, fd, offset, code);
        case LibUpdater::GETTOKEN:
            return cmd.CmdGetToken(4, token);
        case LibUpdater::CHECKUPLOADFILE:
            return cmd.CmdCheckUploadFile(1, 5, 2, 99, firma, "log.gz", fd, offset, code);
        case LibUpdater::SENDFILE:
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
    Scrambler scramble;
    std::vector<Planned> plans;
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
            case 2: { // junk
                const std::size_t n = std::min<std::size_t>(size - at, 1 + (op >> 4) * 37);
                std::vector<std::uint8_t> junk;
                for (std::size_t i = 0; i < n; ++i)
                    junk.push_back(scramble(data[at + i]));
                if (n != 0)
                    t.inbox.push_back(std::move(junk));
                at += n;
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6: { // a reply to the last frame, whole or in two pieces
                if (t.lastFrame.empty() || at + 2 > size || plans.size() >= 60000)
                    break;
                Planned plan;
                plan.serial = std::uint32_t(plans.size() + 1);
                plan.attempt = t.sends;
                std::size_t used = 0;
                std::vector<std::uint8_t> reply = buildReply(t.lastFrame, command, data[at], data[at + 1],
                                                             data + at + 2, size - at - 2, scramble, plan, used);
                at += 2 + used;
                plans.push_back(std::move(plan));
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

    if (result == CmdUpdater::CMD_SERVER_CODE) {
        if (command == LibUpdater::GETTOKEN)
            fail("a result code from a command that has none");
        checkTaken(findSerial(plans, code), Verdict::Code, t.sends);
    } else if (result == CmdUpdater::CMD_BAD_FRAME) {
        // Only a GETTOKEN answer with a result code cannot be read: the command has no result code, and
        // such an answer holds no token.
        const bool coded = std::any_of(plans.begin(), plans.end(), [&](const Planned& p) {
            return p.verdict == Verdict::Code && p.attempt == t.sends;
        });
        if (command != LibUpdater::GETTOKEN || !coded)
            fail("an unreadable reply that the rules accept");
    } else if (result == CmdUpdater::CMD_DONE) {
        const Planned* p = nullptr;
        switch (command) {
        case LibUpdater::CHECKUPDATE:
            p = findSerial(plans, stamp);
            checkTaken(p, Verdict::Taken, t.sends);
            if (flags != p->flags || list.size() * 17 != p->free.size())
                fail("an update list other than the reply held");
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::uint8_t* e = p->free.data() + 17 * i;
                const UpdateDescriptor& d = list[i];
                if (d.IdTipoUpd != readU16BE(e) || d.IdDisp != e[2] || d.Version != readU32BE(e + 3) ||
                    d.Formato != readU16BE(e + 7) || d.LenFile != readU32BE(e + 9) ||
                    std::memcmp(d.Firma, e + 13, 4) != 0)
                    fail("an update list entry other than the reply held");
            }
            break;
        case LibUpdater::GETUPDATE:
            if (length < 4)
                fail("a fragment without the reply's first bytes");
            p = findSerial(plans, readU32BE(buffer));
            checkTaken(p, Verdict::Taken, t.sends);
            if (length != 4 + p->free.size() || !std::equal(p->free.begin(), p->free.end(), buffer + 4))
                fail("a fragment other than the reply held");
            break;
        case LibUpdater::UPDATERESULT:
        case LibUpdater::CHECKUPLOADFILE:
            p = findSerial(plans, fd);
            checkTaken(p, Verdict::Taken, t.sends);
            if (offset != p->offset)
                fail("an offset other than the reply held");
            break;
        case LibUpdater::GETTOKEN:
            p = findSerial(plans, readU32BE(token));
            checkTaken(p, Verdict::Taken, t.sends);
            if (std::memcmp(token, p->free.data(), LibUpdater::LEN_TOKEN) != 0)
                fail("a token other than the reply held");
            break;
        case LibUpdater::SENDFILE: {
            // The next offset names the reply: ahead and behind by its serial, or equal to the one sent.
            const auto held = std::find_if(plans.begin(), plans.end(), [&](const Planned& q) {
                return q.attempt == t.sends && q.offset == offset;
            });
            checkTaken(held == plans.end() ? nullptr : &*held, Verdict::Taken, t.sends);
            break;
        }
        default: { // UPLOADRESULT gives nothing back that names the reply
            const bool taken = std::any_of(plans.begin(), plans.end(), [&](const Planned& q) {
                return q.verdict == Verdict::Taken && q.attempt == t.sends;
            });
            if (!taken)
                fail("done without a reply the rules accept");
            break;
        }
        }
        if (code != 0)
            fail("done with a result code");
    }
    return 0;
}
