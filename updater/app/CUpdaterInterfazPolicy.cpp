// The update policy: the modules reported to the update server, the application's own verification,
// and what becomes of each verified update (reader firmware flashed by the engine, an installer handed
// to the installer manager, anything else left unapplied). Nothing is ever uploaded.

#include "updater/core/CUpdater.h"

#include "engine/UpdateApplyServices.h"
#include "updater/app/Actualizador.h"
#include "updater/app/CUpdaterImplementation.h"
#include "updater/app/CUpdaterInterfazImplementation.h"
#include "updater/app/UpdateKeys.h"
#include "updater/app/UpdaterAppLog.h"

#include <algorithm>
#include <optional>

namespace
{
// The lines with which the two apply operations and the upload hand-over name what they were given;
// an upload has no version.
void logArrival(const char* method, const char* path, quint8 disp, quint16 type,
                std::optional<quint32> version = std::nullopt)
{
    writeInterfazLine(QStringLiteral("Llega metodo: ") + method);
    writeInterfazLine(QStringLiteral("Path: ") + QString::fromUtf8(path));
    writeInterfazLine(QStringLiteral("dispositivo: ") + QString::number(disp));
    writeInterfazLine(QStringLiteral("tipo Update: ") + QString::number(type));
    if (version) {
        writeInterfazLine(QStringLiteral("Version: ") + QString::number(*version));
    }
}
} // namespace

bool CUpdaterInterfazImplementation::GetUpdateVersionList(std::vector<IdUpdate>& list)
{
    list.clear();
    if (readerFirmwareVersion != 0 && readerDisp != 0) {
        list.push_back(IdUpdate{readerDisp, UPD_FIRMWARE, readerFirmwareVersion});
    }
    list.push_back(IdUpdate{DISP_APPLICATION, UPD_INSTALLER, Actualizador::instance()->installedVersion()});
    return true;
}

bool CUpdaterInterfazImplementation::RegisterApply(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version)
{
    writeInterfazLine(QStringLiteral("Disp: ") + QString::number(IdDisp) + " Upd: " + QString::number(IdTipoUpd) +
                      " Version: " + QString::number(Version));
    return true;
}

bool CUpdaterInterfazImplementation::AcceptUploadFile(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoFile)
{
    writeInterfazLine(QStringLiteral("LLega archivo para subir: ") + QString::fromUtf8(path) +
                      " ,disp: " + QString::number(IdDisp) + " tipoUpload: " + QString::number(IdTipoFile));
    return false;
}

bool CUpdaterInterfazImplementation::VerifyIntegrity(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                                     std::uint32_t Version, std::uint32_t* code)
{
    writeInterfazLine(QStringLiteral("Verifica integridad de archivo: ") + QString::fromUtf8(path) +
                      " Disp: " + QString::number(IdDisp) + " tipoUpd: " + QString::number(IdTipoUpd) +
                      " Version: " + QString::number(Version));
    if (code) {
        *code = 0;
    }
    return true;
}

bool CUpdaterInterfazImplementation::NeedExternalApply(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                                       std::uint32_t Version)
{
    logArrival("NeedExternalApply", path, IdDisp, IdTipoUpd, Version);
    if (IdDisp == DISP_APPLICATION && IdTipoUpd == UPD_INSTALLER) {
        // An installer that did not reach the installer folder is not applied outside the core: the
        // core then records it as not applied, and it is downloaded again.
        return Actualizador::instance()->moveInstaller(QString::fromUtf8(path));
    }
    return false;
}

void CUpdaterInterfazImplementation::ApplyUpdate(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                                 std::uint32_t Version)
{
    if (readerDisp != 0 && IdDisp == readerDisp && IdTipoUpd == UPD_FIRMWARE && engine) {
        flashReaderFirmware(path, IdDisp, Version);
    }
    logArrival("ApplyUpdate", path, IdDisp, IdTipoUpd, Version);
}

