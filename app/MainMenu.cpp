// The window's construction and destruction, the wiring of its signals and the single-instance
// guard. The rest of the window lives in the files named after it and their concern: the look
// (MainMenuLook.cpp), the start-up check and the close (MainMenuStartup.cpp), the page switching
// (MainMenuPages.cpp), the reader poll and the back button (MainMenuReaderPoll.cpp), the card
// flows and their result pages (MainMenuCardFlows.cpp), the history (MainMenuHistory.cpp), the
// configuration page (MainMenuConfiguration.cpp), and the firmware page and installer offer
// (MainMenuUpdates.cpp).

#include "app/MainMenu.h"

#include "app/Dialogs.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "updater/app/Actualizador.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSharedMemory>
#include <QSignalMapper>
#include <QThread>

#include <memory>

static void initAppResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace
{
// The guard taken by the start before its window was built, until the window keeps it.
QSharedMemory* takenGuard = nullptr;
} // namespace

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
    if (transaction) {
        transaction->abortar();
    }
    waitForEngineEnd(milliseconds);
}

// The engine reaches the back-end through this window's queued slots, and a
// firmware update shows its progress on this window's page, so the window's
// events keep being served meanwhile (user input excepted): the wait runs an
// event loop that the end of the engine's run and the end of the firmware
// page wake, and that looks again every 20 ms for the ends that signal nothing.
void MainMenu::waitForEngine(const std::function<bool()>& done)
{
    if (!transaction || done()) {
        return;
    }
    QEventLoop loop;
    const auto look = [&] {
        if (done()) {
            loop.quit();
        }
    };
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, look);
    QObject::connect(transaction, &QThread::finished, &loop, look);
    QObject::connect(this, &MainMenuChannel::signalUpdatingProgress, &loop, [&](float, bool, bool end, bool) {
        if (end) {
            look();
        }
    });
    tick.start(20);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool MainMenu::waitForEngineEnd(int milliseconds)
{
    const auto busy = [this] { return transaction && (transaction->isRunning() || !transaction->isLibre()); };
    QElapsedTimer clock;
    clock.start();
    waitForEngine([&] { return !busy() || clock.elapsed() >= milliseconds; });
    return !busy();
}

bool MainMenu::holdEngineForInstaller(int operationMilliseconds)
{
    if (!transaction) {
        return true;
    }
    transaction->reservarParaInstalador();
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    bool givenUp = false;
    waitForEngine([&] {
        if (held || givenUp) {
            return true;
        }
        switch (transaction->bloquearParaInstalador()) {
        case Transaction::Ocupacion::Libre:
            held = true;
            return true;
        case Transaction::Ocupacion::Operacion:
            givenUp = clock.elapsed() >= operationMilliseconds;
            return givenUp;
        case Transaction::Ocupacion::Firmware:
            return false;
        }
        return false;
    });
    if (!held) {
        transaction->liberarParaInstalador();
    }
    return held;
}

void MainMenu::runOffGuiThread(const std::function<void()>& work)
{
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create(work));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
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
    for (QPushButton* b :
         {ui.pbBackAcercaDe, ui.pbBackAyuda, ui.pbBackAproxime, ui.pbBackResultado, ui.pbBackConfiguration,
          ui.pbBackResultadoConsulta, ui.pbBackResultadoRecarga, ui.pbBackResultadoRecargaFinal,
          ui.pbBackTransactioning, ui.pbBackHistorico, ui.pbBackDescripcion}) {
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
    connect(signalMapper, &QSignalMapper::mappedObject, this, &MainMenu::slotClickedRecargaDescripcion);
}
