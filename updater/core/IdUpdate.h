#pragma once

#include <cstdint>

// The key of an installed module or of an update: device, update type and version.
struct IdUpdate
{
    std::uint8_t IdDisp = 0;     // 1 the application, 3 and 4 the card reader by hardware generation
    std::uint16_t IdTipoUpd = 0; // 1 reader firmware, 2 application installer
    std::uint32_t Version = 0;
};
