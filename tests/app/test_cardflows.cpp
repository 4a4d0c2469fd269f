// The window's card flows and reader poll against the simulated reader on an
// emulated USB bus and the simulated back-end: buttons are clicked where their
// captions are painted, and the pages are read back.

#include "SimReader.h"
#include "WindowPixels.h"
#include "app/Dialogs.h"
#include "app/InstallerLauncher.h"
#include "app/MainMenu.h"
#include "engine/EngineClock.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "support/SimBackend.h"
#include "support/TestEnvironment.h"
#include "updater/app/Actualizador.h"
#include "updater/app/CUpdaterImplementation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace simreader;

namespace
{
const char* kUid = "04112233445566";
const char* kOtherUid = "04aabbccddeeff";

Bytes uidBytes(const char* hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

QJsonObject card(int balance, const QString& number, const QJsonArray& pending = QJsonArray())
{
    return QJsonObject{{"balance", balance}, {"number", number}, {"pending", pending}};
}

QJsonObject scenario()
{
    const QJsonArray pending{QJsonObject{{"amount", 500}, {"ticket", "T-1"}},
                             QJsonObject{{"amount", 250}, {"ticket", "T-2"}}};
    return QJsonObject{
        {"cards", QJsonObject{{kUid, card(1500, "0012345678", pending)}, {kOtherUid, card(1234, "0099887766")}}}};
}

struct ScaledClock
{
    explicit ScaledClock(unsigned scale) { EngineClock::setScale(scale); }
    ~ScaledClock() { EngineClock::setScale(1); }
};

// Counts how often a widget is shown while it watches.
class ShowCounter : public QObject
{
public:
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        shows += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
};

// The label's text, laid out as the label lays it out, stays inside it.
bool textFits(QLabel* label)
{
    const QRect box = label->contentsRect();
    const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
    return box.contains(QFontMetrics(label->font()).boundingRect(box, flags, label->text()));
}
} // namespace

class TestCardFlows : public QObject
{
    Q_OBJECT

    SimBus* bus = nullptr;
    SimReader* reader = nullptr;
    KiroTest::SimBackend* backend = nullptr;
    MainMenu* w = nullptr;
    QStringList boxes;
    Dialogs::Answer answer = Dialogs::Answer::Ok;
    QList<int> exits;

    void click(const QRect& rect)
    {
        const QPoint p = rect.center();
        QWidget* target = w->childAt(p);
        QVERIFY2(target, "nothing under the point");
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(w, p));
    }

    void waitReady()
    {
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(w->getTransaction()->isLibre(), 20000);
    }

