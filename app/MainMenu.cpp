#include "app/MainMenu.h"

#include "app/Dialogs.h"
#include "app/InstallerLauncher.h"
#include "app/ResultCatalogue.h"
#include "engine/EngineClock.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Sqlite.h"
#include "foundation/Version.h"
#include "updater/app/Actualizador.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSharedMemory>
#include <QSignalMapper>
#include <QThread>

#include <cstdlib>

static void initAppResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace
{
// A flat button shows nothing of its own, not even when pressed, so only the
// caption painted under it is seen.
const char* const kTransparentStyle =
    "QPushButton, QPushButton:pressed, QPushButton:hover, QPushButton:focus, QLabel "
    "{ background-color: rgba(0,0,0,0); border: none; }";

const char* const kMediumFont = ":tipografia/Resources/tipografia/GOTHAM-MEDIUM.TTF";
const char* const kBoldFont = ":tipografia/Resources/tipografia/GOTHAM-BOLD.TTF";

void logLine(const QByteArray& text, quint8 level = 4)
{
    if (Log* log = Log::instance()) {
        log->write(QByteArray("MainMenu: ") + text, level);
    }
}

// The family of an embedded font, added to the font database on first use
// only; empty when the font cannot be added.
QString embeddedFamily(bool bold)
{
    static bool tried[2] = {false, false};
    static QString family[2];
    const int i = bold ? 1 : 0;
    if (!tried[i]) {
        tried[i] = true;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(bold ? kBoldFont : kMediumFont));
        if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            family[i] = QFontDatabase::applicationFontFamilies(id).first();
        }
    }
    return family[i];
}

qint64 nowSeconds()
{
    return qint64(EngineClock::now());
}

// Waits, up to the given time, for the engine's running operation to end by
// itself, without cancelling it; true once the engine is free. The engine
// reaches the back-end through this window's queued slots, so the window's
// events keep being served meanwhile (user input excepted): the wait runs an
// event loop that the end of the engine's run wakes, and that looks again
// every 20 ms for the ends that signal nothing.
bool waitForOperationEnd(Transaction* transaction, int milliseconds)
{
    const auto busy = [transaction] { return transaction && (transaction->isRunning() || !transaction->isLibre()); };
    if (!busy()) {
        return true;
    }
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    const auto look = [&] {
        if (!busy() || clock.elapsed() >= milliseconds) {
            loop.quit();
        }
    };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, look);
    QObject::connect(transaction, &QThread::finished, &loop, look);
    tick.start(20);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return !busy();
}

// The guard taken by the start before its window was built, until the window keeps it.
QSharedMemory* takenGuard = nullptr;

// Bounded wait for the engine's worker thread to end its operation. The
// engine reaches the back-end through this window's queued slots, so the
// window's events keep being served meanwhile (user input excepted).
void waitForEngine(Transaction* transaction, int milliseconds)
{
    if (!transaction) {
        return;
    }
    transaction->abortar();
    QElapsedTimer clock;
    clock.start();
    while ((transaction->isRunning() || !transaction->isLibre()) && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(2);
    }
}
} // namespace

void setLabelColor(QWidget* widget, quint8 red, quint8 green, quint8 blue, quint8 alpha)
{
    QPalette palette = widget->palette();
    const QColor colour(red, green, blue, alpha);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, widget->backgroundRole(), QBrush(colour, Qt::SolidPattern));
        palette.setBrush(group, widget->foregroundRole(), QBrush(colour, Qt::SolidPattern));
    }
    widget->setPalette(palette);
}

void setLabelText(QLabel* label, const QString& text, int pointSize)
{
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setText(text);
    label->setFont(font);
}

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

void setHistorialRowFont(MainMenu::LabelScreenHistorico* row, bool bold)
{
    const QString family = embeddedFamily(bold);
    for (QLabel* l : {row->lFecha, row->lHora, row->lTarjeta}) {
        if (!l) {
            continue;
        }
        if (!family.isEmpty()) {
            QFont font(family);
            font.setPointSize(10);
            if (bold) {
                font.setBold(true);
            }
            l->setFont(font);
        }
        setLabelColor(l, 255, 255, 255, 255);
    }
}

QString MainMenu::formatAmount(qint64 cents)
{
    QString text = QString::fromLatin1("$");
    if (cents < 0) {
        text += QLatin1Char('-');
    }
    // 64 bits: the absolute value of the lowest 32-bit amount still fits.
    const quint64 value = cents < 0 ? quint64(0) - quint64(cents) : quint64(cents);
    text += QString::number(value / 100);
    text += QLatin1Char(',');
    text += QString::number(value % 100).rightJustified(2, QLatin1Char('0'));
    return text;
}

