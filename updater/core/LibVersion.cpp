/*
 * Builds the version record in one place and packs its parts into a number, so both forms agree.
 */
#include "LibVersion.h"

LibVersion GetLibVersion()
{
    LibVersion v;
    v.Major = 3;
    v.Minor = 1;
    v.Patch = 2;
    return v;
}

std::uint32_t GetLibVersionNumber(std::uint32_t* version)
{
    const LibVersion v = GetLibVersion();
    const std::uint32_t number = (std::uint32_t(v.Major) << 24) | (std::uint32_t(v.Minor) << 16) | v.Patch;
    if (version)
        *version = number;
    return number;
}
