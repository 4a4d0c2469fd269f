// Reader firmware flashing from another thread (as the updater thread does)
// while the window rests on its main page, against the simulated reader on the
// emulated USB bus. Also the reader check that feeds the updater thread.

#include "EngineRig.h"
#include "updater/app/CUpdaterImplementation.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace EngineRig;
using simreader::SimBus;
using simreader::SimReader;

namespace
{
// Sequence number and offset of each firmware chunk the reader received, in order.
QList<QPair<int, quint32>> chunkHeaders(const SimReader& reader)
{
    QList<QPair<int, quint32>> out;
    for (const simreader::RequestFrame& r : reader.requests()) {
        if (r.command == 11 && r.payload.size() >= 8) {
            const quint32 offset = quint32(r.payload[1]) | (quint32(r.payload[2]) << 8) |
                                   (quint32(r.payload[3]) << 16) | (quint32(r.payload[4]) << 24);
            out.append(qMakePair(int(r.payload[0]), offset));
        }
    }
    return out;
}

// The status queries the reader received after the last chunk of its last image.
int statusQueriesAfterTheImage(const SimReader& reader)
{
    int n = 0;
    for (const simreader::RequestFrame& r : reader.requests()) {
        if (r.command == 11 && r.payload.size() >= 6 && r.payload[5] != 0) {
            n = 0;
        } else if (r.command == 5) {
            ++n;
        }
    }
    return n;
}

} // namespace

class TestFirmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void readerCheckStartsTheUpdater();
    void fiveResetsBeforeFirmwareIsNeeded();
    void installerAnnouncementWaitsForTheRunningOperation();
    void installerReservationKeepsNewWorkOff();
    void flash_data();
    void flash();
    void shortImageIsRefusedBeforeTheReaderIsTouched_data();
    void shortImageIsRefusedBeforeTheReaderIsTouched();
    void flashWaitsForTheMainPage();
    void failedFlashReleasesTheLock_data();
    void failedFlashReleasesTheLock();
    void resentChunkKeepsItsSequence_data();
    void resentChunkKeepsItsSequence();
    void flashMarkRestartsTheUpdaterAtTheNextCheck();
    void firmwareForAnotherReaderIsNotWritten_data();
    void firmwareForAnotherReaderIsNotWritten();
    void flashIsJudgedByTheReadersAnswer_data();
    void flashIsJudgedByTheReadersAnswer();
    void readerAsTheFirmwareGuardSeesIt();
    void stopEndsTheWaitForTheMainPage();

private:
    bool flashOnOtherThread(const QByteArray& img, quint32 version, QSignalSpy& progress, bool& refusedDuring);

    SimBus* bus = nullptr;
    SimReader* reader = nullptr;
    TestChannel* channel = nullptr;
    Transaction* engine = nullptr;
};

void TestFirmware::initTestCase()
{
    prepareHome();
    bus = new SimBus;
    reader = new SimReader(*bus);
    channel = new TestChannel;
    engine = channel->createTransaction();
}

void TestFirmware::cleanupTestCase()
{
    waitFree(engine, 30000);
    delete engine;
    delete channel;
    delete reader;
    delete bus;
}

void TestFirmware::init()
{
    QVERIFY(waitFree(engine, 30000));
    reader->clearFaults();
    reader->setTimings(simreader::Timings());
    reader->setAfterImage(simreader::AfterImage::Takes);
    QTRY_VERIFY_WITH_TIMEOUT(reader->plugged(), 10000);
    reader->clearRequests();
    reader->setState(0);
    channel->setScreen(0);
    channel->setProxState(0);
}

