// The page switching: each page made the only one visible with its screen id, the main page's
// reader status, the waiting animation of the processing page, and the help and about pages.

#include "app/MainMenu.h"

#include "foundation/Version.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

// Makes one page visible at a time and keeps the main page's reader status and the waiting
// animation. The show methods for pages start with hidePages, then show their own widgets, and
// most end by setting a screen number. actionBack picks its action by that number, and the reader
// messages use it to stay off other pages. The history rows are hidden and shown through
// historialRows, while waitingFrame and waitingDelay carry the animation from one step to the
// next.
void MainMenu::hideHistorialRows()
{
    for (LabelScreenHistorico* row : historialRows) {
        for (QWidget* w : {static_cast<QWidget*>(row->lFecha), static_cast<QWidget*>(row->lHora),
                           static_cast<QWidget*>(row->lTarjeta), static_cast<QWidget*>(row->lSaldoAnterior),
                           static_cast<QWidget*>(row->lImporteCargado), static_cast<QWidget*>(row->lSaldoActual),
                           static_cast<QWidget*>(row->lMas), static_cast<QWidget*>(row->lTicket),
                           static_cast<QWidget*>(row->pbFila), static_cast<QWidget*>(row->lLinea)}) {
            // The header row has no amounts, icon, button or line, so those pointers are null.
            if (w) {
                w->hide();
            }
        }
    }
}

// Clears the window before a page comes up. A caller that needs a widget hidden here must show it
// after calling the page's show method, not before.
void MainMenu::hidePages()
{
    for (QWidget* p :
         {ui.widgetMainMenu, ui.widgetResultado, ui.widgetUpdateFirmware, ui.widgetAyuda, ui.widgetAcercaDe,
          ui.widgetAproxime, ui.widgetTransactioning, ui.widgetResultadoConsulta, ui.widgetResultadoRecarga,
          ui.widgetHistorial, ui.widgetConfiguration, ui.widgetHistorialDescripcion, ui.widgetResultadoRecargaFinal}) {
        p->hide();
    }
    // Hidden separately from its page, so an error code from an earlier result does not come back
    // with the next one.
    ui.resultadoCodError->hide();
    // The history rows belong to the window, not to a page: no page switch may leave them up.
    hideHistorialRows();
}

// Rebuilds the main page from the reader state kept by the poll, so a change that happened while
// another page was up is taken into account.
void MainMenu::showMainMenu()
{
    hidePages();
    ui.widgetMainMenu->show();
    for (QPushButton* b :
         {ui.pbConsultaSaldo, ui.pbAcercaDe, ui.pbAyuda, ui.pbHistorial, ui.pbRecargaDiferida, ui.pbConfiguration}) {
        b->show();
    }
    // From here on showConectaDispositivo and showSincronizando may act, since they return at once
    // on any other screen number.
    setScreen(0);
    // State 0 is the ready reader. In any other state the inactive background is shown and the two
    // card operations are disabled, while help, history and configuration stay usable.
    if (getProxState() == 0) {
        ui.background->show();
        ui.backgroundInactivo->hide();
        ui.pbConsultaSaldo->setEnabled(true);
        ui.pbRecargaDiferida->setEnabled(true);
    } else {
        ui.background->hide();
        ui.backgroundInactivo->show();
        ui.pbConsultaSaldo->setEnabled(false);
        ui.pbRecargaDiferida->setEnabled(false);
    }
    // Left set, this would make actionBack treat the next card operation as a finished result and
    // abort it instead of cancelling it.
    resultShown = false;
}

void MainMenu::showAproxime()
{
    hidePages();
    ui.widgetAproxime->show();
    ui.pbBackAproxime->show();
    setScreen(1);
}

void MainMenu::showTransactioning()
{
    hidePages();
    ui.widgetTransactioning->show();
    ui.lTransactioning->show();
    // Removes the message of an earlier operation, which would otherwise show until a new one
    // arrives.
    ui.lMessages->setText(QString());
    ui.lMessages->show();
    ui.waiting->show();
    ui.waiting1->hide();
    ui.waiting2->hide();
    ui.waiting3->hide();
    // Matches the frame just shown. With no delay left, the next stepWaitingAnimation call draws
    // frame 0 again and starts the regular rhythm.
    waitingFrame = 0;
    waitingDelay = 0;
    setScreen(2);
}

