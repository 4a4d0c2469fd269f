#pragma once

#include "app/MainMenuChannel.h"
#include "app/MainMenuForm.h"
#include "protocol/Uid.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <string>

class QCloseEvent;
class QLabel;
class QPushButton;
class QSharedMemory;
class QSignalMapper;
class QWidget;
struct OperationRecord;

// The program's only window: a fixed 270 x 480 widget whose form stacks
// thirteen full-size pages (main menu, bring-card, processing, results,
// history and its detail, configuration, help, about, reader firmware
// update). It owns the transaction engine (through its back-end channel
// base), the three timers, the history rows and the single-instance guard.
// Everything here runs on the GUI thread; the engine's and the updater
// thread's requests arrive as queued signals of the channel.
//
// The declarations below come in one block per file, in this order:
// MainMenu.cpp (construction, destruction, wiring, the single-instance guard
// and the waits on the engine), MainMenuLook.cpp (fonts and colours),
// MainMenuStartup.cpp (the start-up check, its boxes and the close request),
// MainMenuPages.cpp (the page switching and the waiting animation),
// MainMenuReaderPoll.cpp (the one-second reader poll, the back button and the
// window's clock), MainMenuCardFlows.cpp (the balance and top-up flows, one
// function per kind of result), MainMenuHistory.cpp, MainMenuConfiguration.cpp
// (the proxy page), MainMenuUpdates.cpp (the firmware page and the installer
// offer) and MainMenuForm.cpp (the form, `ui`); the fields close the class.
class MainMenu : public MainMenuChannel
{
    Q_OBJECT

public:
    // One line of the history list. Its widgets are children of the window
    // (not of the history page) and are shown and hidden one by one; the
    // header line has only the date, time and card labels.
    class LabelScreenHistorico : public QObject
    {
    public:
        ~LabelScreenHistorico() override = default;

        QLabel* lFecha = nullptr;
        QLabel* lHora = nullptr;
        QLabel* lTarjeta = nullptr;
        QLabel* lSaldoAnterior = nullptr;
        QLabel* lImporteCargado = nullptr;
        QLabel* lSaldoActual = nullptr;
        QLabel* lMas = nullptr;
        QString numeroTarjeta;
        QLabel* lTicket = nullptr;
        QPushButton* pbFila = nullptr;
        QLabel* lLinea = nullptr;
    };

signals:
    // Fired by the constructor when the database layer cannot be used.
    void signalCouldNotLoadSqlite();
    // Fired by the start-up check when the user configuration was rebuilt.
    void signalUserConfigBreaked();
    // Fired by the start-up check on the program's first run.
    void signalFirstTimeRun();

    // MainMenu.cpp: construction, destruction, wiring, the single-instance
    // guard and the waits on the engine.
public:
    explicit MainMenu(QWidget* parent = nullptr);
    ~MainMenu() override;

    // "$", "-" when negative, whole units, ",", two-digit cents.
    static QString formatAmount(qint64 cents);

    // Key of the single-instance segment for a home folder.
    static QString instanceKey(const QString& homePath);

    // The single-instance guard of this user; false when another instance of this user runs. A
    // start takes it before it writes its first log line, so that a start it refuses leaves the
    // running instance's log as it was; the next window built keeps it, and a window built
    // without it having been taken (as tests build them) takes it itself.
    static bool guardSingleInstance();

    // Inline here: the reader-poll state, the page on screen and the history lines.
    int getProxStateValue() const { return proxState.loadAcquire(); }
    int getScreenValue() const { return screen.loadAcquire(); }
    const QVector<LabelScreenHistorico*>& getHistorialRows() const { return historialRows; }

private:
    void connectSignals();
    void quiesceEngine(int milliseconds);
    // Waits, up to that time, for the engine's running operation to end by
    // itself, without cancelling it; true once the engine is free.
    bool waitForEngineEnd(int milliseconds);
    // Serves the window's events but user input until done() holds, looked at
    // whenever the engine's run or a firmware update ends.
    void waitForEngine(const std::function<bool()>& done);
    // Keeps new work off the engine and takes its lock once nothing runs: a
    // card operation is given up to that time, a firmware update its whole
    // run. False, with the engine given back, when the time ran out.
    bool holdEngineForInstaller(int operationMilliseconds);
    // Runs work on a thread of its own while this one goes on serving its
    // events (user input excepted), so that the window keeps painting.
    void runOffGuiThread(const std::function<void()>& work);

    // MainMenuLook.cpp: fonts and colours.
private:
    void setFlatButtons();
    void setupLook();

    // MainMenuStartup.cpp: the start-up check, its boxes and the close request.
public slots:
    void slotOneShot();
    void slotCouldNotLoadSqlite();
    void slotUserConfigBreaked();
    void slotFirstTimeRun();

protected:
    void closeEvent(QCloseEvent* event) override;

    // MainMenuPages.cpp: the page switching (each makes its page the only one
    // visible), the main page's status and the waiting animation.
public slots:
    void actionAyuda();
    void actionAcercaDe();

public:
    void showMainMenu();
    void showAproxime();
    void showTransactioning();
    void showResultado();
    void showResultadoConsulta();
    void showResultadoRecarga();
    void showResultadoRecargaFinal();
    void showHistorial();
    void showHistorialDescripcion(LabelScreenHistorico* row);
    void showAyuda();
    void showAcercaDe();
    void showConfiguration();

