#pragma once

#include "updater/core/UpdaterCoreConfig.h"
#include "updater/core/UpdaterStatus.h"

#include <cstdint>
#include <memory>

class CUpdaterCore;
class CUpdaterInterfaz;

// The update library's public object: owns the update core and passes the application's calls on to
// it. The application's updater thread creates one with its configuration and its interface object
// (which stays the application's), calls Task about every 10 ms and GetStatus after each call, and
// reports the outcome of applying an update through ApplyResult, from inside
// CUpdaterInterfaz::ApplyUpdate or between two Task calls. Not thread-safe: one thread at a time.
class CUpdater
{
public:
    // The configuration is copied; the interface must not be null and must outlive this object.
    CUpdater(const UpdaterCoreConfig& config, CUpdaterInterfaz* interfaz);
    ~CUpdater();
    CUpdater(const CUpdater&) = delete;
    CUpdater& operator=(const CUpdater&) = delete;

    void Task();
    void GetStatus(UpdaterStatus& status) const;
    // Bit 0 requests an UPDATE cycle, bit 1 an UPLOAD cycle, at the next pass.
    void StartCiclo(std::int32_t flags);
    // Cancels a running UPDATE or UPLOAD cycle before its next command.
    void StopCiclo();

    // Records the result of applying an update: code 0 applied, any other the application's failure.
    void ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code);
    // The same with a result file, given by its path, for the update server.
    void ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                     std::uint16_t Formato, const char* resultFile);
    // The same with result data, which the library writes to a result file first.
    void ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                     std::uint16_t Formato, std::uint32_t length, const std::uint8_t* data);

private:
    std::unique_ptr<CUpdaterCore> core;
};