QString MainMenu::instanceKey(const QString& homePath)
{
    return QString::fromLatin1("KIRO_ORVAN_QUENVALIA_") + homePath;
}

MainMenu::MainMenu(QWidget* parent)
    : MainMenuChannel(parent)
{
    initAppResources();
    signalMapper = new QSignalMapper(this);
    ui.setupUi(this);

    defaultSaldoAnterior = ui.saldoAnterior->text();
    defaultImporteCargado = ui.importeCargado->text();
    defaultSaldoActual = ui.saldoActual->text();
    defaultImportePendiente = ui.importePendiente->text();
    defaultResultadoConsulta = ui.resultadoConsulta->text();
    consultaTitleChanged = false;
    recargaCaptionsChanged = false;

    // Ports are 16-bit; the save checks the range again, as typing can pass through larger numbers.
    ui.leProxyPort->setValidator(new QIntValidator(0, 65535, ui.leProxyPort));
    QWidget::setTabOrder(ui.leProxyIp, ui.leProxyPort);
    QWidget::setTabOrder(ui.leProxyPort, ui.leProxyUser);
    QWidget::setTabOrder(ui.leProxyUser, ui.leProxyPassword);

    waitingDelay = 0;
    createTransaction();
    Actualizador::instance()->setTransaction(transaction);

    setFixedSize(270, 480);
    setWindowTitle(QString::fromUtf8("Vantoria"));

    connectSignals();

    setProxState(1);
    waitingFrame = 0;
    cantidadCargas = 0;
    holdResult = false;
    resultShown = false;
    totalCargado = 0;
    saldoAnteriorInicial = ultimoPendiente = ultimoSaldo = 0;
    lastUid = Uid();

    setScreen(10);
    setFlatButtons();
    setupLook();
    showMainMenu();

    timeStamp = nowSeconds();

    if (!guardSingleInstance()) {
        Dialogs::exitProcess(0);
        return;
    }
    sharedMemory = takenGuard;
    takenGuard = nullptr;

    if (Config::instance()->isSqliteAvailable()) {
        proxConnectionTimer.start(1000);
        oneShotTimer.setSingleShot(true);
        oneShotTimer.start(500);
    } else {
        emit signalCouldNotLoadSqlite();
    }
}

MainMenu::~MainMenu()
{
    statusTimer.stop();
    proxConnectionTimer.stop();
    oneShotTimer.stop();
    offerTimer.stop();
    // The engine calls back into the window from its worker thread, the
    // updater loop from its own. The loop is told first, so a firmware update
    // waiting for the main page gives up at once; then the card operation is
    // ended; then the window waits for the loop itself, however long a flash
    // already writing the reader takes: the loop can reach the window until
    // it has ended.
    quiesceUpdater(0);
    quiesceEngine(10000);
    quiesceUpdater(-1);
    clearHistorialRows();
    // Releases the single-instance segment with the window.
    delete sharedMemory;
    sharedMemory = nullptr;
}

void MainMenu::quiesceEngine(int milliseconds)
{
    waitForEngine(transaction, milliseconds);
}

bool MainMenu::guardSingleInstance()
{
    // A segment outlives a process that was killed, and for a moment after
    // such a process is gone the system may still count it as attached. Each
    // round attaches to the segment that refused the creation and detaches
    // again, which releases it once nobody holds it; the rounds are spaced so
    // that a dead holder's count has time to drop. A segment held by a running
    // instance stays, and creation keeps failing until the rounds are spent.
    constexpr int kGuardRounds = 20;
    constexpr unsigned long kRoundPauseMs = 50;
    if (takenGuard) {
        return true;
    }
    auto* segment = new QSharedMemory(instanceKey(QDir::homePath()));
    for (int round = 0; round < kGuardRounds; ++round) {
        if (round > 0) {
            QThread::msleep(kRoundPauseMs);
        }
        if (segment->create(1, QSharedMemory::ReadWrite) || segment->error() != QSharedMemory::AlreadyExists) {
            takenGuard = segment;
            return true;
        }
        // A refused creation removes the key file it made itself, and the
        // system key is drawn from that file: without it the attach could not
        // reach the segment in the way.
        QFile keyFile(segment->nativeKey());
        if (!keyFile.exists() && keyFile.open(QIODevice::WriteOnly)) {
            keyFile.close();
        }
        if (segment->attach(QSharedMemory::ReadWrite)) {
            segment->detach();
        }
    }
    delete segment;
    return false;
}