// Shows the page but leaves its text to the caller. actionBack also uses it for the cancelling
// notice and then sets the screen number back to 2.
void MainMenu::showResultado()
{
    hidePages();
    ui.widgetResultado->show();
    ui.resultado->show();
    ui.pbBackResultado->show();
    setScreen(3);
}

void MainMenu::showResultadoConsulta()
{
    hidePages();
    ui.widgetResultadoConsulta->show();
    for (QWidget* w : {static_cast<QWidget*>(ui.pbBackResultadoConsulta), static_cast<QWidget*>(ui.resultadoConsulta),
                       static_cast<QWidget*>(ui.resultadoConsultaSaldo), static_cast<QWidget*>(ui.lNumeroLogicoText),
                       static_cast<QWidget*>(ui.lNumeroLogicoValue)}) {
        w->show();
    }
    // The same number as the plain result page: actionBack does not tell them apart and goes by
    // resultShown.
    setScreen(3);
}

// Sets no screen number, so actionBack keeps going by the one in force before the call.
void MainMenu::showResultadoRecarga()
{
    hidePages();
    ui.widgetResultadoRecarga->show();
    for (QWidget* w : {static_cast<QWidget*>(ui.saldoAnterior), static_cast<QWidget*>(ui.importeCargado),
                       static_cast<QWidget*>(ui.saldoActual), static_cast<QWidget*>(ui.importePendiente),
                       static_cast<QWidget*>(ui.saldoAnteriorValue), static_cast<QWidget*>(ui.importeCargadoValue),
                       static_cast<QWidget*>(ui.saldoActualValue), static_cast<QWidget*>(ui.importePendienteValue),
                       static_cast<QWidget*>(ui.pbBackResultadoRecarga)}) {
        w->show();
    }
}

void MainMenu::showResultadoRecargaFinal()
{
    hidePages();
    ui.widgetResultadoRecargaFinal->show();
    for (QWidget* w :
         {static_cast<QWidget*>(ui.pbBackResultadoRecargaFinal), static_cast<QWidget*>(ui.saldoAnteriorFinal),
          static_cast<QWidget*>(ui.totalCargas), static_cast<QWidget*>(ui.importeCargadoFinal),
          static_cast<QWidget*>(ui.saldoActualFinal), static_cast<QWidget*>(ui.importePendienteFinal),
          static_cast<QWidget*>(ui.saldoAnteriorRecargasValue), static_cast<QWidget*>(ui.cantidadCargasRecargas),
          static_cast<QWidget*>(ui.importeCargadoRecargasValue), static_cast<QWidget*>(ui.saldoActualRecargasValue),
          static_cast<QWidget*>(ui.importePendienteRecargasValue)}) {
        w->show();
    }
}

// Shows the rows already in historialRows without reading the database, which is how actionBack
// returns from the detail page. The amount and ticket labels are left out and stay hidden.
void MainMenu::showHistorial()
{
    hidePages();
    ui.widgetHistorial->show();
    ui.pbBackHistorico->show();
    for (LabelScreenHistorico* row : historialRows) {
        for (QWidget* w : {static_cast<QWidget*>(row->lFecha), static_cast<QWidget*>(row->lHora),
                           static_cast<QWidget*>(row->lTarjeta), static_cast<QWidget*>(row->lMas),
                           static_cast<QWidget*>(row->pbFila), static_cast<QWidget*>(row->lLinea)}) {
            if (w) {
                w->show();
            }
        }
        if (row->pbFila) {
            // Puts the button back above its icon, so that it gets the click.
            row->pbFila->raise();
        }
    }
    setScreen(4);
}

// hidePages hides the rows but does not delete them, so their labels can still be read here. They
// also stay in the list for the way back.
void MainMenu::showHistorialDescripcion(LabelScreenHistorico* row)
{
    hidePages();
    ui.widgetHistorialDescripcion->show();
    for (QLabel* l : {ui.lDescripcionFecha, ui.lDescripcionHora, ui.lDescripcionTarjeta, ui.lDescripcionSaldoAnterior,
                      ui.lDescripcionImporteCargado, ui.lDescripcionSaldo, ui.lDescripcionFechaValue,
                      ui.lDescripcionHoraValue, ui.lDescripcionTarjetaValue, ui.lDescripcionSaldoAnteriorValue,
                      ui.lDescripcionImporteCargadoValue, ui.lDescripcionSaldoValue}) {
        l->show();
    }
    setScreen(5);
    // With no row the page still comes up, with whatever values it held before.
    if (!row) {
        return;
    }
    ui.lDescripcionFechaValue->setText(row->lFecha ? row->lFecha->text() : QString());
    ui.lDescripcionHoraValue->setText(row->lHora ? row->lHora->text() : QString());
    // The full card number; the row's own label holds just its last five characters.
    ui.lDescripcionTarjetaValue->setText(row->numeroTarjeta);
    ui.lDescripcionSaldoAnteriorValue->setText(row->lSaldoAnterior ? row->lSaldoAnterior->text() : QString());
    ui.lDescripcionImporteCargadoValue->setText(row->lImporteCargado ? row->lImporteCargado->text() : QString());
    ui.lDescripcionSaldoValue->setText(row->lSaldoActual ? row->lSaldoActual->text() : QString());
}