void TestFirmware::readerCheckStartsTheUpdater()
{
    auto* updater = static_cast<CUpdaterImplementation*>(engine->getUpdater());
    QVERIFY(updater);
    QVERIFY(!updater->isStarted());
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
    QString a, b;
    quint8 enBootLoader = 9, aplicacionValida = 9;
    QVERIFY(engine->getEstadoProx(a, b, enBootLoader, aplicacionValida));
    QCOMPARE(enBootLoader, quint8(0));
    QCOMPARE(aplicacionValida, quint8(1));
    // Terminal id, firmware 1.2.3 packed, then the second and the first hardware byte.
    QTRY_VERIFY(updater->isStarted());
    QTRY_COMPARE(updater->getBuiltIdTerminal(), 0x00A1B2C3u);
    QCOMPARE(updater->getBuiltFirmwareVersion(), 0x010203u);
    QCOMPARE(updater->getBuiltHwMinor(), quint8(1));
    QCOMPARE(updater->getBuiltHwMajor(), quint8(2));
}

void TestFirmware::fiveResetsBeforeFirmwareIsNeeded()
{
    // A reader that stays in its boot loader with an application, whatever
    // restart it is asked for: five reset-and-check rounds change nothing,
    // the sixth check reports it as needing firmware (version 1).
    auto* updater = static_cast<CUpdaterImplementation*>(engine->getUpdater());
    QTRY_COMPARE(updater->getBuiltFirmwareVersion(), 0x010203u);
    simreader::Fault ignoreReset;
    ignoreReset.kind = simreader::Fault::Kind::Silence;
    ignoreReset.command = 6;
    ignoreReset.times = -1;
    reader->addFault(ignoreReset);
    reader->setState(1);
    for (int round = 1; round <= 6; ++round) {
        QVERIFY(engine->resetearProx());
        QVERIFY(waitFree(engine, 10000));
        QVERIFY(engine->verificarProx());
        QVERIFY(waitFree(engine, 10000));
        QTest::qWait(50);
        QCOMPARE(updater->getBuiltFirmwareVersion(), round < 6 ? 0x010203u : 1u);
        if (round == 6) {
            QTRY_COMPARE(updater->getBuiltFirmwareVersion(), 1u);
        }
    }
    // Back in its application: the real version again.
    reader->clearFaults();
    reader->setState(0);
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
    QTRY_COMPARE(updater->getBuiltFirmwareVersion(), 0x010203u);
}

void TestFirmware::installerAnnouncementWaitsForTheRunningOperation()
{
    QSignalSpy offers(channel, &MainMenuChannel::signalApplicationNeedUpdate);
    QVERIFY(engine->resetearProx()); // runs about 1.5 s
    std::atomic<bool> done{false};
    std::thread updaterThread([&] {
        engine->anunciarInstalador("/tmp/KiroInstallerV1.6.7.0.exe");
        done = true;
    });
    QTest::qWait(300);
    QVERIFY(!done);
    QVERIFY(offers.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    updaterThread.join();
    QTRY_COMPARE(offers.size(), 1);
    QCOMPARE(offers.first().at(0).toString(), QString("/tmp/KiroInstallerV1.6.7.0.exe"));
    QVERIFY(!engine->isBloqueado());
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
}

void TestFirmware::installerReservationKeepsNewWorkOff()
{
    // The holder accepts a new installer while a reset runs (about 1.5 s) and a reader check waits
    // behind it.
    QVERIFY(engine->resetearProx());
    QTRY_COMPARE(reader->requestCount(6), 1);
    QVERIFY(engine->verificarProx());
    engine->reservarParaInstalador();
    // Nothing new starts: every starter refuses, and the probe finds the engine busy.
    QVERIFY(!engine->consultarSaldo(4));
    QVERIFY(!engine->aplicarCarga(4));
    QVERIFY(!engine->verificarProx());
    QVERIFY(!engine->resetearProx());
    QVERIFY(!engine->repetirOperacion(4));
    QVERIFY(!engine->iniciar());
    QVERIFY(waitFree(engine, 10000));
    QTest::qWait(100);
    QVERIFY(engine->isLibre());
    bool ocupado = false;
    QVERIFY(engine->probarProx(ocupado));
    QVERIFY(ocupado);
    QVERIFY(!engine->verificarProx());
    // The queued check went with the reservation: the reader was only asked to restart.
    QCOMPARE(reader->requestCount(5), 0);
    QCOMPARE(reader->requestCount(6), 1);

    // Nothing runs: the lock is the installer's. Given back, the engine works again.
    QCOMPARE(int(engine->bloquearParaInstalador()), int(Transaction::Ocupacion::Libre));
    QVERIFY(engine->isBloqueado());
    engine->liberarParaInstalador();
    QVERIFY(!engine->isBloqueado());
    QVERIFY(engine->probarProx(ocupado));
    QVERIFY(!ocupado);
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
    QCOMPARE(reader->requestCount(5), 1);
}

bool TestFirmware::flashOnOtherThread(const QByteArray& img, quint32 version, QSignalSpy& progress, bool& refusedDuring)
{
    std::atomic<bool> done{false};
    bool result = false;
    std::thread updaterThread([&] {
        result = engine->actualizarFirmware(img, version);
        done = true;
    });
    refusedDuring = false;
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 120000) {
        if (engine->isBloqueado() && !refusedDuring) {
            // A card operation asked for during the flash is refused, and the
            // engine is busy for whoever waits for it (the installer's start).
            refusedDuring = !engine->consultarSaldo(4) && engine->isProxPresente() && !engine->isLibre() &&
                            engine->isActualizandoFirmware();
        }
        QTest::qWait(5);
    }
    updaterThread.join();
    QTest::qWait(50);
    Q_UNUSED(progress);
    return result;
}