void MainMenu::connectSignals()
{
    connect(ui.pbConsultaSaldo, &QPushButton::clicked, this, &MainMenu::actionConsultarSaldo);
    connect(ui.pbRecargaDiferida, &QPushButton::clicked, this, &MainMenu::actionAplicarCarga);
    for (QPushButton* b : {ui.pbBackAcercaDe, ui.pbBackAyuda, ui.pbBackAproxime, ui.pbBackResultado,
                           ui.pbBackConfiguration, ui.pbBackResultadoConsulta, ui.pbBackResultadoRecarga,
                           ui.pbBackResultadoRecargaFinal, ui.pbBackTransactioning, ui.pbBackHistorico,
                           ui.pbBackDescripcion}) {
        connect(b, &QPushButton::clicked, this, &MainMenu::actionBack);
    }
    connect(ui.pbHistorial, &QPushButton::clicked, this, &MainMenu::actionHistorial);
    connect(ui.pbConfiguration, &QPushButton::clicked, this, &MainMenu::actionConfiguration);
    connect(ui.pbReestablecer, &QPushButton::clicked, this, &MainMenu::actionReestablerConfiguration);
    connect(ui.pbSaveConfiguration, &QPushButton::clicked, this, &MainMenu::actionSaveConfiguration);
    connect(ui.cbUseProxy, &QCheckBox::stateChanged, this, &MainMenu::actionConfigurationChanged);
    connect(ui.cbWebServicePriority, &QCheckBox::stateChanged, this, &MainMenu::actionConfigurationChanged);
    connect(&statusTimer, &QTimer::timeout, this, &MainMenu::actionVerificarStatus);
    connect(&proxConnectionTimer, &QTimer::timeout, this, &MainMenu::actionVerificarProxConnection);
    connect(&oneShotTimer, &QTimer::timeout, this, &MainMenu::slotOneShot);
    connect(ui.pbAcercaDe, &QPushButton::clicked, this, &MainMenu::actionAcercaDe);
    connect(ui.pbAyuda, &QPushButton::clicked, this, &MainMenu::actionAyuda);
    connect(this, &MainMenuChannel::signalUpdatingProgress, this, &MainMenu::slotUpdatingProgress);
    connect(this, &MainMenuChannel::signalApplicationNeedUpdate, this, &MainMenu::offerInstaller);
    connect(&offerTimer, &QTimer::timeout, this, [this] { offerInstaller(deferredOffer); });
    connect(this, &MainMenu::signalCouldNotLoadSqlite, this, &MainMenu::slotCouldNotLoadSqlite);
    connect(this, &MainMenu::signalUserConfigBreaked, this, &MainMenu::slotUserConfigBreaked);
    connect(this, &MainMenu::signalFirstTimeRun, this, &MainMenu::slotFirstTimeRun);
    connect(this, &MainMenuChannel::signalNewMessage, this, &MainMenu::slotNewMessage);
    // The history rows' buttons reach the detail through the mapper; one
    // connection for the life of the window, however often the list is built.
    connect(signalMapper, &QSignalMapper::mappedObject, this,
            &MainMenu::slotClickedRecargaDescripcion);
}

void MainMenu::setFlatButtons()
{
    for (QPushButton* b : {ui.pbConsultaSaldo, ui.pbAcercaDe, ui.pbAyuda, ui.pbHistorial, ui.pbRecargaDiferida,
                           ui.pbConfiguration, ui.pbBackAyuda, ui.pbBackAcercaDe, ui.pbBackAproxime,
                           ui.pbBackResultado, ui.pbBackTransactioning, ui.pbBackResultadoConsulta,
                           ui.pbBackResultadoRecarga, ui.pbBackResultadoRecargaFinal, ui.pbBackHistorico,
                           ui.pbBackConfiguration, ui.pbBackDescripcion, ui.pbReestablecer,
                           ui.pbSaveConfiguration}) {
        b->setFlat(true);
        b->setStyleSheet(QString::fromLatin1(kTransparentStyle));
    }
    for (QLabel* l : {ui.waiting, ui.waiting1, ui.waiting2, ui.waiting3}) {
        l->setStyleSheet(QString::fromLatin1(kTransparentStyle));
    }
}

