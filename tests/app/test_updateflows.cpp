// Updates arriving end to end, in process: the window offscreen with its engine and updater thread,
// the simulated reader on the emulated USB bus and the simulated update server, over datagrams and
// through the window's web-service relay and an authenticating proxy. Each scenario runs in a process
// of its own (UPDATE_SCENARIO picks it), since the updater thread lives as long as the process.

#include "EngineRig.h"
#include "LogLines.h"
#include "SimReader.h"
#include "app/Dialogs.h"
#include "app/InstallerLauncher.h"
#include "app/MainMenu.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "foundation/Sqlite.h"
#include "installation_settings.h"
#include "support/SimUpdater.h"
#include "support/TestEnvironment.h"
#include "support/TinyProxy.h"
#include "updater/app/Actualizador.h"
#include "updater/app/CUpdaterImplementation.h"
#include "updater/support/CUpdaterConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace simreader;

namespace
{
// The update library's clock runs ten times faster: its command time-out is half a second, its
// passes six seconds apart.
constexpr unsigned kUptimeScale = 10;
constexpr quint32 kFirmware = 0x010204;
constexpr quint32 kInstaller = 0x01070000;
const QString kProxySecret = QStringLiteral("proxy-secret-7781");

QByteArray installerBytes()
{
    QByteArray out;
    for (int i = 0; out.size() < 5000; ++i) {
        out += "MZ installer 1.7.0.0 block " + QByteArray::number(i) + "\n";
    }
    return out;
}

QString installerPath(const QString& version)
{
    return Config::instance()->getInstallerPath() + "KiroInstallerV" + version + ".exe";
}

using KiroTest::readFile;
using KiroTest::writeFile;

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

int countMarks()
{
    int n = 0;
    for (quint32 kind = 3; kind <= 9; ++kind) {
        std::vector<MarkKey> keys;
        Sqlite().listMarks(kind, keys);
        n += int(keys.size());
    }
    return n;
}
} // namespace

class TestUpdateFlows : public QObject
{
    Q_OBJECT

    SimBus* bus = nullptr;
    SimReader* reader = nullptr;
    KiroTest::SimUpdater server;
    MainMenu* w = nullptr;
    QList<Dialogs::Box> boxes;
    QList<Dialogs::Answer> offerAnswers; // one per offer; No when none is queued
    QStringList launched;
    QByteArray launchedBytes; // of the last file launched, as the launcher found it
    QList<int> exits;
    std::function<Dialogs::Answer()> onOffer; // answers the offer when set, in place of offerAnswers
    std::function<void()> onLaunch;           // runs as the launcher is handed a file
    bool heldAfterExit = false;               // the engine stays held once the exit has returned

    static bool isOffer(const Dialogs::Box& box)
    {
        return box.text == QString::fromUtf8("Hay una nueva versión de aplicación. Desea instalarla?");
    }

    int offers() const { return int(std::count_if(boxes.begin(), boxes.end(), isOffer)); }

    // The requests the update server answered, by command name and transport ("" for any).
    QJsonArray requests(const QString& command, const QString& transport = QString())
    {
        QJsonArray out;
        for (const QJsonValue& v : server.requests()) {
            const QJsonObject r = v.toObject();
            if (r.value("request").toObject().value("command_name").toString() == command &&
                (transport.isEmpty() || r.value("transport").toString() == transport) && !r.value("reply").isNull()) {
                out.append(r);
            }
        }
        return out;
    }

    // Whether some answered CHECKUPDATE from index `from` on reported the module.
    bool reported(int from, quint8 disp, quint16 type, quint32 version)
    {
        const QJsonArray checks = requests("CHECKUPDATE");
        for (int i = from; i < checks.size(); ++i) {
            for (const QJsonValue& k : checks.at(i).toObject().value("request").toObject().value("keys").toArray()) {
                const QJsonObject key = k.toObject();
                if (key.value("IdDisp").toInt() == disp && key.value("IdTipoUpd").toInt() == type &&
                    quint32(key.value("Version").toDouble()) == version) {
                    return true;
                }
            }
        }
        return false;
    }

    bool resultTaken(quint8 disp, quint16 type, quint32 version, int code)
    {
        for (const QJsonValue& v : server.results()) {
            const QJsonObject r = v.toObject();
            if (r.value("IdDisp").toInt() == disp && r.value("IdTipoUpd").toInt() == type &&
                quint32(r.value("Version").toDouble()) == version && r.value("ResultCode").toInt() == code) {
                return true;
            }
        }
        return false;
    }