void CUpdaterInterfazImplementation::flashReaderFirmware(const char* path, std::uint8_t IdDisp, std::uint32_t Version)
{
    const auto report = [&](std::uint32_t code) {
        if (facade) {
            facade->ApplyResult(IdDisp, UPD_FIRMWARE, Version, code);
        }
    };
    // The reader the core was built for; the engine writes to no other.
    FirmwareTarget target;
    target.hardwareMajor = IdDisp == DISP_READER_HW3 ? 3 : 2;
    target.idTerminal = owner ? owner->getBuiltIdTerminal() : 0;
    const quint32 departures = engine->retirosLector();
    const auto written = std::find_if(firmwareWritten.begin(), firmwareWritten.end(), [&](const FirmwareWritten& f) {
        return f.idTerminal == target.idTerminal && f.idDisp == IdDisp && f.version == Version &&
               f.departures == departures;
    });
    if (written != firmwareWritten.end()) {
        // A reader that runs an application and is offered the same firmware again does not run it,
        // however the flash was judged, and writing it again would give the same. One left with its boot
        // loader alone is written again, a few times.
        const bool bootLoaderAlone = engine->lectorSinAplicacion();
        if (!bootLoaderAlone || written->writes >= kWritesPerReader) {
            const QString why =
                bootLoaderAlone ? QStringLiteral("firmware escrito ") + QString::number(written->writes) +
                                      QStringLiteral(" veces en este lector, que sigue sin aplicacion valida; no se "
                                                     "vuelve a escribir. Version: ")
                : written->notTaken
                    ? QStringLiteral("firmware no se vuelve a escribir, el lector no lo tomo. Version: ")
                    : QStringLiteral("firmware ya escrito en este lector y ofrecido otra vez, el "
                                     "lector no lo ejecuta; no se vuelve a escribir. Version: ");
            writeInterfazError(why + QString::number(Version) + " Terminal: " + QString::number(target.idTerminal));
            report(kFirmwareNotTaken);
            return;
        }
        writeInterfazLine(QStringLiteral("firmware ya escrito en este lector, que informa no tener aplicacion "
                                         "valida; se escribe otra vez. Version: ") +
                          QString::number(Version) + " Terminal: " + QString::number(target.idTerminal));
    }
    // A firmware found meant for another reader than the connected one is not tried on that reader again.
    FirmwareTarget connected;
    const bool known = engine->lectorConectado(connected);
    const bool mismatched =
        known && std::any_of(firmwareMismatched.begin(), firmwareMismatched.end(), [&](const FirmwareMismatch& f) {
            return f.idTerminal == target.idTerminal && f.idDisp == IdDisp && f.version == Version &&
                   f.connected.idTerminal == connected.idTerminal &&
                   f.connected.hardwareMajor == connected.hardwareMajor;
        });
    if (mismatched) {
        writeInterfazError(QStringLiteral("firmware de otro lector, no se vuelve a intentar en el lector conectado. "
                                          "Version: ") +
                           QString::number(Version) + " Terminal: " + QString::number(connected.idTerminal) +
                           " Hardware: " + QString::number(connected.hardwareMajor));
        return;
    }
    // The image of the file the core applies; memory may hold another firmware, or none.
    const QByteArray image = holdsFirmware(QString::fromUtf8(path)) ? readerFirmware : QByteArray();
    if (image.isEmpty()) {
        writeInterfazError(QStringLiteral("no hay imagen de firmware para: ") + QString::fromUtf8(path));
        return;
    }
    for (int attempt = 0; attempt < kFlashAttempts; ++attempt) {
        FirmwareEnd end = FirmwareEnd::Failed;
        if (engine->actualizarFirmware(image, Version, &target, &end)) {
            recordWritten(target.idTerminal, IdDisp, Version, false);
            report(0);
            return;
        }
        if (end == FirmwareEnd::NotTaken) {
            // Written whole and still not reported: writing it again gives the same, unless the reader was
            // left with its boot loader alone.
            recordWritten(target.idTerminal, IdDisp, Version, true);
            writeInterfazError((engine->lectorSinAplicacion()
                                    ? QStringLiteral("el lector no tomo el firmware y sigue sin aplicacion valida. "
                                                     "Version: ")
                                    : QStringLiteral("el lector no tomo el firmware, no se vuelve a escribir. "
                                                     "Version: ")) +
                               QString::number(Version) + " Terminal: " + QString::number(target.idTerminal));
            report(kFirmwareNotTaken);
            return;
        }
        if (end == FirmwareEnd::WrongReader) {
            // Another reader is connected: nothing to try again, now or later, on that reader.
            FirmwareTarget found;
            if (engine->lectorConectado(found)) {
                firmwareMismatched.push_back(FirmwareMismatch{target.idTerminal, IdDisp, Version, found});
            }
            return;
        }
        if (end == FirmwareEnd::Stopped) {
            return; // the program is closing
        }
    }
}

void CUpdaterInterfazImplementation::recordWritten(quint32 idTerminal, quint8 idDisp, quint32 version, bool notTaken)
{
    // Read after the flash: no departure is counted while it writes, so this names the reader written.
    const quint32 departures = engine->retirosLector();
    for (FirmwareWritten& f : firmwareWritten) {
        if (f.idTerminal == idTerminal && f.idDisp == idDisp && f.version == version && f.departures == departures) {
            ++f.writes;
            f.notTaken = notTaken;
            return;
        }
    }
    firmwareWritten.push_back(FirmwareWritten{idTerminal, idDisp, version, departures, 1, notTaken});
}

void CUpdaterInterfazImplementation::UploadReady(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoFile)
{
    logArrival("UploadReady", path, IdDisp, IdTipoFile);
}
