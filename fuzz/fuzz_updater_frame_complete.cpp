// The frame-complete test of the update protocol against the parse. Raw input: the test must agree
// with the frame's length rule summed without wrapping, in both forms. Then a frame sealed around the
// input's payload with its true length: incomplete for every shorter count, complete when whole, and
// gathered piece by piece it completes exactly with its last byte.

#include "FuzzUpdater.h"
#include "updater/core/ProtocoloUpdater.h"

#include <cstring>

using fuzzupdater::fail;
using LibUpdater::ProtocoloOrvan;
using LibUpdater::ProtocoloUpdater;

namespace
{

bool expected(const std::uint8_t* bytes, std::size_t count, bool response)
{
    const std::size_t header = response ? 16 : 14;
    if (count < header)
        return false;
    const std::size_t n = std::size_t(bytes[header - 2]) << 8 | bytes[header - 1];
    return count >= n + header + 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    const std::uint16_t count = std::uint16_t(size);
    for (bool response : {true, false})
        if (ProtocoloOrvan::isFrameComplete(data, count, response) != expected(data, size, response))
            fail("the frame-complete test disagrees with the length rule");

    ProtocoloUpdater raw(ProtocoloOrvan::DIRECTION_RESPONSE);
    if (raw.Buffer2Object(data, count) && size < 20)
        fail("a frame shorter than header and CRC parsed");

    if (size < 16 || size > 0xFFFF - 20)
        return 0;
    const std::vector<std::uint8_t> frame = fuzzupdater::sealResponse(data, data + 16, size - 16);
    const std::uint16_t total = std::uint16_t(frame.size());
    if (!ProtocoloOrvan::isFrameComplete(frame.data(), total, true))
        fail("a whole frame is not complete");
    for (std::uint16_t shorter : {std::uint16_t(total - 1), std::uint16_t(16), std::uint16_t(total / 2)})
        if (shorter < total && ProtocoloOrvan::isFrameComplete(frame.data(), shorter, true))
            fail("a part of a frame is complete");

    // Pieces of sizes from the input, as the exchange gathers them.
    std::size_t have = 0;
    std::size_t cut = 0;
    while (have < total) {
        const std::size_t piece = 1 + data[cut++ % size] % 97;
        have = std::min<std::size_t>(total, have + piece);
        const bool done = ProtocoloOrvan::isFrameComplete(frame.data(), std::uint16_t(have), true);
        if (done != (have == total))
            fail("the gathered pieces completed at the wrong count");
    }

    // Whether its payload decodes or not, the parse of the whole frame takes the header from it.
    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_RESPONSE);
    p.Buffer2Object(frame.data(), total);
    if (p.getComando() != frame[6] || p.getLenPayload() != total - 20)
        fail("the header of a checked frame was not taken");
    return 0;
}
