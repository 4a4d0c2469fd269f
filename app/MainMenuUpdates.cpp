// The reader firmware update page, driven by the engine while it flashes the reader, and the offer
// to run a downloaded installer, held back while the reader is being written.

#include "app/MainMenu.h"

#include "app/Dialogs.h"
#include "app/InstallerLauncher.h"
#include "engine/Transaction.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>

void MainMenu::slotApplicationNeedUpdate(QString path)
{
    if (Dialogs::show(QMessageBox::Question,
                      QString::fromUtf8("Hay una nueva versión de aplicación. Desea instalarla?"),
                      Dialogs::Buttons::YesNo) != Dialogs::Answer::Yes) {
        return;
    }
    // The program ends once the installer runs, and its exit cuts whatever
    // runs on the engine; so from here on nothing new starts on it. A card
    // operation in flight is better finished than cut (a top-up cut between
    // the back-end and the card leaves the holder in doubt about the load): it
    // is left to end, within a bounded wait, and never cancelled here; still
    // running when the wait runs out, the program does not end under it: the
    // installer is not started, the failure box says so, and the offer comes
    // again at the next start. A firmware update in flight is left to end
    // however long it takes (its own tries and time-outs bound it): cut, it
    // would leave the reader in its boot loader. The engine is then held, as a
    // firmware update holds it, while the installer is copied, checked and
    // started, so that what starts is what was verified (see
    // InstallerLauncher::openVerifiedCopy), and up to the exit; given back
    // when the installer could not be started.
    if (holdEngineForInstaller(10000)) {
        const int result = InstallerLauncher::openVerifiedCopy(
            path, [this](const std::function<void()>& work) { runOffGuiThread(work); });
        if (result > 32) {
            Dialogs::exitProcess(0);
            return;
        }
        if (transaction) {
            transaction->liberarParaInstalador();
        }
    }
    Dialogs::show(QMessageBox::Critical, QString::fromUtf8("No se pudo realizar la actualización"));
}

void MainMenu::offerInstaller(QString path)
{
    // "Si" ends the program: never offered while the reader is being written.
    if (transaction && transaction->isActualizandoFirmware()) {
        deferredOffer = path;
        if (!offerTimer.isActive()) {
            offerTimer.start(1000);
        }
        return;
    }
    offerTimer.stop();
    deferredOffer.clear();
    slotApplicationNeedUpdate(path);
}

void MainMenu::showUpdateFirmware()
{
    hidePages();
    ui.widgetUpdateFirmware->show();
    ui.updateMassage->show();
    ui.updatingStatus->show();
}

void MainMenu::slotUpdatingProgress(float porcentaje, bool start, bool end, bool result)
{
    if (start || getScreen() != 9) {
        setScreen(9);
        showUpdateFirmware();
        ui.updatingStatus->setFormat(QString::fromUtf8("Actualizando %p%"));
        ui.updatingStatus->setMaximum(100);
        ui.updateMassage->setText(QString::fromUtf8("Actualizando LUMETRA\n\n\nNo desconecte su\n dispositivo"));
    }
    const int value = int(porcentaje * 100);
    if (value >= 0 && value <= 100) {
        ui.updatingStatus->setValue(value);
    }
    if (end) {
        ui.updatingStatus->setValue(100);
        ui.updateMassage->setText(result ? QString::fromUtf8("Actualización Exitosa!")
                                         : QString::fromUtf8("No se realizó\nla actualización."));
        QCoreApplication::processEvents();
        QThread::msleep(2000);
        setProxState(1);
        showMainMenu();
    }
}
