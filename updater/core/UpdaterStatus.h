#pragma once

#include <cstdint>
#include <string>

// What the update core is doing (UpdaterStatus::TipoCiclo). The value 1 is never used.
enum TipoCiclo : std::int32_t
{
    STATUS_IDLE = 0,
    STATUS_UPDATING = 2,
    STATUS_UPLOADING = 3,
    STATUS_STARTING = 4,
    STATUS_SENDRESULTSAPPLIED = 5,
    STATUS_SENDRESULTSPENDING = 6,
};

// Results of a cycle or an item. A positive value is a result code sent by the server.
enum CycleResult : std::int32_t
{
    CYCLE_RUNNING = 0,
    CYCLE_DONE = -1,
    CYCLE_NOT_REQUESTED = -2,
    CYCLE_NO_CONNECTION = -10, // no connection, or a command gave up after its retries
    CYCLE_BAD_FRAME = -11,     // a request could not be built or a response could not be read
    CYCLE_BAD_SIGNATURE = -12,
    CYCLE_FILE_ERROR = -13,
    CYCLE_VERIFY_FAILED = -15,
    CYCLE_APPLY_FAILED = -16,
    CYCLE_UPLOAD_REFUSED = -17,
    CYCLE_CANCELLED = -18,
    CYCLE_OTHER = -127,
};

// The update core's status, copied out after every step. A new core has every field 0 and the text
// empty, except the UPDATE and UPLOAD results, which start as "not requested".
struct UpdaterStatus
{
    std::int32_t TipoCiclo = STATUS_IDLE;
    std::uint8_t IdDisp = 0;
    std::uint16_t IdTipoUpd = 0;  // 0 in an UPLOAD cycle
    std::uint16_t IdTipoFile = 0; // 0 in an UPDATE cycle
    std::uint32_t Version = 0;
    std::string FileName; // the current update file's name, or the upload file's
    std::uint32_t OffsetItem = 0;
    std::uint32_t LenItem = 0;
    std::int32_t ResultItem = CYCLE_RUNNING;
    std::uint32_t NroItem = 0; // counting from 1
    std::uint32_t CantItems = 0;
    std::uint32_t OffsetTotal = 0;
    std::uint32_t LenTotal = 0;
    std::int32_t UpdateResult = CYCLE_NOT_REQUESTED;
    std::int32_t UploadResult = CYCLE_NOT_REQUESTED;
    std::int32_t SendResultAppliedResult = CYCLE_RUNNING;
    std::int32_t SendResultPendingResult = CYCLE_RUNNING;
};
