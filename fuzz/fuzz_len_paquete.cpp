// The frame-length rule on the first bytes of a frame, in both header forms.

#include "FuzzInit.h"
#include "protocol/ProtocoloOrvan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// abort() ends the run, so the fuzzer keeps the input that broke the rule, and callers need no
// return path.
[[noreturn]] void fail(const char* why)
{
    fprintf(stderr, "fuzz invariant broken: %s\n", why);
    abort();
}

void check(const uint8_t* data, quint16 size, bool respuesta)
{
    const quint32 h = respuesta ? 12 : 10;
    quint16 len = size;
    // Start values that show whether the call wrote its outputs: under 3 bytes, both must still be
    // 0xAA and len must still be size.
    quint8 version = 0xAA, comando = 0xAA;
    const ErrorProtocolo e = ProtocoloOrvan::getLenPaquete(data, len, version, comando, respuesta);
    if (size < 3) {
        if (e != ErrorProtocolo::BufferVeryLittle || version != 0xAA || comando != 0xAA || len != size)
            fail("fewer than 3 bytes wrote an output");
        return;
    }
    if (version != data[1] || comando != data[2])
        fail("version or Commando not taken from bytes 1 and 2");
    // Header, payload and 4 closing bytes, summed in 32 bits so that nothing wraps. A request
    // whose bytes 8 and 9 are 00 05 gives 10 + 5 + 4 = 19; FF FF gives 65549, which must come back
    // as BadLen.
    const quint32 total = size >= h ? h + (quint32(data[h - 2]) << 8 | data[h - 1]) + 4 : 0;
    switch (e) {
    case ErrorProtocolo::Ok:
        // Ok needs only the whole header: total may be larger than size, as the rest of the frame
        // is not looked at.
        if (size < h || len != total || total > 65535)
            fail("a frame length that the header does not give");
        break;
    case ErrorProtocolo::BufferVeryLittle:
        if (size >= h || len != size)
            fail("a whole header reported as too little");
        break;
    case ErrorProtocolo::BadLen:
        if (size < h || total <= 65535 || len != size)
            fail("a possible frame length refused");
        break;
    default:
        fail("unexpected result");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Sizes travel as quint16 below; a larger one would wrap in the cast.
    if (size > 0xFFFF)
        return 0;
    // An exact copy on the heap, so that a read past the given bytes is caught.
    uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    check(copy, quint16(size), false);
    check(copy, quint16(size), true);
    free(copy);
    return 0;
}
