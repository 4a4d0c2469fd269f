// setBuffer of a ProtocoloLumetra in mode 1, then the getters and the dump.

#include "FuzzFrames.h"
#include "FuzzInit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzframes::fuzzFrame<ProtocoloLumetra>(1, data, size);
    return 0;
}
