/*
 * Passes every call unchanged to the core it creates and owns, so users of the public object need
 * not include the core's header. No state is kept here besides that pointer.
 */
#include "updater/core/CUpdater.h"

#include "updater/core/CUpdaterCore.h"

CUpdater::CUpdater(const UpdaterCoreConfig& config, CUpdaterInterfaz* interfaz)
    : core(new CUpdaterCore(config, interfaz))
{
}

// Defined here, where CUpdaterCore is a complete type; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
CUpdater::~CUpdater() = default;

void CUpdater::Task()
{
    core->Task();
}

void CUpdater::GetStatus(UpdaterStatus& status) const
{
    core->GetStatus(status);
}

void CUpdater::StartCiclo(std::int32_t flags)
{
    core->StartCiclo(flags);
}

void CUpdater::StopCiclo()
{
    core->StopCiclo();
}

void CUpdater::ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code)
{
    core->ApplyResult(IdDisp, IdTipoUpd, Version, code);
}

void CUpdater::ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                           std::uint16_t Formato, const char* resultFile)
{
    core->ApplyResult(IdDisp, IdTipoUpd, Version, code, Formato, resultFile);
}

void CUpdater::ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                           std::uint16_t Formato, std::uint32_t length, const std::uint8_t* data)
{
    core->ApplyResult(IdDisp, IdTipoUpd, Version, code, Formato, length, data);
}
