// Build and parse of the update protocol's two largest everyday frames: a CHECKUPDATE with 128
// module keys (request) and 128 entries (reply), and a GETUPDATE with a 1024-byte fragment. Each
// reports frames per second and bytes per second.

#include "installation_settings.h"
#include "updater/core/ByteOrder.h"
#include "updater/core/ProtocoloUpdater.h"
#include "updater/core/UpdaterCrc32.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using LibUpdater::ProtocoloOrvan;
using LibUpdater::ProtocoloUpdater;

namespace
{

// Puts the payload behind a 16-byte header and closes with a CRC, so the parse benchmarks get a
// frame that does not come from ProtocoloUpdater's own build. Sizes are cast to 16 bits, which
// limits the payload to 65519 bytes.
std::vector<std::uint8_t> seal(std::uint8_t command, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame = {1, 8, 0, 1, 0, 1, command, 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0};
    // Bytes 14 and 15 hold the length of the payload alone, high byte first: 1032 bytes are stored
    // as 04 08.
    writeU16BE(frame.data() + 14, std::uint16_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.resize(frame.size() + 4);
    // The CRC covers header and payload but not its own four bytes: 16 + 1032 gives 1048 covered
    // bytes in a frame of 1052. The length must be in place before this, because it is covered
    // too.
    const std::uint16_t covered = std::uint16_t(frame.size() - 4);
    // Unlike the length, the CRC is stored low byte first.
    writeU32LE(frame.data() + covered,
               CalculateCrc32OfBuffer(frame.data(), InstallationSettings::frameCrcStart, covered));
    return frame;
}

// The payload is 9 leading bytes plus 17 per entry, so 128 entries make 2185 bytes and a sealed
// frame of 2205.
std::vector<std::uint8_t> checkUpdateReply(int entries)
{
    std::vector<std::uint8_t> p(9 + 17 * entries);
    writeU32BE(p.data(), 42);
    writeU32BE(p.data() + 4, 0x5F000000);
    p[8] = 1;
    for (int i = 0; i < entries; ++i) {
        // Entry i starts at 9 + 17 * i, so entry 1 starts at byte 26. Its fields at offsets 0, 2,
        // 3, 7, 9 and 13 fill the 17 bytes without a gap.
        std::uint8_t* e = p.data() + 9 + 17 * i;
        writeU16BE(e, 1);
        e[2] = std::uint8_t(i);
        writeU32BE(e + 3, 0x01000000u + std::uint32_t(i));
        writeU16BE(e + 7, 1);
        writeU32BE(e + 9, 4u << 20);
        writeU32LE(e + 13, 0xC0FFEE00u + std::uint32_t(i));
    }
    return seal(LibUpdater::CHECKUPDATE, p);
}

std::vector<std::uint8_t> getUpdateReply(int bytes)
{
    std::vector<std::uint8_t> p(8 + bytes);
    writeU32BE(p.data(), 42);
    writeU32BE(p.data() + 4, 0x10000);
    // The product is cut to eight bits; as 31 is odd, 256 successive bytes take 256 different
    // values.
    for (int i = 0; i < bytes; ++i)
        p[8 + i] = std::uint8_t(i * 31);
    return seal(LibUpdater::GETUPDATE, p);
}

// One object serves the whole run, so its construction is not timed, while clear() and the setters
// count as part of each build.
void BM_BuildCheckUpdate128(benchmark::State& state)
{
    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_REQUEST);
    std::size_t bytes = 0;
    for (auto _ : state) {
        p.clear();
        p.setHeader(1, 1, 1, LibUpdater::CHECKUPDATE, 1, 0x0A0B0C0D);
        p.setNroSecFrame(42);
        p.setFragmentoFlags(1);
        p.setLenFrag(1024);
        for (std::uint16_t k = 0; k < 128; ++k)
            p.setIdUpdate(1, std::uint8_t(k), 0x01000000u + k, k);
        const std::uint8_t* frame = nullptr;
        std::uint16_t length = 0;
        if (!p.Object2Buffer(frame, length))
            state.SkipWithError("build refused");
        benchmark::DoNotOptimize(frame);
        bytes += length;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(std::int64_t(bytes));
}

// The reply is sealed once before the loop, so only parsing and reading the fields are timed.
void BM_ParseCheckUpdate128(benchmark::State& state)
{
    const std::vector<std::uint8_t> reply = checkUpdateReply(128);
    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_RESPONSE);
    for (auto _ : state) {
        if (!p.Buffer2Object(reply.data(), std::uint16_t(reply.size())))
            state.SkipWithError("parse refused");
        std::uint16_t tipo = 0, formato = 0;
        std::uint8_t disp = 0;
        std::uint32_t version = 0, len = 0;
        std::uint8_t firma[LEN_FIRMA_FIELD];
        // The loop has no entry count of its own: it ends when getIdUpdate refuses index i.
        for (std::uint16_t i = 0; p.getIdUpdate(tipo, disp, version, i); ++i) {
            p.getFormato(formato, i);
            p.getLenFile(len, i);
            p.getFirmaFile(firma, i);
        }
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations() * reply.size()));
}

void BM_BuildGetUpdate(benchmark::State& state)
{
    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_REQUEST);
    std::uint32_t offset = 0;
    for (auto _ : state) {
        p.clear();
        p.setHeader(1, 1, 1, LibUpdater::GETUPDATE, 1, 0x0A0B0C0D);
        p.setNroSecFrame(42);
        p.setIdUpdate(1, 3, 0x01000000, 0);
        // The offset moves on by one fragment per pass, so successive requests differ. The first
        // asks for 1024, and the unsigned sum wraps to 0 after 4194304 passes.
        p.setOffset(offset += 1024);
        p.setLenFrag(1024);
        const std::uint8_t* frame = nullptr;
        std::uint16_t length = 0;
        if (!p.Object2Buffer(frame, length))
            state.SkipWithError("build refused");
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseGetUpdate1024(benchmark::State& state)
{
    const std::vector<std::uint8_t> reply = getUpdateReply(1024);
    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_RESPONSE);
    std::uint8_t data[1024];
    for (auto _ : state) {
        if (!p.Buffer2Object(reply.data(), std::uint16_t(reply.size())))
            state.SkipWithError("parse refused");
        std::uint32_t offset = 0;
        // Starts as the capacity of data, which equals the 1024 fragment bytes in the reply.
        std::uint16_t length = sizeof data;
        p.getOffset(offset);
        p.getDatos(data, length);
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations() * reply.size()));
}

} // namespace

BENCHMARK(BM_BuildCheckUpdate128);
BENCHMARK(BM_ParseCheckUpdate128);
BENCHMARK(BM_BuildGetUpdate);
BENCHMARK(BM_ParseGetUpdate1024);

BENCHMARK_MAIN();