void TestFirmware::flash_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("startState");
    QTest::newRow("300 bytes, reader in its application") << 300 << 0;
    QTest::newRow("64 KiB, reader already in its boot loader") << 65536 << 1;
}

void TestFirmware::flash()
{
    QFETCH(int, size);
    QFETCH(int, startState);
    reader->setState(quint8(startState));
    const int resetsBefore = reader->resets();
    const int chunksBefore = reader->firmwareChunks();
    const QByteArray img = firmwareImage(size);
    QSignalSpy progress(channel, &MainMenuChannel::signalUpdatingProgress);
    bool refusedDuring = false;
    QVERIFY(flashOnOtherThread(img, 0x010204, progress, refusedDuring));
    QVERIFY(refusedDuring);

    // The reader reassembled the image byte for byte.
    const simreader::Bytes got = reader->firmwareImage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.data()), int(got.size())), img);
    QCOMPARE(reader->firmwareDeclaredLength(), quint32(size));
    QCOMPARE(reader->firmwareUncompressedLength(), 0x00012345u);
    const int chunks = (size + 127) / 128;
    QCOMPARE(reader->firmwareChunks() - chunksBefore, chunks); // no chunk was sent twice
    // Only a reader in its application is restarted into the boot loader.
    QCOMPARE(reader->resets() - resetsBefore, startState == 0 ? 1 : 0);

    // Progress: start, 0 after the start frame, the offset after each chunk, then the end.
    QCOMPARE(progress.size(), chunks + 3);
    QCOMPARE(progress.first().at(0).toFloat(), 0.0f);
    QCOMPARE(progress.first().at(1).toBool(), true);
    QCOMPARE(progress.at(1).at(0).toFloat(), 0.0f);
    for (int k = 1; k <= chunks; ++k) {
        QCOMPARE(progress.at(k + 1).at(0).toFloat(), float(double(128 * k) / double(size)));
        QCOMPARE(progress.at(k + 1).at(2).toBool(), false);
    }
    const QList<QVariant> last = progress.last();
    QCOMPARE(last.at(0).toFloat(), 100.0f);
    QCOMPARE(last.at(2).toBool(), true);
    QCOMPARE(last.at(3).toBool(), true);

    // Unlocked and finished; the updater rebuilds for the new version.
    QVERIFY(!engine->isBloqueado());
    QVERIFY(engine->isLibre());
    auto* updater = static_cast<CUpdaterImplementation*>(engine->getUpdater());
    QTRY_COMPARE(updater->getBuiltFirmwareVersion(), 0x010204u);
    QCOMPARE(updater->getBuiltIdTerminal(), 0x00A1B2C3u);
    QVERIFY(logText().contains("Transaction: Actualizacion de firmware Exitoso!!!"));
    QVERIFY(logText().contains("Transaction: FIRMWARE TX:  "));
    // A card operation may start again.
    reader->setState(0);
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
}