void MainMenu::setupLook()
{
    const QString medium = embeddedFamily(false);
    if (!medium.isEmpty()) {
        QFont font(medium);
        for (QWidget* w : {static_cast<QWidget*>(ui.resultado), static_cast<QWidget*>(ui.lDispositivo),
                           static_cast<QWidget*>(ui.lVersion), static_cast<QWidget*>(ui.lMessages),
                           static_cast<QWidget*>(ui.lProxyIp), static_cast<QWidget*>(ui.lProxyPort),
                           static_cast<QWidget*>(ui.lProxyUser), static_cast<QWidget*>(ui.lProxyPass),
                           static_cast<QWidget*>(ui.cbUseProxy), static_cast<QWidget*>(ui.cbWebServicePriority)}) {
            w->setFont(font);
        }
        font.setPointSize(16);
        ui.resultadoConsulta->setFont(font);
        ui.resultadoConsultaSaldo->setFont(font);
        font.setPointSize(8);
        ui.resultadoCodError->setFont(font);
        font.setPointSize(16);
        ui.lTransactioning->setFont(font);
        font.setPointSize(14);
        ui.lTitleConfiguration->setFont(font);
        font.setPointSize(10);
        for (QLabel* l : {ui.saldoAnterior, ui.importeCargado, ui.importePendiente, ui.saldoAnteriorValue,
                          ui.importeCargadoValue, ui.importePendienteValue, ui.lDescripcionFechaValue,
                          ui.lDescripcionHoraValue, ui.lDescripcionTarjetaValue, ui.lDescripcionSaldoAnteriorValue,
                          ui.lDescripcionImporteCargadoValue, ui.lDescripcionSaldoValue, ui.saldoAnteriorFinal,
                          ui.totalCargas, ui.importeCargadoFinal, ui.saldoActualFinal, ui.importePendienteFinal,
                          ui.saldoAnteriorRecargasValue, ui.importeCargadoRecargasValue, ui.saldoActualRecargasValue,
                          ui.importePendienteRecargasValue, ui.cantidadCargasRecargas}) {
            l->setFont(font);
        }
        font.setPointSize(11);
        for (QLabel* l : {ui.updateMassage, ui.lNumeroLogicoValue, ui.lNumeroLogicoText}) {
            l->setFont(font);
        }
    }

    setLabelColor(ui.lDispositivo, 255, 255, 255, 255);
    setLabelColor(ui.lVersion, 255, 255, 255, 255);
    for (QLabel* l : {ui.resultado, ui.resultadoCodError, ui.updateMassage, ui.lTransactioning, ui.lMessages,
                      ui.resultadoConsulta, ui.resultadoConsultaSaldo, ui.lDescripcionFechaValue,
                      ui.lDescripcionHoraValue, ui.lDescripcionTarjetaValue, ui.lDescripcionSaldoAnteriorValue,
                      ui.lDescripcionImporteCargadoValue, ui.lDescripcionSaldoValue, ui.lDescripcionFecha,
                      ui.lDescripcionHora, ui.lDescripcionTarjeta, ui.lDescripcionSaldoAnterior,
                      ui.lDescripcionImporteCargado, ui.lDescripcionSaldo, ui.saldoAnterior, ui.saldoAnteriorValue,
                      ui.importeCargado, ui.importeCargadoValue, ui.importePendiente, ui.importePendienteValue,
                      ui.saldoActual, ui.saldoActualValue, ui.lNumeroLogicoValue, ui.lNumeroLogicoText,
                      ui.saldoAnteriorFinal, ui.totalCargas, ui.importeCargadoFinal, ui.saldoActualFinal,
                      ui.importePendienteFinal, ui.saldoAnteriorRecargasValue, ui.importeCargadoRecargasValue,
                      ui.saldoActualRecargasValue, ui.importePendienteRecargasValue, ui.cantidadCargasRecargas}) {
        setLabelColor(l, 0, 118, 178, 255);
    }
    for (QLabel* l : {ui.lProxyIp, ui.lProxyPort, ui.lProxyUser, ui.lProxyPass, ui.lTitleConfiguration,
                      ui.lUltimasRecargas}) {
        setLabelColor(l, 255, 255, 255, 255);
    }

    QPalette palette = ui.cbUseProxy->palette();
    const QColor white(255, 255, 255, 255);
    palette.setColor(QPalette::Active, QPalette::WindowText, white);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, ui.cbUseProxy->backgroundRole(), QBrush(white));
        palette.setBrush(group, ui.cbUseProxy->foregroundRole(), QBrush(white));
    }
    ui.cbUseProxy->setPalette(palette);
    ui.cbWebServicePriority->setPalette(palette);

    const QString bold = embeddedFamily(true);
    if (bold.isEmpty()) {
        return;
    }
    // Both files may carry one family name; the weight picks the bold face.
    QFont font(bold);
    font.setBold(true);
    font.setPointSize(20);
    ui.resultadoConsultaSaldo->setFont(font);
    font.setPointSize(10);
    for (QLabel* l : {ui.lDescripcionFecha, ui.lDescripcionHora, ui.lDescripcionTarjeta, ui.lDescripcionSaldoAnterior,
                      ui.lDescripcionImporteCargado, ui.lDescripcionSaldo, ui.saldoActual, ui.saldoActualValue}) {
        l->setFont(font);
    }
    font.setPointSize(12);
    ui.lUltimasRecargas->setFont(font);
}