    void backToMain()
    {
        QTRY_COMPARE_WITH_TIMEOUT(w->getScreenValue(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w->getTransaction()->isLibre(), 30000);
    }

    QString shown(QLabel* l) { return l->isVisible() ? l->text() : QString("<hidden>"); }

public:
    // Whatever a failed check left behind: the simulated back-end is a child process.
    ~TestCardFlows() override
    {
        delete w;
        delete backend;
        delete reader;
        delete bus;
    }

private slots:
    void initTestCase()
    {
        KIRO_REQUIRE_NETNS();
        QDir().mkpath(QDir::homePath() + "/KIRO/logs");
        Dialogs::setPresenter([this](const Dialogs::Box& box) {
            boxes.append(box.text);
            return box.buttons == Dialogs::Buttons::Ok ? Dialogs::Answer::Ok : answer;
        });
        // Here the exit returns and the program goes on: the engine that the installer's start held up
        // to the exit is given back.
        Dialogs::setExitHandler([this](int code) {
            exits.append(code);
            if (w) {
                w->getTransaction()->liberarParaInstalador();
            }
        });
        bus = new SimBus;
        reader = new SimReader(*bus);
        backend = new KiroTest::SimBackend;
        QVERIFY2(backend->start(KiroTest::SimBackend::Options::forInstallation(scenario())),
                 qPrintable(backend->lastError()));
        w = new MainMenu;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void init()
    {
        QVERIFY(backend->loadScenario(scenario()));
        QVERIFY(backend->clearRequests());
        reader->clearFaults();
        reader->setState(0);
        if (!reader->plugged()) {
            QVERIFY(reader->plug());
        }
        reader->placeCard(uidBytes(kUid));
        QVERIFY(w);
        backToMain();
        waitReady();
    }

    void cleanupTestCase()
    {
        if (!w) {
            return;
        }
        // Destroying the window in the middle of an operation waits for the
        // engine and stops the updater thread, which the reader's identity started.
        Transaction* engine = w->getTransaction();
        CUpdaterImplementation* updater = w->getUpdaterThread();
        QVERIFY(updater);
        QTRY_VERIFY_WITH_TIMEOUT(updater->getBuildCount() > 0, 20000);
        reader->removeCard();
        w->showMainMenu();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 0, 20000);
        click(w->ui.pbConsultaSaldo->geometry());
        QVERIFY(engine->isRunning() || !engine->isLibre());
        QElapsedTimer t;
        t.start();
        delete w;
        w = nullptr;
        const bool running = engine->isRunning();
        const bool free = engine->isLibre();
        const bool updaterRunning = updater->isStarted();
        // The window is gone: a late hand-over must not bring the loop back.
        updater->startOrReconfigure(0x7777, 0x010203, 1, 2);
        QTest::qWait(50);
        const bool updaterRestarted = updater->isStarted();
        // the peers go first, whatever the outcome
        delete backend;
        backend = nullptr;
        delete reader;
        reader = nullptr;
        delete bus;
        bus = nullptr;
        QVERIFY2(!running, qPrintable(QString("destroyed in %1 ms").arg(t.elapsed())));
        QVERIFY(free);
        QVERIFY(!updaterRunning);
        QVERIFY(!updaterRestarted);
    }

    void readyReaderActivatesMenu()
    {
        QVERIFY(w->ui.pbConsultaSaldo->isEnabled());
        QVERIFY(w->ui.pbRecargaDiferida->isEnabled());
        QVERIFY(w->ui.background->isVisible());
        QVERIFY(!w->ui.backgroundInactivo->isVisible());
        QVERIFY(!w->ui.lDispositivo->isVisible());
    }

    void unplugAndPlug()
    {
        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.lDispositivo), QString::fromUtf8("Conectá tu dispositivo"), 5000);
        QVERIFY(!w->ui.pbConsultaSaldo->isEnabled());
        QVERIFY(w->ui.backgroundInactivo->isVisible());
        // Unplugged while another page is up: the state changes, the status label does not.
        QVERIFY(reader->plug());
        waitReady();
        w->showAyuda();
        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 5000);
        w->showMainMenu();
        QVERIFY(!w->ui.pbConsultaSaldo->isEnabled());
        QVERIFY(w->ui.backgroundInactivo->isVisible());
        QVERIFY(reader->plug());
        waitReady();
    }

    void bootLoaderWithApplicationIsRestarted()
    {
        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 5000);
        reader->setState(1);
        const int resetsBefore = reader->resets();
        QVERIFY(reader->plug());
        // check, reset into the application (state 4), check again, ready
        waitReady();
        QVERIFY(reader->resets() > resetsBefore);
        QVERIFY(w->ui.pbConsultaSaldo->isEnabled());
    }

    void bootLoaderWithoutApplicationStaysSyncing()
    {
        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 5000);
        reader->setState(3);
        QVERIFY(reader->plug());
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 3, 10000);
        QTest::qWait(3000);
        QCOMPARE(w->getProxStateValue(), 3);
        QCOMPARE(shown(w->ui.lDispositivo), QString("Sincronizando con dispositivo"));
        QVERIFY(!w->ui.pbConsultaSaldo->isEnabled());
        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 5000);
    }

    void failedCheckIsRetried()
    {
        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 5000);
        // every status query of the first check goes unanswered
        Fault fault;
        fault.kind = Fault::Kind::Silence;
        fault.command = 5;
        fault.times = 5;
        reader->addFault(fault);
        const int before = reader->requestCount(5);
        QVERIFY(reader->plug());
        QTRY_VERIFY_WITH_TIMEOUT(reader->requestCount(5) >= before + 5, 40000);
        QVERIFY(w->getProxStateValue() != 0);
        QVERIFY(!w->ui.pbConsultaSaldo->isEnabled());
        // the poll keeps checking until the reader answers, then the menu comes up
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 0, 40000);
        QVERIFY(reader->requestCount(5) > before + 5);
        QVERIFY(w->ui.pbConsultaSaldo->isEnabled());
    }

    void balanceQuery()
    {
        ScaledClock clock(10);
        reader->placeCard(uidBytes(kOtherUid));
        click(w->ui.pbConsultaSaldo->geometry());
        QVERIFY(w->getScreenValue() == 1 || w->getScreenValue() == 2);
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.resultadoConsultaSaldo), QString("$12,34"), 15000);
        const qint64 shownAt = EngineClock::now();
        QCOMPARE(shown(w->ui.lNumeroLogicoValue), QString("0099887766"));
        QCOMPARE(shown(w->ui.resultadoConsulta), QString("Tu saldo es:"));
        QCOMPARE(w->ui.lNumeroLogicoValue->font().pointSize(), 12);
        QVERIFY(w->ui.widgetResultadoConsulta->isVisible());
        w->grab().save(qEnvironmentVariable("KIRO_BINARY_DIR", QDir::tempPath()) + "/window-pages/flow-balance.png");
        // after a success the window waits 10 s for a further card; the same card starts nothing
        QTRY_COMPARE_WITH_TIMEOUT(w->getScreenValue(), 0, 30000);
        const qint64 held = EngineClock::now() - shownAt;
        // seconds of the scaled clock, read when the poll saw the page: within a second or two of the 10 s
        QVERIFY2(held >= 8 && held <= 14, qPrintable(QString::number(held)));
        backToMain();
        QCOMPARE(backend->card(kOtherUid).value("balance").toInt(), 1234);

        // the wait has really ended: a card laid down now runs no hidden operation
        const int requests = backend->requests().size();
        reader->removeCard();
        QTest::qWait(300);
        reader->placeCard(uidBytes(kUid));
        QTest::qWait(1500);
        QCOMPARE(backend->requests().size(), requests);
        QCOMPARE(w->getScreenValue(), 0);
    }

    void errorHoldsThreeSeconds()
    {
        ScaledClock clock(10);
        QVERIFY(backend->setFault(
            QJsonObject{{"kind", "error"}, {"command", 1}, {"code", 1}, {"ext", 0x6405}, {"message", ""}}));
        click(w->ui.pbConsultaSaldo->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.resultado), QString("Terminal no\nhabilitada."), 15000);
        const qint64 shownAt = EngineClock::now();
        QCOMPARE(shown(w->ui.resultadoCodError), QString("Err: 0x1\nExt: 0x6405"));
        QCOMPARE(w->ui.resultado->font().pointSize(), 16);
        QTRY_COMPARE_WITH_TIMEOUT(w->getScreenValue(), 0, 30000);
        const qint64 held = EngineClock::now() - shownAt;
        // well under the 10 s of a success
        QVERIFY2(held >= 2 && held <= 7, qPrintable(QString::number(held)));
        backToMain();
    }

    void noCard()
    {
        ScaledClock clock(10);
        reader->removeCard();
        click(w->ui.pbConsultaSaldo->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.resultado), QString("No se detecto\nninguna tarjeta"), 15000);
        QCOMPARE(shown(w->ui.resultadoCodError), QString("Err: 0x9301\nExt: 0x0"));
        QCOMPARE(w->getScreenValue(), 3);
        backToMain();
    }

    void backOnResultWaitsOneSecond()
    {
        reader->placeCard(uidBytes(kOtherUid));
        click(w->ui.pbConsultaSaldo->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.resultadoConsultaSaldo), QString("$12,34"), 15000);
        click(w->ui.pbBackResultadoConsulta->geometry());
        QVERIFY(w->getScreenValue() != 0);
        QTest::qWait(2100);
        click(w->ui.pbBackResultadoConsulta->geometry());
        QCOMPARE(w->getScreenValue(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(w->getTransaction()->isLibre(), 10000);
    }

    void backCancelsOnlyAfterFiveSeconds()
    {
        // The back-end holds its answer to the start long enough to press back twice.
        QVERIFY(backend->setFault(QJsonObject{{"kind", "delay"}, {"command", 1}, {"seconds", 9}}));
        click(w->ui.pbConsultaSaldo->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(w->getScreenValue(), 2, 10000);
        const quint32 started = EngineClock::now();
        click(w->ui.pbBackTransactioning->geometry());
        QCOMPARE(w->getScreenValue(), 2);
        QVERIFY(w->ui.widgetTransactioning->isVisible());
        QVERIFY(!w->getTransaction()->isCancelada());
        QTRY_VERIFY_WITH_TIMEOUT(EngineClock::now() > started + 6, 10000);
        QVERIFY(!w->getTransaction()->isLibre());
        click(w->ui.pbBackTransactioning->geometry());
        QVERIFY(w->ui.widgetResultado->isVisible());
        QCOMPARE(w->ui.resultado->text(), QString::fromUtf8("Cancelando\noperacion\naguardá un instante"));
        QVERIFY(w->getTransaction()->isCancelada());
        // a second press while the cancel is under way changes nothing
        click(w->ui.pbBackResultado->geometry());
        QCOMPARE(w->getScreenValue(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(w->getScreenValue(), 3, 20000);
        QCOMPARE(shown(w->ui.resultado), QString::fromUtf8("Cancelando\noperacion\naguardá un instante"));
        backToMain();
    }

    // "Si" on the installer offer while a top-up runs: the top-up ends first, whole, within a
    // bounded wait; the installer that starts is a private copy with the bytes that were verified.
    void installerWaitsForTheRunningOperation_data()
    {
        QTest::addColumn<int>("delay");          // seconds the back-end holds its first answer
        QTest::addColumn<int>("rewriteAfterMs"); // the installer folder's file rewritten then; -1 never
        QTest::addColumn<bool>("started");
        QTest::newRow("top-up ends, then the installer starts") << 3 << -1 << true;
        QTest::newRow("rewritten while the top-up ends") << 3 << 1000 << false;
        QTest::newRow("top-up still running when the wait runs out") << 12 << -1 << false;
    }

    void installerWaitsForTheRunningOperation()
    {
        QFETCH(int, delay);
        QFETCH(int, rewriteAfterMs);
        QFETCH(bool, started);
        const QString path = Config::instance()->getInstallerPath() + "KiroInstallerV1.7.0.0.exe";
        const QByteArray verified = "installer as verified";
        QDir().mkpath(Config::instance()->getInstallerPath());
        QVERIFY(KiroTest::writeFile(path, verified));
        QVERIFY(Actualizador::instance()->registerInstaller(path));
        bool engineIdleAtLaunch = false;
        quint16 codeAtLaunch = 0;
        bool cancelledAtLaunch = true;
        QString launchedPath;
        QByteArray launchedBytes;
        InstallerLauncher::setLauncher([&](const QString& p) {
            engineIdleAtLaunch = w->getTransaction()->isLibre() && !w->getTransaction()->isRunning();
            codeAtLaunch = w->getTransaction()->getCodigoError();
            cancelledAtLaunch = w->getTransaction()->isCancelada();
            // The desktop opener reads the file later still: what stands in the folder by then
            // must not be what runs.
            KiroTest::writeFile(path, "rewritten after the answer");
            launchedPath = p;
            launchedBytes = KiroTest::readFile(p);
            return InstallerLauncher::kStarted;
        });
        if (rewriteAfterMs >= 0) {
            QTimer::singleShot(rewriteAfterMs, [&] { KiroTest::writeFile(path, "rewritten while waiting"); });
        }
        QVERIFY(backend->setFault(QJsonObject{{"kind", "delay"}, {"command", 1}, {"seconds", delay}}));
        click(w->ui.pbRecargaDiferida->geometry());
        // "Si" comes while the back-end, which has taken the top-up, holds its answer.
        QTRY_VERIFY_WITH_TIMEOUT(!backend->requests().isEmpty(), 10000);
        QVERIFY(!w->getTransaction()->isLibre());
        exits.clear();
        boxes.clear();
        answer = Dialogs::Answer::Yes;
        w->slotApplicationNeedUpdate(path);
        answer = Dialogs::Answer::Ok;
        const bool busyAfterAnswer = w->getTransaction()->isRunning() || !w->getTransaction()->isLibre();
        InstallerLauncher::setLauncher(InstallerLauncher::Launcher());
        if (started) {
            QVERIFY(engineIdleAtLaunch);
            QVERIFY(!cancelledAtLaunch);
            QCOMPARE(codeAtLaunch, quint16(0)); // finished, not cancelled (1008)
            QVERIFY(launchedPath != path);
            QCOMPARE(launchedBytes, verified);
            const QFileInfo folder(QFileInfo(launchedPath).path());
            struct stat mode;
            QCOMPARE(::stat(QFile::encodeName(folder.filePath()).constData(), &mode), 0);
            QCOMPARE(mode.st_mode & 0777, mode_t(0700)); // only this user reaches it
            QCOMPARE(mode.st_uid, ::getuid());
            QCOMPARE(exits, QList<int>{0});
            QDir(folder.filePath()).removeRecursively();
        } else {
            QVERIFY(launchedPath.isEmpty());
            QVERIFY(exits.isEmpty());
            QCOMPARE(boxes, QStringList({QString::fromUtf8("Hay una nueva versión de aplicación. Desea instalarla?"),
                                         QString::fromUtf8("No se pudo realizar la actualización")}));
            // The program goes on; a top-up still running was left to end.
            QCOMPARE(busyAfterAnswer, delay > 10);
        }
        QFile::remove(path);
        QVERIFY(backend->clearFaults());
        // Neither load of the run was cut: both amounts reach the card.
        QTRY_COMPARE_WITH_TIMEOUT(backend->card(kUid).value("balance").toInt(), 2250, 40000);
        QVERIFY(!w->getTransaction()->isCancelada());
        backToMain();
    }

    void topUpRunOfTwo()
    {
        ScaledClock clock(10);
        click(w->ui.pbRecargaDiferida->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.importePendienteValue), QString("$2,50"), 15000);
        QCOMPARE(shown(w->ui.saldoAnteriorValue), QString("$15,00"));
        QCOMPARE(shown(w->ui.importeCargadoValue), QString("$5,00"));
        QCOMPARE(shown(w->ui.saldoActualValue), QString("$20,00"));
        QCOMPARE(w->getScreenValue(), 12);
        w->grab().save(qEnvironmentVariable("KIRO_BINARY_DIR", QDir::tempPath()) + "/window-pages/flow-topup.png");
        QTRY_VERIFY_WITH_TIMEOUT(w->ui.widgetResultadoRecargaFinal->isVisible(), 20000);
        QCOMPARE(shown(w->ui.cantidadCargasRecargas), QString("2"));
        QCOMPARE(shown(w->ui.saldoAnteriorRecargasValue), QString("$15,00"));
        QCOMPARE(shown(w->ui.importeCargadoRecargasValue), QString("$7,50"));
        QCOMPARE(shown(w->ui.saldoActualRecargasValue), QString("$22,50"));
        QCOMPARE(shown(w->ui.importePendienteRecargasValue), QString("$0,00"));
        w->grab().save(qEnvironmentVariable("KIRO_BINARY_DIR", QDir::tempPath()) + "/window-pages/flow-summary.png");
        QCOMPARE(backend->card(kUid).value("balance").toInt(), 2250);
        backToMain();
    }

    void errorInRunShowsSummary()
    {
        ScaledClock clock(10);
        click(w->ui.pbRecargaDiferida->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.importePendienteValue), QString("$2,50"), 15000);
        QVERIFY(backend->setFault(
            QJsonObject{{"kind", "error"}, {"command", 1}, {"code", 1}, {"ext", 0x6403}, {"message", ""}}));
        QTRY_VERIFY_WITH_TIMEOUT(w->ui.widgetResultadoRecargaFinal->isVisible(), 20000);
        QCOMPARE(shown(w->ui.cantidadCargasRecargas), QString("1"));
        QCOMPARE(shown(w->ui.importeCargadoRecargasValue), QString("$5,00"));
        QCOMPARE(shown(w->ui.saldoActualRecargasValue), QString("$20,00"));
        QCOMPARE(shown(w->ui.importePendienteRecargasValue), QString("$2,50"));
        QVERIFY(!w->ui.widgetResultado->isVisible());
        backToMain();
    }

    void singleTopUpShowsNoSummary()
    {
        ScaledClock clock(10);
        QJsonObject s = scenario();
        s["cards"] =
            QJsonObject{{kUid, card(100, "0012345678", QJsonArray{QJsonObject{{"amount", 300}, {"ticket", "T-9"}}})}};
        QVERIFY(backend->loadScenario(s));
        ShowCounter summaries(w->ui.widgetResultadoRecargaFinal);
        click(w->ui.pbRecargaDiferida->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.saldoActualValue), QString("$4,00"), 15000);
        QCOMPARE(shown(w->ui.importePendienteValue), QString("$0,00"));
        QCOMPARE(w->getScreenValue() == 10 || w->getScreenValue() == 11, true);
        // the top-up page stays up through the whole hold, and no summary comes in between
        QElapsedTimer hold;
        hold.start();
        while (w->getScreenValue() != 0 && hold.elapsed() < 30000) {
            QVERIFY(w->ui.widgetResultadoRecarga->isVisible());
            QTest::qWait(20);
        }
        backToMain();
        QCOMPARE(summaries.shows, 0);
    }

    void backDuringTopUpStartedFromTheHold()
    {
        // A first card's single top-up; during its hold a second card with a
        // top-up waiting is laid down, and the back-end takes its time with it.
        QJsonObject s = scenario();
        s["cards"] = QJsonObject{
            {kUid, card(100, "0012345678", QJsonArray{QJsonObject{{"amount", 300}, {"ticket", "T-9"}}})},
            {kOtherUid, card(1000, "0099887766", QJsonArray{QJsonObject{{"amount", 200}, {"ticket", "T-8"}}})}};
        QVERIFY(backend->loadScenario(s));
        click(w->ui.pbRecargaDiferida->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.saldoActualValue), QString("$4,00"), 15000);
        const qint64 shownAt = EngineClock::now();
        QVERIFY(backend->setFault(QJsonObject{{"kind", "delay"}, {"command", 1}, {"seconds", 3}, {"times", 1}}));
        reader->placeCard(uidBytes(kOtherUid));
        QTRY_COMPARE_WITH_TIMEOUT(w->getScreenValue(), 2, 10000);
        QVERIFY(w->ui.widgetTransactioning->isVisible());

        // More than a second after the first result, within the first 10 s of
        // the new top-up: the back button does nothing.
        QTRY_VERIFY_WITH_TIMEOUT(EngineClock::now() > shownAt + 1, 5000);
        click(w->ui.pbBackTransactioning->geometry());
        QCOMPARE(w->getScreenValue(), 2);
        QVERIFY(w->ui.widgetTransactioning->isVisible());
        QVERIFY(!w->getTransaction()->isCancelada());

        // The second card's top-up goes through and is shown.
        QTRY_COMPARE_WITH_TIMEOUT(shown(w->ui.saldoActualValue), QString("$12,00"), 15000);
        QCOMPARE(backend->card(kOtherUid).value("balance").toInt(), 1200);
        const qint64 secondAt = EngineClock::now();
        QTRY_VERIFY_WITH_TIMEOUT(EngineClock::now() > secondAt + 1, 5000);
        click(w->ui.pbBackResultadoRecarga->geometry());
        backToMain();
    }

    // What the back-end sends is shown as it is: markup in it neither styles
    // the page nor makes the program load files; a long message wraps whole.
    void remoteTextIsShownAsPlainText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("wholeInView");
        const QString markup = "<img src=\"" + WindowPixels::redPicture() + "\"><b>sin saldo</b>";
        QTest::newRow("markup in an error message") << markup << QString() << false;
        QTest::newRow("a long error message")
            << QString("Tu tarjeta no tiene cargas pendientes de acreditar en este momento") << QString() << true;
        QTest::newRow("markup in a balance's message and card number") << markup << markup << false;
    }

    void remoteTextIsShownAsPlainText()
    {
        QFETCH(QString, message);
        QFETCH(QString, number);
        QFETCH(bool, wholeInView);
        QJsonObject s = scenario();
        QLabel* label = w->ui.resultado;
        QPushButton* back = w->ui.pbBackResultado;
        if (number.isEmpty()) {
            s["faults"] = QJsonArray{
                QJsonObject{{"kind", "error"}, {"command", 1}, {"code", 1}, {"ext", 0x6405}, {"message", message}}};
        } else {
            s["cards"] = QJsonObject{{kUid, card(1500, number)}};
            s["result_message"] = QJsonObject{{"balance", message}, {"topup", ""}};
            label = w->ui.resultadoConsulta;
            back = w->ui.pbBackResultadoConsulta;
        }
        QVERIFY(backend->loadScenario(s));
        click(w->ui.pbConsultaSaldo->geometry());
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible() && label->text() == message, 15000);
        const qint64 shownAt = EngineClock::now();
        QCOMPARE(WindowPixels::redPixels(w, label), 0);
        if (wholeInView) {
            QVERIFY2(textFits(label), qPrintable(label->text()));
        }
        QCOMPARE(label->textFormat(), Qt::PlainText);
        if (!number.isEmpty()) {
            QCOMPARE(w->ui.lNumeroLogicoValue->text(), number);
            QCOMPARE(WindowPixels::redPixels(w, w->ui.lNumeroLogicoValue), 0);
            QCOMPARE(w->ui.lNumeroLogicoValue->textFormat(), Qt::PlainText);
        }
        QTRY_VERIFY_WITH_TIMEOUT(EngineClock::now() > shownAt + 1, 5000);
        click(back->geometry());
        backToMain();
        w->setConsultaTitle("");
    }
};

QTEST_MAIN(TestCardFlows)
#include "test_cardflows.moc"