void TestFirmware::shortImageIsRefusedBeforeTheReaderIsTouched_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("43 bytes") << 43;
}

void TestFirmware::shortImageIsRefusedBeforeTheReaderIsTouched()
{
    QFETCH(int, size);
    const int resetsBefore = reader->resets();
    QSignalSpy progress(channel, &MainMenuChannel::signalUpdatingProgress);
    const QByteArray before = logText();
    QVERIFY(!engine->actualizarFirmware(firmwareImage(size), 0x010205));
    QCOMPARE(reader->resets(), resetsBefore);
    QCOMPARE(reader->requests().size(), size_t(0));
    QVERIFY(!engine->isBloqueado());
    QCOMPARE(progress.size(), 0);
    QVERIFY(logText().mid(before.size()).contains("En size de firmware, no tiene el minimo necesario"));
}

void TestFirmware::flashWaitsForTheMainPage()
{
    channel->setScreen(4); // history page
    const QByteArray img = firmwareImage(200);
    std::atomic<bool> done{false};
    std::thread updaterThread([&] {
        engine->actualizarFirmware(img, 0x010206);
        done = true;
    });
    QTest::qWait(1500);
    QVERIFY(!done);
    QVERIFY(!engine->isBloqueado());
    QCOMPARE(reader->requests().size(), size_t(0));
    channel->setScreen(0);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    updaterThread.join();
    const simreader::Bytes got = reader->firmwareImage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.data()), int(got.size())), img);
}

void TestFirmware::failedFlashReleasesTheLock_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("command");
    QTest::newRow("every try of the first chunk refused") << int(simreader::Fault::Kind::Error) << 11;
    QTest::newRow("the start frame never answered") << int(simreader::Fault::Kind::Silence) << 10;
}

void TestFirmware::failedFlashReleasesTheLock()
{
    QFETCH(int, kind);
    QFETCH(int, command);
    simreader::Fault fault;
    fault.kind = simreader::Fault::Kind(kind);
    fault.command = command;
    fault.code = simreader::ReaderErrorFirmwareSequence;
    fault.times = -1;
    reader->addFault(fault);
    reader->setState(1);
    auto* updater = static_cast<CUpdaterImplementation*>(engine->getUpdater());
    const int sentBefore = reader->requestCount(command);
    QSignalSpy progress(channel, &MainMenuChannel::signalUpdatingProgress);
    const QByteArray logBefore = logText();
    bool refusedDuring = false;
    QVERIFY(!flashOnOtherThread(firmwareImage(300), 0x010207, progress, refusedDuring));

    // Five tries of the one frame, then the update gives up.
    QCOMPARE(reader->requestCount(command) - sentBefore, 5);
    const QByteArray log = logText().mid(logBefore.size());
    QVERIFY(log.contains("**** ERROR Transaction: Actualizando firmware se agotaron los reintentos"));
    QVERIFY(!log.contains("Actualizacion de firmware Exitoso!!!"));
    // The lock is released and the run finished; the window hears the failure last.
    QVERIFY(!engine->isBloqueado());
    QVERIFY(engine->isLibre());
    QTRY_VERIFY(!progress.isEmpty());
    const QList<QVariant> last = progress.last();
    QCOMPARE(last.at(0).toFloat(), 100.0f);
    QCOMPARE(last.at(2).toBool(), true);
    QCOMPARE(last.at(3).toBool(), false);
    // No new version for the updater after a failure.
    QTest::qWait(100);
    QVERIFY(updater->getBuiltFirmwareVersion() != 0x010207u);
    // Card and reader operations may start again.
    reader->clearFaults();
    reader->setState(0);
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
}

void TestFirmware::resentChunkKeepsItsSequence_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("refused twice") << int(simreader::Fault::Kind::Error);
    QTest::newRow("unanswered twice") << int(simreader::Fault::Kind::Silence);
}

