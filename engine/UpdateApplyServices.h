#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The reader a firmware image is meant for. With a target the flash writes
// nothing to a reader of another hardware generation or terminal (and shows
// no firmware page when the reader's last status answer already tells), and
// counts an image after which the reader reports another version than the
// update's as not taken. Zero fields are not compared; without a target
// neither check is made.
struct FirmwareTarget
{
    quint8 hardwareMajor = 0; // first byte of the reader's hardware version
    quint32 idTerminal = 0;   // as handed to the updater (1 for a reader that reports 0)
};

// How a firmware update ended.
enum class FirmwareEnd
{
    Flashed,     // every frame accepted (with a target: the reader reports its version, or does not answer)
    Failed,      // tries exhausted, or an image the reader cannot take
    WrongReader, // the connected reader is not the target: nothing was written
    NotTaken,    // the image was written whole, but the reader reports another version
    Stopped,     // the program is closing: the update never started and none will
};

// What the update integration needs of the transaction engine once an update
// has been downloaded and verified: flash a reader firmware image, and
// announce an installer to the main window. Both are called on the updater
// thread and block it until they are done. The transaction engine implements
// it; the tests put a recording flasher in its place.
class UpdateApplyServices
{
public:
    virtual ~UpdateApplyServices() = default;

    // Flashes the image onto the reader; true when the reader took it whole.
    // `fin`, when given, tells how it ended.
    virtual bool actualizarFirmware(const QByteArray& imagen, quint32 version, const FirmwareTarget* destino = nullptr,
                                    FirmwareEnd* fin = nullptr) = 0;
    // The reader that answered the last status query, named as a target names
    // one; false while no reader has answered.
    virtual bool lectorConectado(FirmwareTarget& lector)
    {
        Q_UNUSED(lector);
        return false;
    }
    // How often the reader was seen off the bus while the engine had not
    // restarted it itself (no flash, no run of the engine): a reader unplugged
    // and plugged in again, or another one in its place, counts it up. Any
    // thread.
    virtual quint32 retirosLector() { return 0; }
    // Whether the reader of the last status answer reports no valid
    // application: it runs its boot loader alone.
    virtual bool lectorSinAplicacion() { return false; }
    // Waits until no card operation runs, then has the main window offer the
    // installer at the path.
    virtual void anunciarInstalador(const QString& installerPath) = 0;
    // The program is closing: a firmware update that waits for the main page
    // gives up at once, and none starts afterwards. A flash already writing
    // goes on to its end.
    virtual void detenerActualizaciones() {}
};