void MainMenu::showAyuda()
{
    hidePages();
    ui.widgetAyuda->show();
    ui.pbBackAyuda->show();
    setScreen(6);
}

void MainMenu::showAcercaDe()
{
    hidePages();
    ui.widgetAcercaDe->show();
    ui.pbBackAcercaDe->show();
    ui.lVersion->show();
    ui.lVersion->setText(QString::fromLatin1("V.") + getAppVersionString());
    setScreen(7);
}

void MainMenu::showConfiguration()
{
    hidePages();
    ui.widgetConfiguration->show();
    for (QWidget* w : {static_cast<QWidget*>(ui.backgroundConfiguration), static_cast<QWidget*>(ui.lProxyIp),
                       static_cast<QWidget*>(ui.lProxyPort), static_cast<QWidget*>(ui.lProxyUser),
                       static_cast<QWidget*>(ui.lProxyPass), static_cast<QWidget*>(ui.cbUseProxy),
                       static_cast<QWidget*>(ui.cbWebServicePriority), static_cast<QWidget*>(ui.lTitleConfiguration),
                       static_cast<QWidget*>(ui.pbReestablecer), static_cast<QWidget*>(ui.pbSaveConfiguration)}) {
        w->show();
    }
    // Shares number 7 with the about page, and actionBack leads from both to the main page.
    setScreen(7);
}

void MainMenu::showConectaDispositivo()
{
    // On another page the label and background would appear over it. While no reader is present
    // the poll repeats this call, so the message comes up after a return to the main page.
    if (getScreen() != 0) {
        return;
    }
    ui.lDispositivo->setText(QString::fromUtf8("Conectá tu dispositivo"));
    ui.lDispositivo->show();
    ui.background->hide();
    ui.backgroundInactivo->show();
    ui.pbConsultaSaldo->setEnabled(false);
    ui.pbRecargaDiferida->setEnabled(false);
}

void MainMenu::showSincronizando()
{
    if (getScreen() != 0) {
        return;
    }
    ui.lDispositivo->setText(QString::fromUtf8("Sincronizando con dispositivo"));
    ui.lDispositivo->show();
    ui.background->hide();
    ui.backgroundInactivo->show();
    ui.pbConsultaSaldo->setEnabled(false);
    ui.pbRecargaDiferida->setEnabled(false);
}

// Unlike the two messages above, this also acts on other pages: the poll calls it on the change to
// ready, and showMainMenu does not hide lDispositivo, so a skipped call would leave the old
// message up.
void MainMenu::showDispositivoListo()
{
    ui.lDispositivo->hide();
    ui.backgroundInactivo->hide();
    ui.pbConsultaSaldo->setEnabled(true);
    ui.pbRecargaDiferida->setEnabled(true);
    // The active background belongs to the main page; elsewhere showMainMenu brings it up later.
    if (getScreen() == 0) {
        ui.background->show();
    }
}

// Shows the current frame and hides the other three, then moves on: 0, 1, 2, 3 and back to 0.
void MainMenu::animateWaiting()
{
    waitingDelay = 4;
    QLabel* frames[4] = {ui.waiting, ui.waiting1, ui.waiting2, ui.waiting3};
    for (int i = 0; i < 4; ++i) {
        frames[i]->setVisible(i == waitingFrame);
    }
    waitingFrame = quint8((waitingFrame + 1) % 4);
}

// A delay of 4 takes four calls to count down and the fifth changes the picture, so each frame
// lasts five calls.
void MainMenu::stepWaitingAnimation()
{
    if (waitingDelay > 0) {
        --waitingDelay;
    } else {
        animateWaiting();
    }
}

void MainMenu::actionAyuda()
{
    showAyuda();
}

void MainMenu::actionAcercaDe()
{
    showAcercaDe();
}