void TestFirmware::resentChunkKeepsItsSequence()
{
    QFETCH(int, kind);
    simreader::Fault fault;
    fault.kind = simreader::Fault::Kind(kind);
    fault.command = 11;
    fault.code = simreader::ReaderErrorFirmwareSequence;
    fault.skip = 1;
    fault.times = 2;
    reader->addFault(fault);
    reader->setState(1);
    const QByteArray img = firmwareImage(300);
    QSignalSpy progress(channel, &MainMenuChannel::signalUpdatingProgress);
    bool refusedDuring = false;
    QVERIFY(flashOnOtherThread(img, 0x010208, progress, refusedDuring));

    // The second chunk went three times, unchanged; the third follows with the next number.
    const QList<QPair<int, quint32>> expected{{0, 0}, {1, 128}, {1, 128}, {1, 128}, {2, 256}};
    QCOMPARE(chunkHeaders(*reader), expected);
    const simreader::Bytes got = reader->firmwareImage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.data()), int(got.size())), img);
}

void TestFirmware::flashMarkRestartsTheUpdaterAtTheNextCheck()
{
    // A reader in its boot loader without an application: each check reports
    // firmware version 1, which the updater already serves, so nothing is rebuilt.
    auto* updater = static_cast<CUpdaterImplementation*>(engine->getUpdater());
    reader->setState(3);
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
    QTRY_COMPARE(updater->getBuiltFirmwareVersion(), 1u);
    QTest::qWait(100);
    const quint32 builds = updater->getBuildCount();
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
    QTest::qWait(100);
    QCOMPARE(updater->getBuildCount(), builds);

    // A flash (here one that fails) marks the engine: the next check asks the
    // updater to start again, once.
    simreader::Fault refuse;
    refuse.kind = simreader::Fault::Kind::Error;
    refuse.command = 11;
    refuse.code = simreader::ReaderErrorFirmwareSequence;
    refuse.times = -1;
    reader->addFault(refuse);
    QSignalSpy progress(channel, &MainMenuChannel::signalUpdatingProgress);
    bool refusedDuring = false;
    QVERIFY(!flashOnOtherThread(firmwareImage(300), 0x010209, progress, refusedDuring));
    reader->clearFaults();
    QTest::qWait(100);
    QCOMPARE(updater->getBuildCount(), builds);

    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
    QTRY_COMPARE(updater->getBuildCount(), builds + 1);
    QCOMPARE(updater->getBuiltFirmwareVersion(), 1u);
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
    QTest::qWait(100);
    QCOMPARE(updater->getBuildCount(), builds + 1);
    reader->setState(0);
}

namespace
{
int countCommand(const SimReader& reader, int command)
{
    int n = 0;
    for (const simreader::RequestFrame& r : reader.requests()) {
        n += r.command == command ? 1 : 0;
    }
    return n;
}
} // namespace

void TestFirmware::firmwareForAnotherReaderIsNotWritten_data()
{
    // The reader on the bus, as its last check saw it: hardware 2.1, terminal 0x00A1B2C3.
    QTest::addColumn<int>("hardwareMajor");
    QTest::addColumn<quint32>("terminal");
    QTest::addColumn<int>("startState");
    QTest::addColumn<int>("swappedTo"); // hardware generation the reader has now, unseen by a check; 0 none
    QTest::addColumn<bool>("written");
    QTest::newRow("generation 3 image, generation 2 reader") << 3 << 0x00A1B2C3u << 0 << 0 << false;
    QTest::newRow("another terminal") << 2 << 0x00001234u << 0 << 0 << false;
    QTest::newRow("another terminal in its boot loader") << 2 << 0x00001234u << 1 << 0 << false;
    QTest::newRow("swapped for generation 3 since its check") << 2 << 0x00A1B2C3u << 0 << 3 << false;
    QTest::newRow("the update's reader") << 2 << 0x00A1B2C3u << 0 << 0 << true;
}