    void openWindow()
    {
        w = new MainMenu;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 0, 20000);
    }

    bool startServer(quint8 disp, quint16 type, quint32 version, const QByteArray& content)
    {
        return server.start() && server.addUpdate(disp, type, version, content);
    }

public:
    ~TestUpdateFlows() override
    {
        delete w;
        server.stop();
        delete reader;
        delete bus;
    }

private slots:
    void initTestCase()
    {
        KIRO_REQUIRE_NETNS();
        QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater");
        CUpdaterConfig::setUptimeScale(kUptimeScale);
        Dialogs::setPresenter([this](const Dialogs::Box& box) {
            boxes.append(box);
            if (box.buttons == Dialogs::Buttons::Ok) {
                return Dialogs::Answer::Ok;
            }
            if (isOffer(box) && onOffer) {
                return onOffer();
            }
            if (isOffer(box) && !offerAnswers.isEmpty()) {
                return offerAnswers.takeFirst();
            }
            return Dialogs::Answer::No;
        });
        // Here the exit returns and the program goes on: the engine that the installer's start held up
        // to the exit is given back, unless the case looks at the hold itself.
        Dialogs::setExitHandler([this](int code) {
            exits.append(code);
            if (w && !heldAfterExit) {
                w->getTransaction()->liberarParaInstalador();
            }
        });
        InstallerLauncher::setLauncher([this](const QString& path) {
            launched.append(path);
            launchedBytes = readFile(path);
            if (onLaunch) {
                onLaunch();
            }
            return InstallerLauncher::kStarted;
        });
        bus = new SimBus;
        simreader::FirmwareInfo info; // firmware 1.2.3 on hardware 2.1: device 4 for the update server
        reader = new SimReader(*bus);
        reader->setFirmwareInfo(info);
        reader->setFlashedVersion({1, 2, 4});
    }

    // A case that ends while the engine is held gives it back to the next.
    void cleanup()
    {
        heldAfterExit = false;
        if (w) {
            w->getTransaction()->liberarParaInstalador();
        }
    }

    void firmware()
    {
        const QByteArray image = EngineRig::firmwareImage(3000);
        QVERIFY2(startServer(4, 1, kFirmware, image), qPrintable(server.lastError()));
        // The first two flashes fail: the reader refuses each firmware start five times.
        Fault refusal;
        refusal.kind = Fault::Kind::Error;
        refusal.command = 10;
        refusal.code = 0x9011;
        refusal.times = 10;
        reader->addFault(refusal);
        // The image stays in memory: no file of its name ever lies where the core downloads it or
        // where it leaves it verified, looked at all through the download and the flashes.
        const QString name = KiroTest::SimUpdater::updateFileName(4, 1, kFirmware);
        const QStringList onDiskPaths{Config::instance()->getTempPath() + name,
                                      Config::instance()->getDownloadedPath() + name + "/" + name};
        QStringList onDisk;
        QTimer diskWatch;
        connect(&diskWatch, &QTimer::timeout, [&] {
            for (const QString& path : onDiskPaths) {
                if (QFileInfo(path).isFile() && !onDisk.contains(path)) {
                    onDisk << path;
                }
            }
        });
        diskWatch.start(5);
        openWindow();

        // Fragments of 1024 bytes, then the reader flashed on the third attempt.
        QTRY_VERIFY_WITH_TIMEOUT(!reader->firmwareImage().empty(), 90000);
        const Bytes flashed = reader->firmwareImage();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(flashed.data()), int(flashed.size())), image);
        const QJsonArray gets = requests("GETUPDATE");
        QCOMPARE(gets.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(gets.at(i).toObject().value("request").toObject().value("Offset").toInt(), 1024 * i);
        }
        // The engine ends its flash a moment after the reader took the last chunk.
        QTRY_COMPARE_WITH_TIMEOUT(KiroTest::logText().count("Actualizacion de firmware Exitoso!!!"), 1, 10000);
        QCOMPARE(KiroTest::logText().count("Actualizando firmware se agotaron los reintentos"), 2);
        diskWatch.stop();
        QCOMPARE(onDisk, QStringList());
        QVERIFY(entries(Config::instance()->getTempPath()).isEmpty());
        // The watch looked where the core really left it: the path it had flashed.
        QStringList flashedPaths;
        for (const QByteArray& line : updaterLogText().split('\n')) {
            const int at = line.indexOf("UPDATER_INTERFAZ: Path: ");
            if (at >= 0) {
                flashedPaths << QDir::cleanPath(QString::fromUtf8(line.mid(at + 24)));
            }
        }
        QVERIFY(!flashedPaths.isEmpty());
        QCOMPARE(flashedPaths.last(), QDir::cleanPath(onDiskPaths[1]));

        // Reported, marks gone, and the reader's new version is what the next list carries.
        QTRY_VERIFY_WITH_TIMEOUT(resultTaken(4, 1, kFirmware, 0), 30000);
        const int checksBefore = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(reported(checksBefore, 4, 1, kFirmware), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(countMarks(), 0, 10000);
        QCOMPARE(server.results().size(), 1);
        QCOMPARE(w->getScreenValue(), 0);
    }

    void installer()
    {
        const QByteArray bytes = installerBytes();
        // The installer of the running version waits: this version was installed.
        QVERIFY(writeFile(installerPath("1.6.6.0"), "installer of the running version"));
        QVERIFY2(startServer(1, 2, kInstaller, bytes), qPrintable(server.lastError()));
        // The download stalls after two fragments.
        QVERIFY(server.setFault(QJsonObject{{"kind", "silent_from"}, {"command", "GETUPDATE"}, {"offset", 2048}}));
        openWindow();

        QTRY_VERIFY_WITH_TIMEOUT(resultTaken(1, 2, 0x01060600, 0), 30000);
        QVERIFY(!QFile::exists(installerPath("1.6.6.0")));

        // Closing while it downloads asks first; No keeps the window.
        const auto stalled = [this] {
            const QJsonArray gets = requests("GETUPDATE");
            return gets.size() == 2 &&
                   gets.last().toObject().value("request").toObject().value("Offset").toInt() == 1024;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stalled(), 30000);
        boxes.clear();
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QString::fromUtf8("Se está descargando una actualización, espere por favor.\nLa "
                                                  "aplicación informará una vez finalizada la descarga.\n\n¿Desea "
                                                  "cancelar la descarga?"));
        QCOMPARE(int(boxes[0].buttons), int(Dialogs::Buttons::YesNoDefaultNo));
        QVERIFY(server.clearFaults());

        // Moved into the installer folder under its name, the same bytes, offered: No.
        QTRY_COMPARE_WITH_TIMEOUT(offers(), 1, 30000);
        QCOMPARE(readFile(installerPath("1.7.0.0")), bytes);
        QCOMPARE(entries(Config::instance()->getInstallerPath()), QStringList{"KiroInstallerV1.7.0.0.exe"});
        QVERIFY(!QDir(Config::instance()->getTempPath()).exists());
        QVERIFY(!QDir(Config::instance()->getDownloadedPath()).exists());
        QVERIFY(launched.isEmpty());

        // Applied outside the core: result 1 at the next pass, and from then on 1.7.0.0 is installed.
        QTRY_VERIFY_WITH_TIMEOUT(resultTaken(1, 2, kInstaller, 1), 30000);
        const int checksBefore = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(reported(checksBefore, 1, 2, kInstaller), 30000);
        const int getsAfterMove = requests("GETUPDATE").size();

        // The datagram server goes away: the core fails over to the web service and is rebuilt.
        QVERIFY(server.setFault("refuse", "udp"));
        QTRY_VERIFY_WITH_TIMEOUT(!requests("CHECKUPDATE", "http").isEmpty(), 60000);
        QCOMPARE(requests("GETUPDATE").size(), getsAfterMove);
        QCOMPARE(readFile(installerPath("1.7.0.0")), bytes);
        QCOMPARE(offers(), 1);

        // The rebuilt core found no installer of the running version to report again.
        int releaseReports = 0;
        for (const QJsonValue& v : server.results()) {
            releaseReports += quint32(v.toObject().value("Version").toDouble()) == 0x01060600 ? 1 : 0;
        }
        QCOMPARE(releaseReports, 1);

        // A new window offers it again at start, once the box about the configuration (rebuilt in
        // this HOME) is answered; Si hands it to the launcher and ends the program.
        Transaction* engine = w->getTransaction();
        delete w;
        w = nullptr;
        delete engine; // a window never frees its engine; this process goes on without it
        boxes.clear();
        offerAnswers = {Dialogs::Answer::Yes};
        openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(offers(), 1, 10000);
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].text, QString::fromUtf8("No se encontró el archivo de configuración y se ha restablecido la "
                                                  "configuración por defecto.\n\nIMPORTANTE: Si la aplicación se está "
                                                  "utilizando dentro de una organización, es posible que necesite "
                                                  "configurar un Proxy en el menú de configuración."));
        QVERIFY(isOffer(boxes[1]));
        // What starts is a private copy of the verified bytes.
        QCOMPARE(launched.size(), 1);
        QVERIFY(launched[0] != installerPath("1.7.0.0"));
        QCOMPARE(QFileInfo(launched[0]).fileName(), QString("KiroInstallerV1.7.0.0.exe"));
        QCOMPARE(launchedBytes, bytes);
        QDir(QFileInfo(launched[0]).path()).removeRecursively();
        QCOMPARE(exits, QList<int>{0});
    }

    // A firmware the reader does not take: it goes on reporting 1.2.3 once written, in its boot loader or
    // back in its old application. Reported as a failed apply, and not written onto the reader again
    // however often the server offers it.
    void notTaken_data()
    {
        QTest::addColumn<int>("afterImage");
        QTest::newRow("bootLoader") << int(AfterImage::Takes); // takes it, and reports the old version
        QTest::newRow("application") << int(AfterImage::OldApplication);
    }

    void notTaken()
    {
        QFETCH(int, afterImage);
        reader->setFlashedVersion({1, 2, 3});
        reader->setAfterImage(AfterImage(afterImage));
        const QByteArray image = EngineRig::firmwareImage(3000);
        QVERIFY2(startServer(4, 1, kFirmware, image), qPrintable(server.lastError()));
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!reader->firmwareImage().empty(), 90000);
        const int chunks = reader->firmwareChunks();
        QTRY_VERIFY_WITH_TIMEOUT(resultTaken(4, 1, kFirmware, 33), 30000);
        // Several passes of the update core later, it has been offered again and refused.
        const int checks = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(requests("CHECKUPDATE").size() >= checks + 3, 60000);
        QCOMPARE(reader->firmwareChunks(), chunks);
        QCOMPARE(KiroTest::logText().count("Transaction: Comienza transaccion"), 1);
        QCOMPARE(KiroTest::logText().count("El lector no informa la version de firmware escrita"), 1);
        QVERIFY(updaterLogText().contains("el lector no tomo el firmware, no se vuelve a escribir"));
        QVERIFY(!KiroTest::logText().contains("Actualizacion de firmware Exitoso!!!"));
        QCOMPARE(w->getScreenValue(), 0);
    }

    // A reader silent after its image for longer than the flash waits, so that the flash is taken as
    // written, which then comes back with its boot loader alone: the firmware is written onto it again,
    // once, and its application then reports the version written.
    void bootLoaderAfterSilence()
    {
        Fault quiet;
        quiet.kind = Fault::Kind::Silence;
        quiet.command = 5;
        quiet.forMs = 9000;
        quiet.afterImage = true;
        reader->addFault(quiet);
        reader->setAfterImage(AfterImage::BootLoaderAlone, 1);
        const QByteArray image = EngineRig::firmwareImage(3000);
        const int chunks = (image.size() + 127) / 128;
        QVERIFY2(startServer(4, 1, kFirmware, image), qPrintable(server.lastError()));
        openWindow();
        QVERIFY(QTest::qWaitFor([&] { return reader->firmwareChunks() >= 2 * chunks; }, 150000));
        QTRY_COMPARE_WITH_TIMEOUT(KiroTest::logText().count("Transaction: Actualizacion de firmware Exitoso!!!"), 2,
                                  30000);
        QTRY_COMPARE_WITH_TIMEOUT(reader->firmwareInfo().state, quint8(0), 30000);
        const int checks = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(requests("CHECKUPDATE").size() >= checks + 3, 60000);
        QVERIFY(reported(checks, 4, 1, kFirmware));
        QCOMPARE(reader->firmwareChunks(), 2 * chunks);
        QCOMPARE(KiroTest::logText().count("Transaction: Comienza transaccion"), 2);
        QCOMPARE(KiroTest::logText().count("El lector no respondio su estado tras el firmware"), 1);
        QCOMPARE(updaterLogText().count("que informa no tener aplicacion valida; se escribe otra vez"), 1);
        QVERIFY(resultTaken(4, 1, kFirmware, 0));
        QVERIFY(!resultTaken(4, 1, kFirmware, 33));
        QCOMPARE(w->getScreenValue(), 0);
    }

    // A reader that comes back with its boot loader alone after every image: written three times in
    // all, then refused and reported failed at every pass.
    void bootLoaderEveryTime()
    {
        reader->setAfterImage(AfterImage::BootLoaderAlone);
        const QByteArray image = EngineRig::firmwareImage(3000);
        const int chunks = (image.size() + 127) / 128;
        QVERIFY2(startServer(4, 1, kFirmware, image), qPrintable(server.lastError()));
        openWindow();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return updaterLogText().contains("firmware escrito 3 veces en este lector, que sigue sin aplicacion "
                                                 "valida; no se vuelve a escribir");
            },
            180000));
        const int checks = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(requests("CHECKUPDATE").size() >= checks + 3, 60000);
        QCOMPARE(reader->firmwareChunks(), 3 * chunks);
        QCOMPARE(KiroTest::logText().count("Transaction: Comienza transaccion"), 3);
        QCOMPARE(KiroTest::logText().count("El lector no informa la version de firmware escrita"), 3);
        QCOMPARE(updaterLogText().count("el lector no tomo el firmware y sigue sin aplicacion valida"), 3);
        QVERIFY(resultTaken(4, 1, kFirmware, 33));
        QVERIFY(!resultTaken(4, 1, kFirmware, 0));
        QCOMPARE(reader->firmwareInfo().state, quint8(3));
    }

    // After a good flash the reader is unplugged and a replacement with the same terminal id, still on
    // the old version, is plugged in where it was: another reader, flashed too.
    void replacement()
    {
        const QByteArray image = EngineRig::firmwareImage(3000);
        const int chunks = (image.size() + 127) / 128;
        QVERIFY2(startServer(4, 1, kFirmware, image), qPrintable(server.lastError()));
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(resultTaken(4, 1, kFirmware, 0), 90000);
        const int checksBefore = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(reported(checksBefore, 4, 1, kFirmware), 30000);
        QCOMPARE(reader->firmwareChunks(), chunks);

        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 10000);
        simreader::FirmwareInfo info = reader->firmwareInfo();
        info.version = {1, 2, 3};
        info.state = 0;
        reader->setFirmwareInfo(info);
        reader->plug();
        QVERIFY(QTest::qWaitFor([&] { return reader->firmwareChunks() >= 2 * chunks; }, 90000));
        QTRY_COMPARE_WITH_TIMEOUT(KiroTest::logText().count("Transaction: Actualizacion de firmware Exitoso!!!"), 2,
                                  30000);
        const int checks = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(requests("CHECKUPDATE").size() >= checks + 3, 60000);
        QVERIFY(reported(checks, 4, 1, kFirmware));
        QCOMPARE(reader->firmwareChunks(), 2 * chunks);
        QVERIFY(!updaterLogText().contains("no se vuelve a escribir"));
        QVERIFY(!resultTaken(4, 1, kFirmware, 33));
        QCOMPARE(w->getScreenValue(), 0);
    }

    // A reader slow to answer right after its last chunk, as one that restarts into its new firmware
    // is: the flash is judged by what it answers once it is back, and counts once.
    void flashJudged_data()
    {
        QTest::addColumn<int>("forMs");
        QTest::addColumn<int>("times");
        QTest::newRow("silent") << 2000 << 1; // no status answer for 2 s after the last chunk
        QTest::newRow("dropped") << 0 << 1;   // the first status answer after it is lost
    }

    void flashJudged()
    {
        QFETCH(int, forMs);
        QFETCH(int, times);
        Fault quiet;
        quiet.kind = Fault::Kind::Silence;
        quiet.command = 5;
        quiet.forMs = forMs;
        quiet.times = times;
        quiet.afterImage = true;
        reader->addFault(quiet);
        const QByteArray image = EngineRig::firmwareImage(3000);
        QVERIFY2(startServer(4, 1, kFirmware, image), qPrintable(server.lastError()));
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!reader->firmwareImage().empty(), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(resultTaken(4, 1, kFirmware, 0), 30000);
        // Several passes later the reader's new version is what the lists carry, and nothing was written again.
        const int checks = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(requests("CHECKUPDATE").size() >= checks + 3, 60000);
        QVERIFY(reported(checks, 4, 1, kFirmware));
        QCOMPARE(reader->firmwareChunks(), (image.size() + 127) / 128);
        QCOMPARE(KiroTest::logText().count("Transaction: Comienza transaccion"), 1);
        QCOMPARE(KiroTest::logText().count("Transaction: Actualizacion de firmware Exitoso!!!"), 1);
        QVERIFY(!KiroTest::logText().contains("El lector no informa la version de firmware escrita"));
        QCOMPARE(server.results().size(), 1);
        QCOMPARE(w->getScreenValue(), 0);
    }

    // While a downloaded firmware waits for the holder to come back to the main page, its reader gives
    // way to one of the other hardware generation under the same terminal id. The reader's check tells:
    // the firmware is tried once and written nowhere, no firmware page shows, and the update core is
    // rebuilt for the new reader, whose generation the server is asked about from then on.
    void otherGeneration()
    {
        simreader::FirmwareInfo info = reader->firmwareInfo();
        info.hardware = {3, 1}; // generation 3: device 3 for the update server
        reader->setFirmwareInfo(info);
        QVERIFY2(startServer(3, 1, kFirmware, EngineRig::firmwareImage(3000)), qPrintable(server.lastError()));
        openWindow();
        w->ui.pbAyuda->click();
        QTRY_VERIFY_WITH_TIMEOUT(KiroTest::logText().contains("Transaction: Esperando por lumetra"), 90000);
        QSignalSpy progress(w, &MainMenuChannel::signalUpdatingProgress);

        reader->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 1, 10000);
        info.hardware = {2, 1}; // generation 2: device 4
        reader->setFirmwareInfo(info);
        reader->plug();
        QTRY_COMPARE_WITH_TIMEOUT(w->getProxStateValue(), 0, 20000);
        const int checksBefore = requests("CHECKUPDATE").size();
        w->ui.pbBackAyuda->click();
        QCOMPARE(w->getScreenValue(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(KiroTest::logText().count("El lector conectado no es el de la actualizacion de "
                                                            "firmware"),
                                  1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(reported(checksBefore, 4, 1, 0x010203), 30000);
        const int checks = requests("CHECKUPDATE").size();
        QTRY_VERIFY_WITH_TIMEOUT(requests("CHECKUPDATE").size() >= checks + 3, 60000);
        QVERIFY(!reported(checks, 3, 1, 0x010203));
        QCOMPARE(KiroTest::logText().count("Transaction: Esperando por lumetra"), 1);
        QCOMPARE(KiroTest::logText().count("El lector conectado no es el de la actualizacion de firmware"), 1);
        QVERIFY(progress.isEmpty());
        QCOMPARE(reader->firmwareChunks(), 0);
        QCOMPARE(reader->requestCount(10), 0);
        QCOMPARE(w->getScreenValue(), 0);
    }

    // Closing while a downloaded firmware waits for the holder to come back to the main page: the
    // wait gives up at once, nothing is written to the reader, and the window goes only once the
    // updater thread, which asks the window whether it rests on its main page, has ended.
    void closing()
    {
        QVERIFY2(startServer(4, 1, kFirmware, EngineRig::firmwareImage(3000)), qPrintable(server.lastError()));
        openWindow();
        w->ui.pbAyuda->click();
        QVERIFY(w->getScreenValue() != 0);
        QTRY_VERIFY_WITH_TIMEOUT(KiroTest::logText().contains("Transaction: Esperando por lumetra"), 90000);
        auto* updater = static_cast<CUpdaterImplementation*>(w->getTransaction()->getUpdater());
        QVERIFY(updater->isStarted());
        QTest::qWait(300);

        QVERIFY(w->close());
        QElapsedTimer clock;
        clock.start();
        delete w;
        w = nullptr;
        const qint64 closingMs = clock.elapsed();
        QVERIFY(!updater->isStarted());
        // No attempt after the stop, and the reader untouched.
        QTest::qWait(1500);
        QCOMPARE(KiroTest::logText().count("Transaction: Esperando por lumetra"), 1);
        QVERIFY(KiroTest::logText().contains("Actualizacion de firmware suspendida"));
        QCOMPARE(reader->firmwareChunks(), 0);
        QVERIFY(reader->firmwareImage().empty());
        QVERIFY2(closingMs < 5000, qPrintable(QString::number(closingMs)));
    }

    // The moment between a flash taking the engine and its first progress report on screen: closing
    // is refused and an installer offer waits for the flash to end.
    void flashing()
    {
        openWindow();
        Transaction* engine = w->getTransaction();
        const QByteArray image = EngineRig::firmwareImage(3000);
        std::atomic<bool> done{false};
        std::thread flasher([&] {
            engine->actualizarFirmware(image, kFirmware);
            done = true;
        });
        // The window's thread serves no event meanwhile: the firmware page cannot come up.
        QElapsedTimer clock;
        clock.start();
        while (!engine->isActualizandoFirmware() && clock.elapsed() < 30000) {
            QThread::msleep(1);
        }
        QVERIFY(engine->isActualizandoFirmware());
        QCOMPARE(w->getScreenValue(), 0);
        QVERIFY(!engine->isLibre());
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());

        boxes.clear();
        emit w->signalApplicationNeedUpdate(installerPath("1.7.0.0"));
        QTRY_VERIFY_WITH_TIMEOUT(w->getScreenValue() == 9, 10000);
        QCOMPARE(offers(), 0);
        QVERIFY(!w->close());
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        flasher.join();
        QVERIFY(!engine->isActualizandoFirmware());
        // Offered once the flash has ended.
        QTRY_COMPARE_WITH_TIMEOUT(offers(), 1, 5000);
        QCOMPARE(boxes.size(), 1);
    }

    // "Si" while the reader is being written, in a flash well inside the 10 s that a card operation
    // is given and in one that lasts longer: the flash runs to its end, then the installer's checked
    // copy starts with the engine held, and the program ends with 0.
    void answerDuringFlash_data()
    {
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<int>("frameMs"); // the reader's answer delay to each firmware frame
        QTest::newRow("short flash") << 3000 << 40;
        QTest::newRow("flash longer than 10 s") << 6000 << 300;
    }

    void answerDuringFlash()
    {
        QFETCH(int, imageSize);
        QFETCH(int, frameMs);
        if (!w) {
            openWindow();
        }
        Transaction* engine = w->getTransaction();
        const QByteArray bytes = installerBytes();
        QVERIFY(writeFile(installerPath("1.7.0.0"), bytes));
        QVERIFY(Actualizador::instance()->registerInstaller(installerPath("1.7.0.0")));
        Timings timings = reader->timings();
        timings.firmware = frameMs;
        reader->setTimings(timings);
        const QByteArray image = EngineRig::firmwareImage(imageSize);
        const int chunksBefore = reader->firmwareChunks();

        // The offer comes with the engine free; a flash takes the reader while the box is up, and the
        // holder answers once it writes.
        std::atomic<bool> flashEnded{false};
        std::thread flasher;
        QElapsedTimer clock;
        onOffer = [&] {
            flasher = std::thread([&] {
                engine->actualizarFirmware(image, kFirmware);
                flashEnded = true;
            });
            const bool writing = QTest::qWaitFor([&] { return reader->firmwareChunks() > chunksBefore + 2; }, 10000);
            clock.start();
            return writing ? Dialogs::Answer::Yes : Dialogs::Answer::No;
        };
        bool completeAtLaunch = false;
        bool heldAtLaunch = false;
        onLaunch = [&] {
            const Bytes flashed = reader->firmwareImage();
            completeAtLaunch =
                flashEnded && QByteArray(reinterpret_cast<const char*>(flashed.data()), int(flashed.size())) == image;
            heldAtLaunch = engine->isBloqueado() && !engine->isActualizandoFirmware();
        };
        boxes.clear();
        launched.clear();
        exits.clear();
        emit w->signalApplicationNeedUpdate(installerPath("1.7.0.0"));
        const qint64 answeredToExitMs = clock.elapsed();
        onOffer = nullptr;
        onLaunch = nullptr;
        if (flasher.joinable()) {
            flasher.join();
        }

        QCOMPARE(offers(), 1);
        QCOMPARE(boxes.size(), 1); // no failure box
        QCOMPARE(launched.size(), 1);
        QCOMPARE(launchedBytes, bytes);
        QVERIFY(completeAtLaunch);
        QVERIFY(heldAtLaunch);
        QCOMPARE(exits, QList<int>{0});
        qInfo("answer to exit: %lld ms", answeredToExitMs);
        QDir(QFileInfo(launched[0]).path()).removeRecursively();
    }

    // From "Si" to the exit the engine stays held: a flash that becomes due while a large installer is
    // copied and hashed waits and writes nothing, and the window goes on serving its events meanwhile.
    // Given back (the installer could not start), the flash goes on.
    void heldToExit()
    {
        heldAfterExit = true;
        openWindow();
        Transaction* engine = w->getTransaction();
        QByteArray bytes = installerBytes();
        bytes = bytes.repeated(64 * 1024 * 1024 / bytes.size());
        QVERIFY(writeFile(installerPath("1.7.0.0"), bytes));
        QVERIFY(Actualizador::instance()->registerInstaller(installerPath("1.7.0.0")));
        bytes.clear();
        const QByteArray image = EngineRig::firmwareImage(3000);
        std::atomic<bool> flashEnded{false};
        std::thread flasher;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        onOffer = [&] {
            flasher = std::thread([&] {
                engine->actualizarFirmware(image, kFirmware);
                flashEnded = true;
            });
            ticker.start(5);
            return Dialogs::Answer::Yes;
        };
        bool dueAtLaunch = false;
        int ticksAtLaunch = 0;
        onLaunch = [&] {
            dueAtLaunch = KiroTest::logText().contains("Transaction: Esperando ultima operacion");
            ticksAtLaunch = ticks;
        };
        boxes.clear();
        emit w->signalApplicationNeedUpdate(installerPath("1.7.0.0"));
        onOffer = nullptr;
        onLaunch = nullptr;
        ticker.stop();
        QCOMPARE(exits, QList<int>{0});
        QCOMPARE(launched.size(), 1);
        QDir(QFileInfo(launched[0]).path()).removeRecursively();
        QVERIFY(dueAtLaunch);

        // Held: the due flash does not take the reader.
        QTRY_VERIFY(KiroTest::logText().contains("Transaction: Esperando ultima operacion"));
        QVERIFY(!QTest::qWaitFor([] { return KiroTest::logText().contains("Transaction: Comienza reseteo"); }, 2000));
        QCOMPARE(reader->firmwareChunks(), 0);
        QVERIFY(!engine->isActualizandoFirmware());
        QVERIFY(!flashEnded);

        engine->liberarParaInstalador();
        QTRY_VERIFY_WITH_TIMEOUT(flashEnded, 30000);
        flasher.join();
        QVERIFY(reader->firmwareChunks() > 0);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(ticksAtLaunch > 0, "the window served no event while the installer was copied");
    }

    void relay()
    {
        KiroTest::TinyProxy proxy;
        QVERIFY2(proxy.start("kiro", kProxySecret), qPrintable(proxy.lastError()));
        QVERIFY(Config::instance()->saveUserConfiguration(true, proxy.address(), QString::number(proxy.port()), "kiro",
                                                          kProxySecret, false));
        const QByteArray bytes = installerBytes();
        QVERIFY2(startServer(1, 2, kInstaller, bytes), qPrintable(server.lastError()));
        // The datagram server takes nothing and answers nothing.
        QVERIFY(server.setFault("drop_request", "udp"));
        const QByteArray before = updaterLogText();
        openWindow();

        QTRY_COMPARE_WITH_TIMEOUT(offers(), 1, 60000);
        QCOMPARE(readFile(installerPath("1.7.0.0")), bytes);
        QVERIFY(newUpdaterLogLines(before, "UPDATER APP: Update Result Codigo: -10").size() >= 1);
        QVERIFY(requests("CHECKUPDATE", "udp").isEmpty());
        QVERIFY(!requests("GETUPDATE", "http").isEmpty());
        for (const QJsonValue& v : server.requests()) {
            const QJsonObject r = v.toObject();
            if (r.value("transport").toString() == "http") {
                QVERIFY(r.value("auth").toBool());
                QCOMPARE(r.value("server").toString(), QString::fromLatin1(InstallationSettings::updateHost1));
            }
        }
        QVERIFY(proxy.log().contains("/virtualPos/rest/updateAPP/"));
        // No password of the proxy or of the web service in any log.
        for (const QByteArray& text : {KiroTest::logText(), updaterLogText()}) {
            QVERIFY(!text.contains(kProxySecret.toUtf8()));
            QVERIFY(!text.contains(QByteArray(InstallationSettings::webServicePassword)));
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestUpdateFlows test;
    QStringList args{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (argc == 1) {
        args << UPDATE_SCENARIO;
    }
    return QTest::qExec(&test, args);
}

#include "test_updateflows.moc"
