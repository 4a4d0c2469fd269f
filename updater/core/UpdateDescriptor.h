#pragma once

#include "updater/core/UpdateFiles.h"

#include <cstdint>
#include <string>

// One entry of the update server's list (CHECKUPDATE response). Version 0 or LenFile 0 means there is
// nothing to download. Formato is passed through unchanged.
struct UpdateDescriptor
{
    std::uint8_t IdDisp = 0;
    std::uint16_t IdTipoUpd = 0;
    std::uint32_t Version = 0;
    std::uint16_t Formato = 0;
    std::uint32_t LenFile = 0;
    std::uint8_t Firma[LEN_FIRMA_FIELD] = {}; // the first GetLenFirma() bytes hold the signature
};

// One folder whose files the UPLOAD cycle may offer to the server.
struct UploadDir
{
    std::string Path;
    std::uint8_t IdDisp = 0;
    std::uint16_t IdTipoFile = 0;
    std::uint16_t Formato = 0;
};
