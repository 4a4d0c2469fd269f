// The start-up check 500 ms after construction with its message boxes (database layer unusable,
// user configuration rebuilt, first run, a waiting installer), and the window's answer to a
// request to close it.

#include "app/MainMenu.h"

#include "app/Dialogs.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "updater/app/Actualizador.h"

#include <QCloseEvent>
#include <QSharedMemory>

void MainMenu::slotOneShot()
{
    Config* config = Config::instance();
    if (config->isUserConfigBreaked()) {
        emit signalUserConfigBreaked();
    } else if (config->isFirstTimeRun()) {
        emit signalFirstTimeRun();
    }
    const QString installer = Actualizador::instance()->pendingInstaller();
    if (!installer.isEmpty()) {
        emit signalApplicationNeedUpdate(installer);
    }
}

void MainMenu::slotCouldNotLoadSqlite()
{
    Dialogs::show(QMessageBox::Critical,
                  QString::fromUtf8("Faltan archivos necesarios para la ejecución de la aplicación.\nDeberá reinstalar "
                                    "la aplicación para su correcto funcionamiento."));
    Dialogs::exitProcess(0);
}

void MainMenu::slotUserConfigBreaked()
{
    Dialogs::show(QMessageBox::Critical,
                  QString::fromUtf8("No se encontró el archivo de configuración y se ha restablecido la configuración "
                                    "por defecto.\n\nIMPORTANTE: Si la aplicación se está utilizando dentro de una "
                                    "organización, es posible que necesite configurar un Proxy en el menú de "
                                    "configuración."));
}

void MainMenu::slotFirstTimeRun()
{
    Dialogs::show(QMessageBox::Question,
                  QString::fromUtf8("La aplicación se está ejecutando por primera vez.\n\nIMPORTANTE: Si la aplicación "
                                    "se está utilizando dentro de una organización, es posible que necesite configurar "
                                    "un Proxy en el menú de configuración."));
}

void MainMenu::closeEvent(QCloseEvent* event)
{
    // The firmware page, and the moment between the flash taking the engine
    // and the page coming up: the reader is being written.
    if (getScreen() == 9 || (transaction && transaction->isActualizandoFirmware())) {
        event->ignore();
        return;
    }
    if (transaction && transaction->isDescargandoActualizacion()) {
        const Dialogs::Answer answer = Dialogs::show(
            QMessageBox::Question,
            QString::fromUtf8("Se está descargando una actualización, espere por favor.\nLa aplicación informará una "
                              "vez finalizada la descarga.\n\n¿Desea cancelar la descarga?"),
            Dialogs::Buttons::YesNoDefaultNo);
        if (answer == Dialogs::Answer::Yes) {
            delete sharedMemory;
            sharedMemory = nullptr;
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    event->accept();
}