void TestFirmware::firmwareForAnotherReaderIsNotWritten()
{
    QFETCH(int, hardwareMajor);
    QFETCH(quint32, terminal);
    QFETCH(int, startState);
    QFETCH(int, swappedTo);
    QFETCH(bool, written);
    reader->setState(quint8(startState));
    reader->setFlashedVersion({1, 2, 4});
    simreader::FirmwareInfo info = reader->firmwareInfo();
    if (swappedTo != 0) {
        info.hardware = {quint8(swappedTo), 1};
        reader->setFirmwareInfo(info);
    }
    const int resetsBefore = reader->resets();
    const int chunksBefore = reader->firmwareChunks();
    QSignalSpy progress(channel, &MainMenuChannel::signalUpdatingProgress);
    const QByteArray before = logText();
    FirmwareTarget target;
    target.hardwareMajor = quint8(hardwareMajor);
    target.idTerminal = terminal;
    FirmwareEnd end = FirmwareEnd::Failed;
    QCOMPARE(engine->actualizarFirmware(firmwareImage(300), 0x010204, &target, &end), written);
    const QByteArray lines = logText().mid(before.size());
    QVERIFY(!engine->isBloqueado());
    QVERIFY(engine->isLibre());
    if (written) {
        QCOMPARE(int(end), int(FirmwareEnd::Flashed));
        QCOMPARE(reader->firmwareChunks() - chunksBefore, 3);
        return;
    }
    QCOMPARE(int(end), int(FirmwareEnd::WrongReader));
    // Left alone: no restart, no firmware frame, no second try.
    QCOMPARE(reader->resets(), resetsBefore);
    QCOMPARE(reader->firmwareChunks(), chunksBefore);
    QCOMPARE(countCommand(*reader, 10) + countCommand(*reader, 11) + countCommand(*reader, 6), 0);
    QCOMPARE(countLines(lines, "El lector conectado no es el de la actualizacion de firmware"), 1);
    QVERIFY(!lines.contains("se agotaron los reintentos"));
    // What the last check saw already tells: the reader is not even asked, and no firmware page shows.
    // A reader swapped since is found by the status query of the flash, once the page is up.
    QCOMPARE(countCommand(*reader, 5), swappedTo != 0 ? 1 : 0);
    QTest::qWait(50);
    QCOMPARE(progress.size(), swappedTo != 0 ? 2 : 0);
    // The engine names the reader it heard from last.
    FirmwareTarget connected;
    QVERIFY(engine->lectorConectado(connected));
    QCOMPARE(int(connected.hardwareMajor), swappedTo != 0 ? swappedTo : 2);
    QCOMPARE(connected.idTerminal, 0x00A1B2C3u);
    if (swappedTo != 0) {
        info.hardware = {2, 1};
        reader->setFirmwareInfo(info);
        QVERIFY(engine->verificarProx());
        QVERIFY(waitFree(engine, 10000));
    }
}

