// setBuffer of a ProtocoloVeltor in mode 0, then the getters and the dump.

#include "FuzzFrames.h"
#include "FuzzInit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzframes::fuzzFrame<ProtocoloVeltor>(0, data, size);
    return 0;
}
