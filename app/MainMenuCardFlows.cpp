// The card flows: a balance query and the loading of pending top-ups started, watched by the
// 125 ms poll, and their outcome turned into the balance, top-up, summary and text result pages,
// with the wait for a further card after a result.

#include "app/MainMenu.h"

#include "app/ResultCatalogue.h"
#include "engine/Transaction.h"
#include "foundation/Log.h"

#include <QLabel>

namespace
{
void logLine(const QByteArray& text, quint8 level = 4)
{
    if (Log* log = Log::instance()) {
        log->write(QByteArray("MainMenu: ") + text, level);
    }
}
} // namespace

QString splitMessage(std::string& text)
{
    const std::size_t pos = text.find("\n\n");
    if (pos == std::string::npos) {
        return QString();
    }
    const QString part = QString::fromUtf8(text.data(), int(pos));
    text.erase(0, pos + 2);
    return part;
}

bool MainMenu::after(qint64 seconds) const
{
    return nowSeconds() > timeStamp + seconds;
}

bool MainMenu::holdTimeOver() const
{
    return after(holdResult ? 10 : 3);
}

void MainMenu::actionConsultarSaldo()
{
    if (!transaction->consultarSaldo(4)) {
        return;
    }
    resultShown = false;
    cantidadCargas = 0;
    totalCargado = 0;
    saldoAnteriorInicial = ultimoPendiente = ultimoSaldo = 0;
    showAproxime();
    statusTimer.start(125);
}

void MainMenu::actionAplicarCarga()
{
    if (!transaction->aplicarCarga(4)) {
        return;
    }
    resultShown = false;
    cantidadCargas = 0;
    totalCargado = 0;
    saldoAnteriorInicial = ultimoPendiente = ultimoSaldo = 0;
    lastUid = Uid();
    showAproxime();
    statusTimer.start(125);
}

void MainMenu::actionVerificarStatus()
{
    int current = getScreen();
    if (current == 1 || current == 2) {
        processTransactionResult();
        current = getScreen();
    }
    if (current == 12) {
        if (!after(3)) {
            return;
        }
        if (ultimoPendiente != 0) {
            if (transaction->aplicarCarga(4)) {
                resultShown = false;
                showAproxime();
                statusTimer.start(125);
            }
        } else {
            showSummary();
        }
        return;
    }
    if (current == 10) {
        logLine("Envia a detectar tarjeta");
        if (!transaction->isCancelada()) {
            transaction->repetirOperacion(4);
        }
        setScreen(11);
        current = 11;
    }
    if (current == 11) {
        if (!transaction->isCancelada() && transaction->isDeteccionFinalizada()) {
            if (!transaction->isSinTarjetaNueva()) {
                // A new card: an operation runs again, and the back button
                // treats it as one (no result is on screen any more).
                resultShown = false;
                showTransactioning();
                return;
            }
            if (transaction->isLibre()) {
                setScreen(10);
            }
        }
        if (holdTimeOver()) {
            // A user cancel is refused during the first seconds of an
            // operation; the wait for a further card must end here, so abort.
            transaction->abortar();
            showMainMenu();
        }
        return;
    }
    if (current == 3 && holdTimeOver()) {
        showMainMenu();
    }
}

void MainMenu::showSummary()
{
    showResultadoRecargaFinal();
    holdResult = true;
    resultShown = true;
    setScreen(10);
    timeStamp = nowSeconds();
    ui.saldoAnteriorRecargasValue->setText(formatAmount(saldoAnteriorInicial));
    ui.importeCargadoRecargasValue->setText(formatAmount(totalCargado));
    ui.saldoActualRecargasValue->setText(formatAmount(ultimoSaldo));
    ui.importePendienteRecargasValue->setText(formatAmount(ultimoPendiente));
    ui.cantidadCargasRecargas->setText(QString::number(cantidadCargas));
}

// The result handling of screens 1 and 2: the processing page once the card is detected, its
// waiting animation, and once the engine is free the page for its outcome, by branch.
void MainMenu::processTransactionResult()
{
    if (getScreen() == 1 && transaction->isDeteccionFinalizada()) {
        logLine("Muestra progreso");
        showTransactioning();
    }
    if (getScreen() == 2) {
        stepWaitingAnimation();
    }
    if (!transaction->isLibre()) {
        return;
    }
    logLine("Termino la transaccion");
    if (transaction->isCancelada()) {
        // `resultado` keeps the cancel text that the back button put there.
        showResultPage();
        return;
    }
    const quint16 err = transaction->getCodigoError();
    const quint32 ext = transaction->getCodigoErrorExpandido();
    const QByteArray mensajeBytes = transaction->getMensajeError();
    const QString mensaje = QString::fromUtf8(mensajeBytes);
    const bool tarjetaValida = transaction->isTarjetaValida();

    showResultPage();

    bool success = false;
    if (tarjetaValida) {
        beginNewCycle();
        success = err == 0;
    }
    // A result getter that gives false is handled as a failure.
    if (success && (transaction->isConsultaSaldo() ? showBalanceResult() : showTopUpResult())) {
        return;
    }
    showFailureResult(err, ext, mensaje);
}

void MainMenu::showResultPage()
{
    resultShown = true;
    showResultado();
    timeStamp = nowSeconds();
}

void MainMenu::beginNewCycle()
{
    setScreen(10);
    logLine("********************");
    logLine("COMIENZA NUEVO CICLO");
    logLine("********************");
    holdResult = false;
}