void TestFirmware::flashIsJudgedByTheReadersAnswer_data()
{
    // What the reader does once its last chunk is in, and how the flash ends. A reader that restarts
    // into its new firmware is slow to answer, may lose an answer, leave the bus for a moment or answer
    // with its old version until it has restarted; only one that answers with another version once a
    // restart's time has passed did not take the image. A reader that answers with the written version
    // at once is judged at once.
    QTest::addColumn<int>("kind"); // a fault that waits for the image; -1 none
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("fromMs");
    QTest::addColumn<int>("forMs");
    QTest::addColumn<int>("awayMs");     // the reader's time off the bus when it restarts; 0 its default
    QTest::addColumn<int>("afterImage"); // simreader::AfterImage
    QTest::addColumn<int>("reported");   // last number of the version the reader reports once written
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("answered"); // the reader's version was read after the flash
    QTest::addColumn<int>("queries");   // status queries after the last chunk; -1 not compared
    const int silence = int(simreader::Fault::Kind::Silence);
    const int restart = int(simreader::Fault::Kind::Restart);
    const int flashed = int(FirmwareEnd::Flashed);
    const int takes = int(simreader::AfterImage::Takes);
    QTest::newRow("answers at once") << -1 << 1 << 0 << 0 << 0 << takes << 5 << flashed << true << 1;
    QTest::newRow("answers at once, then silent while it restarts")
        << silence << 1 << 1000 << 8000 << 0 << takes << 5 << flashed << true << 1;
    QTest::newRow("no status answer for 2 s") << silence << 1 << 0 << 2000 << 0 << takes << 5 << flashed << true << -1;
    QTest::newRow("one status answer lost") << silence << 1 << 0 << 0 << 0 << takes << 5 << flashed << true << -1;
    QTest::newRow("leaves the bus and comes back")
        << restart << 1 << 0 << 0 << 0 << takes << 5 << flashed << true << -1;
    QTest::newRow("off the bus for 4 s") << restart << 1 << 0 << 0 << 4100 << takes << 5 << flashed << true << -1;
    QTest::newRow("answers with its old version until it restarts into the new one")
        << -1 << 1 << 0 << 0 << 0 << int(simreader::AfterImage::RestartsInto) << 5 << flashed << true << -1;
    QTest::newRow("no answer within the bound")
        << silence << 1 << 0 << 9000 << 0 << takes << 5 << flashed << false << 6;
    QTest::newRow("reports another version")
        << -1 << 1 << 0 << 0 << 0 << takes << 3 << int(FirmwareEnd::NotTaken) << true << -1;
}

void TestFirmware::flashIsJudgedByTheReadersAnswer()
{
    QFETCH(int, kind);
    QFETCH(int, times);
    QFETCH(int, fromMs);
    QFETCH(int, forMs);
    QFETCH(int, awayMs);
    QFETCH(int, afterImage);
    QFETCH(int, reported);
    QFETCH(int, end);
    QFETCH(bool, answered);
    QFETCH(int, queries);
    reader->setFlashedVersion({1, 2, quint8(reported)});
    if (kind >= 0) {
        simreader::Fault fault;
        fault.kind = simreader::Fault::Kind(kind);
        fault.command = 5;
        fault.times = times;
        fault.fromMs = fromMs;
        fault.forMs = forMs;
        fault.afterImage = true;
        reader->addFault(fault);
    }
    if (awayMs > 0) {
        simreader::Timings away;
        away.resetAway = awayMs;
        reader->setTimings(away);
    }
    reader->setAfterImage(simreader::AfterImage(afterImage), 1);
    auto* updater = static_cast<CUpdaterImplementation*>(engine->getUpdater());
    const QByteArray img = firmwareImage(300);
    const int chunksBefore = reader->firmwareChunks();
    QSignalSpy progress(channel, &MainMenuChannel::signalUpdatingProgress);
    const QByteArray before = logText();
    FirmwareTarget target;
    target.hardwareMajor = 2;
    target.idTerminal = 0x00A1B2C3;
    FirmwareEnd how = FirmwareEnd::Failed;
    QCOMPARE(engine->actualizarFirmware(img, 0x010205, &target, &how), end == int(FirmwareEnd::Flashed));
    QCOMPARE(int(how), end);

    // One flash, whole.
    const simreader::Bytes got = reader->firmwareImage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.data()), int(got.size())), img);
    QCOMPARE(reader->firmwareChunks() - chunksBefore, 3);
    const QByteArray lines = logText().mid(before.size());
    QCOMPARE(countLines(lines, "Transaction: Comienza transaccion"), 1);
    QCOMPARE(countLines(lines, "==== WARNING Transaction: El lector no respondio su estado tras el firmware"),
             answered ? 0 : 1);
    if (queries >= 0) {
        QCOMPARE(statusQueriesAfterTheImage(*reader), queries);
    }
    QVERIFY(!engine->isBloqueado());
    QVERIFY(!progress.isEmpty());
    if (end == int(FirmwareEnd::Flashed)) {
        QCOMPARE(countLines(lines, "Transaction: Actualizacion de firmware Exitoso!!!"), 1);
        QVERIFY(!lines.contains("El lector no informa la version de firmware escrita"));
        QCOMPARE(progress.last().at(3).toBool(), true);
        QTRY_COMPARE(updater->getBuiltFirmwareVersion(), 0x010205u);
    } else {
        QCOMPARE(countLines(lines, "**** ERROR Transaction: El lector no informa la version de firmware escrita. "
                                   "Escrita: 66053 Informada: 66051"),
                 1);
        QVERIFY(!lines.contains("Actualizacion de firmware Exitoso!!!"));
        QCOMPARE(progress.last().at(3).toBool(), false);
        // The updater is not told of a version the reader does not have.
        QTest::qWait(100);
        QVERIFY(updater->getBuiltFirmwareVersion() != 0x010205u);
    }
    reader->clearFaults();
    reader->setFlashedVersion({1, 2, 4});
    QTRY_VERIFY_WITH_TIMEOUT(reader->plugged(), 10000);
    // Back to the version the other cases start from.
    reader->setState(0);
    simreader::FirmwareInfo info = reader->firmwareInfo();
    info.version = {1, 2, 3};
    reader->setFirmwareInfo(info);
    QVERIFY(engine->verificarProx());
    QVERIFY(waitFree(engine, 10000));
}

