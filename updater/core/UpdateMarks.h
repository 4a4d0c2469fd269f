#pragma once

#include "updater/core/UpdateFiles.h"

#include <cstddef>
#include <cstdint>

// Marks: small records the application keeps for the update core under a kind and an update key. A
// mark's data are the raw bytes of the record below (little-endian, as the records lie in memory on
// the machines this library runs on), so the layouts are fixed.

enum class MarkId : std::uint32_t
{
    APPLYSTART = 3, // no data: the download passed verification and applying has begun
    APPLY = 4,      // no data: older form of an applied mark
    APPLY2 = 5,     // 1 byte (an ApplyCode) or a MarkApply3: older form of a result mark
    EXTAPPLY = 6,   // no data: the application applies the update itself
    APPLY3 = 7,     // MarkApply3: result of applying, waiting to be reported
    DWLD2 = 8,      // MarkDwld2: the file is completely downloaded
    VERIFY2 = 9,    // MarkVerify2: verification is done, with its code
};

// The result of applying an update as reported to the server (UPDATERESULT's ResultCode). When
// verification failed its VerifyIntegrityCode is reported instead.
using ApplyCode = std::uint32_t;
constexpr ApplyCode APPLY_OK = 0;
constexpr ApplyCode APPLY_EXTERNAL = 1;         // applied by the application itself (EXTAPPLY)
constexpr ApplyCode APPLY_NOT_REPORTED = 2;     // the application reported nothing
constexpr ApplyCode APPLY_REGISTER_REFUSED = 8; // the application refused to register an applied update
constexpr ApplyCode APPLY_APP_CODE_BASE = 32;   // + the code the application reported

using VerifyIntegrityCode = std::uint32_t;
constexpr VerifyIntegrityCode VERIFY_OK = 0;
constexpr VerifyIntegrityCode VERIFY_MAKEDIR_FAILED = 3;    // the update's folder could not be created
constexpr VerifyIntegrityCode VERIFY_MOVE_FAILED = 4;       // the file could not be moved into it
constexpr VerifyIntegrityCode VERIFY_SIGNATURE_DIFFERS = 6; // also when the file cannot be read
constexpr VerifyIntegrityCode VERIFY_APP_CODE_BASE = 32;    // + the application's refusal code

constexpr std::uint32_t MARK_FILENAME_SIZE = 2048;

struct MarkDwld2
{
    std::uint16_t Formato;
    std::uint8_t Reserved[2];
    std::uint32_t LenFile;
    std::uint8_t Firma[LEN_FIRMA_FIELD];
};

struct MarkVerify2
{
    VerifyIntegrityCode Code;
};

struct MarkApply3
{
    ApplyCode Code;
    std::uint16_t Formato;
    std::uint8_t Reserved[2];
    std::uint32_t LenFile;
    std::uint8_t Firma[LEN_FIRMA_FIELD];
    char FileName[MARK_FILENAME_SIZE]; // NUL-terminated name of a result file, or empty
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "marks are stored as little-endian records");
static_assert(sizeof(MarkDwld2) == 40 && offsetof(MarkDwld2, LenFile) == 4 && offsetof(MarkDwld2, Firma) == 8,
              "MarkDwld2 layout");
static_assert(sizeof(MarkVerify2) == 4, "MarkVerify2 layout");
static_assert(sizeof(MarkApply3) == 2092 && offsetof(MarkApply3, Formato) == 4 && offsetof(MarkApply3, LenFile) == 8 &&
                  offsetof(MarkApply3, Firma) == 12 && offsetof(MarkApply3, FileName) == 44,
              "MarkApply3 layout");
