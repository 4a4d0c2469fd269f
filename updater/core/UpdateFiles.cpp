/*
 * Fixes how many signature bytes the protocol carries and builds the hexadecimal names of an
 * update's file and folder from its device, type and version.
 */
#include "updater/core/UpdateFiles.h"

#include <cstdio>

std::uint32_t GetLenFirma()
{
    return 4;
}

std::string UpdateFileName(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version)
{
    // The longest result is 2 + 1 + 4 + 1 + 8 = 16 characters plus the terminator, so nothing is
    // cut.
    char name[24];
    std::snprintf(name, sizeof name, "%02X_%04X_%08X", unsigned(IdDisp), unsigned(IdTipoUpd), unsigned(Version));
    return name;
}

std::string LegacyUpdateFileName(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version)
{
    char name[24];
    // The type's width is a minimum: type 1 gives 01 instead of 0001, but from 0x1000 up both
    // forms are identical.
    std::snprintf(name, sizeof name, "%02X_%02X_%08X", unsigned(IdDisp), unsigned(IdTipoUpd), unsigned(Version));
    return name;
}