// ---------------------------------------------------------------------------
// Start-up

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

void MainMenu::slotApplicationNeedUpdate(QString path)
{
    if (Dialogs::show(QMessageBox::Question,
                      QString::fromUtf8("Hay una nueva versión de aplicación. Desea instalarla?"),
                      Dialogs::Buttons::YesNo) != Dialogs::Answer::Yes) {
        return;
    }
    // The program ends once the installer runs. A card operation in flight is
    // better finished than cut (a top-up cut between the back-end and the card
    // leaves the holder in doubt about the load): it is left to end, within a
    // bounded wait, and never cancelled here. Still running when the wait runs
    // out, the program does not end under it: the installer is not started,
    // the failure box says so, and the offer comes again at the next start.
    // Only then is the installer copied and checked, so that what starts is
    // what was verified (see InstallerLauncher::openVerifiedCopy).
    const int result = waitForOperationEnd(transaction, 10000) ? InstallerLauncher::openVerifiedCopy(path)
                                                               : InstallerLauncher::kFileNotFound;
    if (result > 32) {
        Dialogs::exitProcess(0);
        return;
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

// ---------------------------------------------------------------------------
// Pages

void MainMenu::hideHistorialRows()
{
    for (LabelScreenHistorico* row : historialRows) {
        for (QWidget* w : {static_cast<QWidget*>(row->lFecha), static_cast<QWidget*>(row->lHora),
                           static_cast<QWidget*>(row->lTarjeta), static_cast<QWidget*>(row->lSaldoAnterior),
                           static_cast<QWidget*>(row->lImporteCargado), static_cast<QWidget*>(row->lSaldoActual),
                           static_cast<QWidget*>(row->lMas), static_cast<QWidget*>(row->lTicket),
                           static_cast<QWidget*>(row->pbFila), static_cast<QWidget*>(row->lLinea)}) {
            if (w) {
                w->hide();
            }
        }
    }
}

void MainMenu::hidePages()
{
    for (QWidget* p : {ui.widgetMainMenu, ui.widgetResultado, ui.widgetUpdateFirmware, ui.widgetAyuda,
                       ui.widgetAcercaDe, ui.widgetAproxime, ui.widgetTransactioning, ui.widgetResultadoConsulta,
                       ui.widgetResultadoRecarga, ui.widgetHistorial, ui.widgetConfiguration,
                       ui.widgetHistorialDescripcion, ui.widgetResultadoRecargaFinal}) {
        p->hide();
    }
    ui.resultadoCodError->hide();
    // The history rows belong to the window, not to a page: no page switch may leave them up.
    hideHistorialRows();
}

void MainMenu::showMainMenu()
{
    hidePages();
    ui.widgetMainMenu->show();
    for (QPushButton* b : {ui.pbConsultaSaldo, ui.pbAcercaDe, ui.pbAyuda, ui.pbHistorial, ui.pbRecargaDiferida,
                           ui.pbConfiguration}) {
        b->show();
    }
    setScreen(0);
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
    ui.lMessages->setText(QString());
    ui.lMessages->show();
    ui.waiting->show();
    ui.waiting1->hide();
    ui.waiting2->hide();
    ui.waiting3->hide();
    waitingFrame = 0;
    waitingDelay = 0;
    setScreen(2);
}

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
    setScreen(3);
}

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
            row->pbFila->raise();
        }
    }
    setScreen(4);
}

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
    if (!row) {
        return;
    }
    ui.lDescripcionFechaValue->setText(row->lFecha ? row->lFecha->text() : QString());
    ui.lDescripcionHoraValue->setText(row->lHora ? row->lHora->text() : QString());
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
    setScreen(7);
}

