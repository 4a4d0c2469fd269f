// The reader poll, once a second: whether a reader is plugged in, its check, its state and its
// reset out of the boot loader; the back button of every page, which leaves, cancels or quits; and
// the window's clock, which the poll and the card flows' holds read.

#include "app/MainMenu.h"

#include "engine/EngineClock.h"
#include "engine/Transaction.h"

#include <QCoreApplication>
#include <QLabel>

// Follows the reader through numbered states and handles the back button by screen number. A
// reader that appears goes from 1 to 2, is checked into 3, and then becomes ready at 0 or is reset
// out of its boot loader into 4, which leads back to 2. Both the poll and the back button work
// through transaction.
qint64 MainMenu::nowSeconds()
{
    return qint64(EngineClock::now());
}

void MainMenu::actionVerificarProxConnection()
{
    if (!transaction->isProxPresente()) {
        // A reader being reset drops off for a while, so no request to connect it is shown.
        if (getProxState() == 4) {
            if (transaction->isLibre()) {
                setProxState(2);
            }
        } else {
            setProxState(1);
            showConectaDispositivo();
        }
        return;
    }
    switch (getProxState()) {
    case 1:
        setProxState(2);
        // A newly found reader is probed in the same poll.
        Q_FALLTHROUGH();
    case 2: {
        bool ocupado = false;
        if (!transaction->probarProx(ocupado)) {
            return;
        }
        showSincronizando();
        if (ocupado) {
            return;
        }
        if (transaction->verificarProx()) {
            setProxState(3);
        }
        return;
    }
    case 3: {
        if (!transaction->isLibre()) {
            return;
        }
        QString texto1;
        QString texto2;
        quint8 enBootLoader = 0;
        quint8 aplicacionValida = 0;
        if (!transaction->getEstadoProx(texto1, texto2, enBootLoader, aplicacionValida)) {
            setProxState(2);
        } else if (!enBootLoader) {
            setProxState(0);
            showDispositivoListo();
        } else {
            showSincronizando();
            // If there is no valid application or the reset fails, state 3 stays and the next poll
            // asks again.
            if (aplicacionValida && transaction->resetearProx()) {
                setProxState(4);
            }
        }
        return;
    }
    case 4:
        if (transaction->isLibre()) {
            setProxState(2);
        }
        return;
    default:
        return;
    }
}

void MainMenu::actionBack()
{
    switch (getScreen()) {
    case 0:
        QCoreApplication::quit();
        return;
    case 4:
        // Rows are freed here but kept when leaving the detail page, which returns to them.
        clearHistorialRows();
        showMainMenu();
        return;
    case 5:
        showHistorial();
        return;
    case 6:
    case 7:
        showMainMenu();
        return;
    default:
        break;
    }
    if (resultShown) {
        // Whole seconds: with timeStamp 100, presses at 100 and 101 are ignored and 102 leaves.
        if (nowSeconds() > timeStamp + 1) {
            transaction->abortar();
            showMainMenu();
        }
        return;
    }
    if (transaction->isCancelada()) {
        return;
    }
    if (!transaction->cancelar()) {
        return;
    }
    showResultado();
    // Must follow showResultado, which sets 3.
    setScreen(2);
    setLabelText(ui.resultado, QString::fromUtf8("Cancelando\noperacion\naguardá un instante"), 16);
}
