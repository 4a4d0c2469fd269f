#pragma once

// The update-server transport and clock as a test scripts them: the clock moves only when the test
// moves it; received bytes arrive as pieces at set times; sends can be made to fail; a responder may
// queue answers when a frame goes out.

#include "StubInterfaz.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

namespace coretest
{

class ScriptedTransport : public StubInterfaz
{
public:
    struct Piece
    {
        std::uint32_t at;
        std::vector<std::uint8_t> bytes;
        bool readFailure = false;
    };
    struct Sent
    {
        std::uint32_t at;
        std::vector<std::uint8_t> frame;
        bool ok;
    };

    std::uint32_t now = 0;
    std::deque<Piece> inbox;
    std::deque<bool> sendResults; // the next sends' outcomes; true once used up
    std::vector<Sent> sends;
    int discards = 0;
    // Called after every successful send with its number among the successful ones.
    std::function<void(const std::vector<std::uint8_t>& frame, int sent)> onSend;
    // When set, bytes are always pending and every read takes the next chunk of this stream.
    std::function<std::vector<std::uint8_t>()> stream;

    void deliver(std::uint32_t at, std::vector<std::uint8_t> bytes) { arrive({at, std::move(bytes)}); }
    void failRead(std::uint32_t at) { arrive({at, {}, true}); }
    int successfulSends() const
    {
        return int(std::count_if(sends.begin(), sends.end(), [](const Sent& s) { return s.ok; }));
    }

    bool SendFrame(const std::uint8_t* frame, std::uint16_t length) override
    {
        bool ok = true;
        if (!sendResults.empty()) {
            ok = sendResults.front();
            sendResults.pop_front();
        }
        sends.push_back({now, std::vector<std::uint8_t>(frame, frame + length), ok});
        if (ok && onSend)
            onSend(sends.back().frame, successfulSends() - 1);
        return ok;
    }
    bool DataPending() override { return stream || (!inbox.empty() && inbox.front().at <= now); }
    std::int32_t ReceiveData(std::uint8_t* buffer, std::uint32_t room) override
    {
        if (stream) {
            const std::vector<std::uint8_t> chunk = stream();
            const std::size_t n = std::min<std::size_t>(room, chunk.size());
            if (n != 0)
                std::memcpy(buffer, chunk.data(), n);
            return std::int32_t(n);
        }
        if (!DataPending())
            return 0;
        Piece& p = inbox.front();
        if (p.readFailure) {
            inbox.pop_front();
            return -1;
        }
        const std::size_t n = std::min<std::size_t>(room, p.bytes.size());
        if (n != 0)
            std::memcpy(buffer, p.bytes.data(), n);
        p.bytes.erase(p.bytes.begin(), p.bytes.begin() + long(n));
        if (p.bytes.empty())
            inbox.pop_front();
        return std::int32_t(n);
    }
    void DiscardInput() override
    {
        ++discards;
        while (!inbox.empty() && inbox.front().at <= now)
            inbox.pop_front();
    }
    std::uint32_t ElapsedMs() override { return now; }
    std::uint32_t ElapsedSeconds() override { return now / 1000; }

private:
    // Pieces arrive in time order; one of the same time as another comes after it.
    void arrive(Piece p)
    {
        inbox.insert(
            std::upper_bound(inbox.begin(), inbox.end(), p, [](const Piece& a, const Piece& b) { return a.at < b.at; }),
            std::move(p));
    }
};

} // namespace coretest
