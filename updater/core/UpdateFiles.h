#pragma once

#include <cstdint>
#include <string>

// Size of the signature field (`Firma`) of an update, result or upload file. The signature itself is
// a CRC-32 kept least significant byte first in the first four bytes; the rest is zero.
constexpr std::uint32_t LEN_FIRMA_FIELD = 32;

// Number of signature bytes that travel in the update protocol: 4, whatever the file's format.
std::uint32_t GetLenFirma();

// The name the library gives an update's file and folder: "%02X_%04X_%08X" of device, update type and
// version, for example 03_0001_00010203.
std::string UpdateFileName(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version);

// The older folder name "%02X_%02X_%08X", removed together with the current form.
std::string LegacyUpdateFileName(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version);