void MainMenu::showUpdateFirmware()
{
    hidePages();
    ui.widgetUpdateFirmware->show();
    ui.updateMassage->show();
    ui.updatingStatus->show();
}

void MainMenu::showConectaDispositivo()
{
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

void MainMenu::showDispositivoListo()
{
    ui.lDispositivo->hide();
    ui.backgroundInactivo->hide();
    ui.pbConsultaSaldo->setEnabled(true);
    ui.pbRecargaDiferida->setEnabled(true);
    if (getScreen() == 0) {
        ui.background->show();
    }
}

void MainMenu::animateWaiting()
{
    waitingDelay = 4;
    QLabel* frames[4] = {ui.waiting, ui.waiting1, ui.waiting2, ui.waiting3};
    for (int i = 0; i < 4; ++i) {
        frames[i]->setVisible(i == waitingFrame);
    }
    waitingFrame = quint8((waitingFrame + 1) % 4);
}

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

// ---------------------------------------------------------------------------
// Reader poll and back button

void MainMenu::actionVerificarProxConnection()
{
    if (!transaction->isProxPresente()) {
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
    setScreen(2);
    setLabelText(ui.resultado, QString::fromUtf8("Cancelando\noperacion\naguardá un instante"), 16);
}

// ---------------------------------------------------------------------------
// Card flows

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
        resultShown = true;
        showResultado();
        timeStamp = nowSeconds();
        return;
    }
    const quint16 err = transaction->getCodigoError();
    const quint32 ext = transaction->getCodigoErrorExpandido();
    const QByteArray mensajeBytes = transaction->getMensajeError();
    const QString mensaje = QString::fromUtf8(mensajeBytes);
    const bool tarjetaValida = transaction->isTarjetaValida();

    resultShown = true;
    showResultado();
    timeStamp = nowSeconds();

    bool success = false;
    if (tarjetaValida) {
        setScreen(10);
        logLine("********************");
        logLine("COMIENZA NUEVO CICLO");
        logLine("********************");
        holdResult = false;
        success = err == 0;
    }

    if (success) {
        if (transaction->isConsultaSaldo()) {
            qint32 saldo = 0;
            QByteArray mensajeSaldo;
            QByteArray numeroLogico;
            if (transaction->getResultadoConsultaSaldo(saldo, mensajeSaldo, numeroLogico)) {
                holdResult = true;
                resultShown = true;
                showResultadoConsulta();
                setConsultaTitle(mensajeSaldo.toStdString());
                setScreen(10);
                setLabelText(ui.resultadoConsultaSaldo, formatAmount(saldo), 16);
                setLabelText(ui.lNumeroLogicoValue, QString::fromUtf8(numeroLogico), 12);
                return;
            }
        } else {
            qint32 saldoActual = 0;
            qint32 saldoAnterior = 0;
            quint32 saldoCargado = 0;
            qint32 saldoPendiente = 0;
            QByteArray mensajeCarga;
            Uid uid;
            if (transaction->getResultadoAplicarCarga(saldoActual, saldoAnterior, saldoCargado, saldoPendiente,
                                                      mensajeCarga, uid)) {
                holdResult = true;
                resultShown = true;
                showResultadoRecarga();
                setRecargaCaptions(mensajeCarga.toStdString());
                setScreen(10);
                ui.saldoAnteriorValue->setText(formatAmount(saldoAnterior));
                ui.importeCargadoValue->setText(formatAmount(saldoCargado));
                ui.saldoActualValue->setText(formatAmount(saldoActual));
                ui.importePendienteValue->setText(formatAmount(saldoPendiente));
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
                if (saldoPendiente != 0 || cantidadCargas != 0) {
                    ++cantidadCargas;
                    totalCargado += qint64(saldoCargado);
                    ultimoPendiente = saldoPendiente;
                    ultimoSaldo = saldoActual;
                    setScreen(12);
                    timeStamp = nowSeconds();
                }
                return;
            }
        }
    }

    // Failure.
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

// ---------------------------------------------------------------------------
// History

void MainMenu::actionHistorial()
{
    showHistorial();
    loadHistorial();
}

void MainMenu::loadHistorial()
{
    // Rows left from an earlier opening would stand twice.
    clearHistorialRows();

    const int left = ui.lUltimasRecargas->x();
    const int top = ui.lUltimasRecargas->y();
    const int height = ui.lUltimasRecargas->height();
    const int width = this->width();
    const int column = (width - 2 * left) / 3;

    auto* header = new LabelScreenHistorico;
    header->lFecha = new QLabel(QString::fromUtf8("Fecha"), this);
    header->lHora = new QLabel(QString::fromUtf8("Hora"), this);
    header->lTarjeta = new QLabel(QString::fromUtf8("Tarjeta KIRO"), this);
    setHistorialRowFont(header, true);
    header->lFecha->setGeometry(left - 7, top + 2 * height, column, height);
    header->lHora->setGeometry(left - 7 + column, top + 2 * height, column, height);
    header->lTarjeta->setGeometry(left - 7 + 2 * column, top + 2 * height, column + 10, height);
    for (QLabel* l : {header->lFecha, header->lHora, header->lTarjeta}) {
        l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        l->show();
    }
    historialRows.append(header);

    Sqlite sqlite;
    const QVector<OperationRecord> records = sqlite.getHistorial();

    int i = 0;
    for (const OperationRecord& record : records) {
        auto* row = new LabelScreenHistorico;
        row->lFecha = new QLabel(this);
        row->lHora = new QLabel(this);
        row->lTarjeta = new QLabel(this);
        row->lSaldoAnterior = new QLabel(this);
        row->lSaldoActual = new QLabel(this);
        row->lImporteCargado = new QLabel(this);
        row->lTicket = new QLabel(this);
        row->lMas = new QLabel(this);
        row->lLinea = new QLabel(this);
        row->pbFila = new QPushButton(this);
        // The card and ticket numbers come from the back-end: plain text.
        for (QLabel* l : {row->lFecha, row->lHora, row->lTarjeta, row->lSaldoAnterior, row->lSaldoActual,
                          row->lImporteCargado, row->lTicket}) {
            l->setTextFormat(Qt::PlainText);
        }
        for (QLabel* l : {row->lSaldoAnterior, row->lSaldoActual, row->lImporteCargado, row->lTicket}) {
            l->hide();
        }

        signalMapper->setMapping(row->pbFila, row);
        connect(row->pbFila, &QPushButton::clicked, signalMapper, QOverload<>::of(&QSignalMapper::map));
        row->pbFila->setFlat(true);
        row->pbFila->setStyleSheet(QString::fromLatin1(kTransparentStyle));

        row->lLinea->setAutoFillBackground(true);
        QPalette palette = row->lLinea->palette();
        palette.setColor(QPalette::Window, QColor(74, 169, 217, 255));
        row->lLinea->setPalette(palette);

        row->lMas->setPixmap(QPixmap(QString::fromLatin1(":Images/Resources/images/BotonMas.png")));
        row->lMas->setScaledContents(true);

        setHistorialRowFont(row, false);
        fillHistorialRow(row, record);

        const int y = top + (3 + i) * height;
        row->lFecha->setGeometry(left - 7, y, column, height);
        row->lHora->setGeometry(left - 7 + column, y, column, height);
        row->lTarjeta->setGeometry(left - 7 + 2 * column, y, column, height);
        row->lMas->setGeometry(left + 3 * column - 10, y + height / 4, height / 2, height / 2);
        row->pbFila->setGeometry(left + 3 * column - 10, y + height / 4, height / 2, height / 2);
        row->lLinea->setGeometry(left, y, width - 2 * left, 1);
        for (QLabel* l : {row->lFecha, row->lHora, row->lTarjeta}) {
            l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        }
        row->lLinea->show();
        for (QWidget* w : {static_cast<QWidget*>(row->lFecha), static_cast<QWidget*>(row->lHora),
                           static_cast<QWidget*>(row->lTarjeta), static_cast<QWidget*>(row->lMas),
                           static_cast<QWidget*>(row->pbFila)}) {
            w->show();
        }
        row->pbFila->raise();
        historialRows.append(row);
        ++i;
    }
}

void MainMenu::fillHistorialRow(LabelScreenHistorico* row, const OperationRecord& record)
{
    const QString& fecha = record.fecha;
    const int p = fecha.indexOf(QLatin1Char(' '));
    QString date;
    QString rest;
    if (p == 0) {
        date = fecha;
    } else {
        date = p < 0 ? fecha : fecha.left(p);
        rest = p < 0 ? fecha : fecha.mid(p);
    }
    QString time;
    if (p != 0) {
        const QStringList parts = rest.split(QLatin1Char(':'));
        time = parts.size() >= 2 ? parts.at(0) + QLatin1Char(':') + parts.at(1) + QString::fromLatin1(" hs") : rest;
    }
    row->lFecha->setText(date);
    row->lHora->setText(time);
    row->lTarjeta->setText(record.cardLogicNumber.right(5));
    row->numeroTarjeta = record.cardLogicNumber;
    row->lSaldoActual->setText(formatAmount(record.saldoActual));
    row->lSaldoAnterior->setText(formatAmount(record.saldoAnterior));
    row->lImporteCargado->setText(formatAmount(record.saldoCargado));
    row->lTicket->setText(record.numeroTicket);
}

void MainMenu::slotClickedRecargaDescripcion(QObject* value)
{
    auto* row = static_cast<LabelScreenHistorico*>(value);
    if (!historialRows.contains(row)) {
        return;
    }
    showHistorialDescripcion(row);
}

void MainMenu::clearHistorialRows()
{
    for (LabelScreenHistorico* row : historialRows) {
        if (row->pbFila) {
            signalMapper->removeMappings(row->pbFila);
        }
        for (QWidget* w : {static_cast<QWidget*>(row->lFecha), static_cast<QWidget*>(row->lHora),
                           static_cast<QWidget*>(row->lTarjeta), static_cast<QWidget*>(row->lSaldoAnterior),
                           static_cast<QWidget*>(row->lImporteCargado), static_cast<QWidget*>(row->lSaldoActual),
                           static_cast<QWidget*>(row->lMas), static_cast<QWidget*>(row->lTicket),
                           static_cast<QWidget*>(row->pbFila), static_cast<QWidget*>(row->lLinea)}) {
            delete w;
        }
        delete row;
    }
    historialRows.clear();
}

// ---------------------------------------------------------------------------
// Configuration

void MainMenu::actionConfiguration()
{
    showConfiguration();
    bool useProxy = false;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    bool priorizedWs = false;
    Config::instance()->getUserConfiguration(useProxy, host, port, user, password, priorizedWs);
    if (useProxy) {
        ui.cbUseProxy->setChecked(true);
        ui.leProxyIp->setText(host);
        ui.leProxyPort->setText(QString::number(port));
        ui.leProxyUser->setText(user);
        ui.leProxyPassword->setText(password);
    } else {
        ui.cbUseProxy->setChecked(false);
        ui.leProxyIp->clear();
        ui.leProxyPort->clear();
        ui.leProxyUser->clear();
        ui.leProxyPassword->clear();
    }
    ui.cbWebServicePriority->setChecked(priorizedWs);
    actionConfigurationChanged(0);
}

void MainMenu::actionConfigurationChanged(int)
{
    const bool on = ui.cbUseProxy->isChecked();
    for (QLabel* l : {ui.lProxyPort, ui.lProxyIp, ui.lProxyUser, ui.lProxyPass}) {
        if (on) {
            setLabelColor(l, 255, 255, 255, 255);
        } else {
            setLabelColor(l, 200, 200, 200, 200);
        }
    }
    for (QLineEdit* e : {ui.leProxyIp, ui.leProxyPort, ui.leProxyUser, ui.leProxyPassword}) {
        e->setEnabled(on);
    }
}

void MainMenu::actionSaveConfiguration()
{
    if (ui.cbUseProxy->isChecked()) {
        if (ui.leProxyIp->text().isEmpty()) {
            Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("La IP de Proxy no es valida"));
            return;
        }
        bool numeric = false;
        const uint port = ui.leProxyPort->text().toUInt(&numeric, 10);
        if (ui.leProxyPort->text().isEmpty() || !numeric || port > 65535) {
            Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("El puerto de Proxy no es valida"));
            return;
        }
        if (ui.leProxyUser->text().isEmpty() && !ui.leProxyPassword->text().isEmpty()) {
            Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("El Usuario de Proxy no es valido."));
            return;
        }
    }
    const bool saved = Config::instance()->saveUserConfiguration(
        ui.cbUseProxy->isChecked(), ui.leProxyIp->text(), ui.leProxyPort->text(), ui.leProxyUser->text(),
        ui.leProxyPassword->text(), ui.cbWebServicePriority->isChecked());
    if (saved) {
        Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("Configuración guardada."));
    } else {
        Dialogs::show(QMessageBox::Warning, QString::fromUtf8("Error guardando configuración.\nVuelva a intentar."));
    }
}

void MainMenu::actionReestablerConfiguration()
{
    if (Config::instance()->resetUserConfiguration()) {
        Dialogs::show(QMessageBox::NoIcon, QString::fromUtf8("Configuración restablecida"));
    } else {
        Dialogs::show(QMessageBox::Warning,
                      QString::fromUtf8("Error restableciendo configuración.\nVuelva a intentar."));
    }
    actionConfiguration();
}
