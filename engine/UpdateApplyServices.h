#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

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
    virtual bool actualizarFirmware(const QByteArray& imagen, quint32 version) = 0;
    // Waits until no card operation runs, then has the main window offer the
    // installer at the path.
    virtual void anunciarInstalador(const QString& installerPath) = 0;
};