bool MainMenu::showBalanceResult()
{
    qint32 saldo = 0;
    QByteArray mensajeSaldo;
    QByteArray numeroLogico;
    if (!transaction->getResultadoConsultaSaldo(saldo, mensajeSaldo, numeroLogico)) {
        return false;
    }
    holdResult = true;
    resultShown = true;
    showResultadoConsulta();
    setConsultaTitle(mensajeSaldo.toStdString());
    setScreen(10);
    setLabelText(ui.resultadoConsultaSaldo, formatAmount(saldo), 16);
    setLabelText(ui.lNumeroLogicoValue, QString::fromUtf8(numeroLogico), 12);
    return true;
}

bool MainMenu::showTopUpResult()
{
    qint32 saldoActual = 0;
    qint32 saldoAnterior = 0;
    quint32 saldoCargado = 0;
    qint32 saldoPendiente = 0;
    QByteArray mensajeCarga;
    Uid uid;
    if (!transaction->getResultadoAplicarCarga(saldoActual, saldoAnterior, saldoCargado, saldoPendiente, mensajeCarga,
                                               uid)) {
        return false;
    }
    holdResult = true;
    resultShown = true;
    showResultadoRecarga();
    setRecargaCaptions(mensajeCarga.toStdString());
    setScreen(10);
    ui.saldoAnteriorValue->setText(formatAmount(saldoAnterior));
    ui.importeCargadoValue->setText(formatAmount(saldoCargado));
    ui.saldoActualValue->setText(formatAmount(saldoActual));
    ui.importePendienteValue->setText(formatAmount(saldoPendiente));
    countTopUpInRun(saldoActual, saldoAnterior, saldoCargado, saldoPendiente, uid);
    return true;
}

void MainMenu::countTopUpInRun(qint32 saldoActual, qint32 saldoAnterior, quint32 saldoCargado, qint32 saldoPendiente,
                               const Uid& uid)
{
    if (uid != lastUid) {
        cantidadCargas = 0;
        totalCargado = 0;
        ultimoPendiente = 0;
        ultimoSaldo = 0;
        saldoAnteriorInicial = 0;
        lastUid = uid;
    }
    if (saldoPendiente != 0 && cantidadCargas == 0) {
        saldoAnteriorInicial = saldoAnterior;
    }
    // A single top-up that leaves nothing pending stays on its page (screen 10); otherwise the run
    // goes on: the next top-up, or the summary, after 3 s on screen 12.
    if (saldoPendiente != 0 || cantidadCargas != 0) {
        ++cantidadCargas;
        totalCargado += qint64(saldoCargado);
        ultimoPendiente = saldoPendiente;
        ultimoSaldo = saldoActual;
        setScreen(12);
        timeStamp = nowSeconds();
    }
}

void MainMenu::showFailureResult(quint16 err, quint32 ext, const QString& mensaje)
{
    // A failure within a run ends it with what it loaded; the error is not shown.
    if (!transaction->isConsultaSaldo() && cantidadCargas != 0) {
        showSummary();
        return;
    }
    logLine("Pasa por aca -2");
    QString codeLine;
    const QString text = errorText(err, ext, codeLine);
    setLabelText(ui.resultado, mensaje.isEmpty() ? text : mensaje, 16);
    if (!codeLine.isEmpty()) {
        setLabelText(ui.resultadoCodError, codeLine, 8);
        ui.resultadoCodError->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        ui.resultadoCodError->show();
    } else {
        ui.resultadoCodError->hide();
    }
}

void MainMenu::setConsultaTitle(const std::string& text)
{
    if (text.empty()) {
        if (consultaTitleChanged) {
            ui.resultadoConsulta->setText(defaultResultadoConsulta);
        }
        consultaTitleChanged = false;
        return;
    }
    ui.resultadoConsulta->setText(QString::fromUtf8(text.data(), int(text.size())));
    consultaTitleChanged = true;
}

void MainMenu::setRecargaCaptions(const std::string& message)
{
    std::string text = message;
    const QString first = splitMessage(text);
    const QString second = splitMessage(text);
    const QString third = splitMessage(text);
    QString fourth = splitMessage(text);
    if (fourth.isEmpty()) {
        fourth = QString::fromUtf8(text.data(), int(text.size()));
    }
    if (!first.isEmpty() && !second.isEmpty() && !third.isEmpty() && !fourth.isEmpty()) {
        ui.saldoAnterior->setText(first);
        ui.importeCargado->setText(second);
        ui.saldoActual->setText(third);
        ui.importePendiente->setText(fourth);
        recargaCaptionsChanged = true;
        return;
    }
    if (recargaCaptionsChanged) {
        ui.saldoAnterior->setText(defaultSaldoAnterior);
        ui.importeCargado->setText(defaultImporteCargado);
        ui.saldoActual->setText(defaultSaldoActual);
        ui.importePendiente->setText(defaultImportePendiente);
    }
    recargaCaptionsChanged = false;
}

void MainMenu::stopStatusPoll()
{
    if (transaction->isLibre()) {
        QString texto1;
        QString texto2;
        quint8 enBootLoader = 0;
        quint8 aplicacionValida = 0;
        transaction->getEstadoProx(texto1, texto2, enBootLoader, aplicacionValida);
        statusTimer.stop();
    }
}

void MainMenu::slotNewMessage(QString msg)
{
    ui.lMessages->setText(msg);
}