    // Main-page status.
    void showConectaDispositivo();
    void showSincronizando();
    void showDispositivoListo();

    void animateWaiting();
    void stepWaitingAnimation();

private:
    void hidePages();
    void hideHistorialRows();

    // MainMenuReaderPoll.cpp: the one-second reader poll, the back button and
    // the window's clock.
public slots:
    void actionVerificarProxConnection();
    void actionBack();

private:
    // Whole seconds since 1970 on the engine's clock (which a test may scale): the
    // window's time stamps and the holds measured from them.
    static qint64 nowSeconds();

    // MainMenuCardFlows.cpp: the balance and top-up flows, one function per
    // kind of result.
public slots:
    void actionConsultarSaldo();
    void actionAplicarCarga();
    void actionVerificarStatus();
    void slotNewMessage(QString msg);

public:
    void processTransactionResult();
    void setConsultaTitle(const std::string& text);
    void setRecargaCaptions(const std::string& text);
    void stopStatusPoll();

private:
    void showSummary();
    // The branches of processTransactionResult: the text result page taken with its time stamp,
    // the start of a new cycle for a valid card, the balance and top-up pages (false when the
    // engine's getter gives nothing, which counts as a failure), the count of a top-up in the
    // current run, and the failure (the run's summary, or the error text with its code line).
    void showResultPage();
    void beginNewCycle();
    bool showBalanceResult();
    bool showTopUpResult();
    void countTopUpInRun(qint32 saldoActual, qint32 saldoAnterior, quint32 saldoCargado, qint32 saldoPendiente,
                         const Uid& uid);
    void showFailureResult(quint16 err, quint32 ext, const QString& mensaje);
    bool holdTimeOver() const;
    bool after(qint64 seconds) const;

    // MainMenuHistory.cpp: the history page's rows.
public slots:
    void actionHistorial();
    void slotClickedRecargaDescripcion(QObject* value);

public:
    void loadHistorial();
    void fillHistorialRow(LabelScreenHistorico* row, const OperationRecord& record);
    void clearHistorialRows();

    // MainMenuConfiguration.cpp: the proxy page.
public slots:
    void actionConfiguration();
    void actionConfigurationChanged(int state);
    void actionReestablerConfiguration();
    void actionSaveConfiguration();

    // MainMenuUpdates.cpp: the firmware page and the installer offer.
public slots:
    void slotUpdatingProgress(float porcentaje, bool start, bool end, bool result);
    void slotApplicationNeedUpdate(QString path);

public:
    void showUpdateFirmware();

private:
    // The installer offer, unless a reader firmware update runs: then it waits
    // for the flash to end, looked at once a second.
    void offerInstaller(QString path);

    // MainMenuForm.cpp: the form, built page by page (the one public field).
public:
    MainMenuClass ui;

    // Fields.
private:
    // The status poll of a running operation (125 ms), the reader poll (one
    // second), the start-up check (once, half a second in) and the installer
    // offer's wait for a flash to end (one second), with the installer it waits
    // to offer.
    QTimer statusTimer;
    QTimer proxConnectionTimer;
    QTimer oneShotTimer;
    QTimer offerTimer;
    QString deferredOffer;

    // The waiting animation's frame and the ticks left before the next one.
    quint8 waitingFrame = 0;
    qint8 waitingDelay = 0;

    // The history list's lines and the mapper from their buttons to the detail page.
    QVector<LabelScreenHistorico*> historialRows;
    QSignalMapper* signalMapper = nullptr;

    // The result page on screen: whether it is held longer (10 s instead of 3),
    // whether one is shown, and the time stamp the holds are measured from.
    bool holdResult = false;
    bool resultShown = false;
    qint64 timeStamp = 0;

    // The single-instance guard this window keeps.
    QSharedMemory* sharedMemory = nullptr;

    // The form's own captions of the result pages, put back after a back-end
    // message replaced them.
    QString defaultSaldoAnterior;
    QString defaultImporteCargado;
    QString defaultSaldoActual;
    QString defaultImportePendiente;
    QString defaultResultadoConsulta;
    bool consultaTitleChanged = false;
    bool recargaCaptionsChanged = false;

    // The current run of top-ups on one card, for its summary.
    qint16 cantidadCargas = 0;
    qint64 totalCargado = 0;
    qint32 saldoAnteriorInicial = 0;
    qint32 ultimoPendiente = 0;
    qint32 ultimoSaldo = 0;
    Uid lastUid;
};

// MainMenuLook.cpp.
// Copies the label's font, sets its point size, then the text and the font.
void setLabelText(QLabel* label, const QString& text, int pointSize);
// Background and foreground roles of the widget in one colour, all groups.
void setLabelColor(QWidget* widget, quint8 red, quint8 green, quint8 blue, quint8 alpha);
// The style sheet of the flat buttons and labels that show nothing of their own.
void setTransparentStyle(QWidget* widget);
// Fonts and colour of a history line's date, time and card labels.
void setHistorialRowFont(MainMenu::LabelScreenHistorico* row, bool bold);

// MainMenuCardFlows.cpp.
// Cuts the part before the first "\n\n" off the text and gives it; empty when there is none.
QString splitMessage(std::string& text);