void TestFirmware::readerAsTheFirmwareGuardSeesIt()
{
    // A reader found gone while the engine rests is a departure, counted once until it is back.
    const quint32 before = engine->retirosLector();
    reader->unplug();
    QVERIFY(!engine->isProxPresente());
    QVERIFY(!engine->isProxPresente());
    QCOMPARE(engine->retirosLector(), before + 1);
    reader->plug();
    QTRY_VERIFY(engine->isProxPresente());
    QCOMPARE(engine->retirosLector(), before + 1);

    // The restart of a reset that the engine asked for is none, however often it is looked at.
    QVERIFY(engine->resetearProx());
    bool away = false;
    while (!engine->isLibre()) {
        away = !engine->isProxPresente() || away;
        QTest::qWait(5);
    }
    QVERIFY(away);
    QTRY_VERIFY(engine->isProxPresente());
    QCOMPARE(engine->retirosLector(), before + 1);

    // Whether it reports no valid application, from its last status answer.
    for (const quint8 state : {quint8(3), quint8(1), quint8(0)}) {
        reader->setState(state);
        QVERIFY(engine->verificarProx());
        QVERIFY(waitFree(engine, 10000));
        QCOMPARE(engine->lectorSinAplicacion(), state == 3);
    }
}

void TestFirmware::stopEndsTheWaitForTheMainPage()
{
    // An engine of its own: a stop is for good. The window goes before its engine.
    auto* window = new TestChannel;
    Transaction* closing = window->createTransaction();
    window->setScreen(6); // help page
    window->setProxState(0);
    const QByteArray img = firmwareImage(200);
    std::atomic<bool> done{false};
    FirmwareEnd end = FirmwareEnd::Flashed;
    std::thread updaterThread([&] {
        closing->actualizarFirmware(img, 0x010204, nullptr, &end);
        done = true;
    });
    QTRY_VERIFY(logText().contains("Transaction: Esperando por lumetra"));
    QTest::qWait(200);
    QVERIFY(!done);
    closing->detenerActualizaciones();
    QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
    updaterThread.join();
    QCOMPARE(int(end), int(FirmwareEnd::Stopped));
    QCOMPARE(reader->requests().size(), size_t(0));
    QVERIFY(!closing->isBloqueado());
    QVERIFY(closing->isLibre());

    // None starts afterwards, even on the main page.
    window->setScreen(0);
    QVERIFY(!closing->actualizarFirmware(img, 0x010204, nullptr, &end));
    QCOMPARE(int(end), int(FirmwareEnd::Stopped));
    QCOMPARE(reader->requests().size(), size_t(0));
    delete window;
    delete closing;
}

QTEST_MAIN(TestFirmware)
#include "tst_firmware.moc"
