// The update policy with a recording flasher in the engine's place: the modules reported, a reader
// firmware flashed with up to five attempts and reported once, an installer moved and announced,
// anything else left alone.

#include "UpdaterAppTestSupport.h"
#include "foundation/Version.h"
#include "updater/app/Actualizador.h"
#include "updater/app/CUpdaterInterfazImplementation.h"
#include "updater/core/CUpdater.h"

#include <QtTest>

#include <memory>
#include <vector>

using namespace UpdaterAppTest;

namespace
{
// Counts the results the core is told of: each one is stored as an APPLY3 mark.
class CountingInterfaz : public CUpdaterInterfazImplementation
{
public:
    using CUpdaterInterfazImplementation::CUpdaterInterfazImplementation;
    bool SetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, const void* data,
                 std::uint32_t length) override
    {
        if (kind == MarkId::APPLY3 && length == sizeof(MarkApply3)) {
            reports.append(static_cast<const MarkApply3*>(data)->Code);
            reportKeys.push_back(IdUpdate{IdDisp, IdTipoUpd, Version});
        }
        return CUpdaterInterfazImplementation::SetMark(kind, IdDisp, IdTipoUpd, Version, data, length);
    }
    QList<ApplyCode> reports;
    std::vector<IdUpdate> reportKeys;
};

QStringList arrivalLines(const QString& method, const QString& path, quint8 disp, quint16 type, quint32 version)
{
    return {"UPDATER_INTERFAZ: Llega metodo: " + method, "UPDATER_INTERFAZ: Path: " + path,
            "UPDATER_INTERFAZ: dispositivo: " + QString::number(disp),
            "UPDATER_INTERFAZ: tipo Update: " + QString::number(type),
            "UPDATER_INTERFAZ: Version: " + QString::number(version)};
}
} // namespace

class TestUpdatePolicy : public QObject
{
    Q_OBJECT

    RecordingEngine engine;
    std::unique_ptr<CountingInterfaz> interfaz;
    std::unique_ptr<CUpdater> facade;

    // Downloads an image as the core does: a new in-memory file, then the move of the verified file.
    QString download(quint8 disp, quint32 version, const QByteArray& image)
    {
        const QString name = KiroTest::SimUpdater::updateFileName(disp, 1, version);
        const QByteArray temp = (Config::instance()->getTempPath() + name).toUtf8();
        const QString moved = verifiedDownload(disp, 1, version);
        interfaz->OpenFile(temp, false, true, true, false);
        interfaz->WriteFile(1, image.constData(), quint32(image.size()));
        interfaz->CloseFile(1);
        interfaz->RenameFile(temp, moved.toUtf8());
        return moved;
    }

private slots:
    void initTestCase()
    {
        prepareHome();
        Actualizador::instance()->setTransaction(&engine);
    }

    // A new interface for each case: what it remembers of the readers it wrote lasts as long as it.
    void init()
    {
        facade.reset();
        interfaz = std::make_unique<CountingInterfaz>(&engine, nullptr, nullptr);
        facade = std::make_unique<CUpdater>(CUpdaterConfig::instance()->coreConfig, interfaz.get());
        interfaz->setUpdater(facade.get());
        engine.images.clear();
        engine.versions.clear();
        engine.targets.clear();
        engine.failure = FirmwareEnd::Failed;
        engine.connected = FirmwareTarget();
        engine.departures = 0;
        engine.bootLoaderAlone = false;
        engine.announced.clear();
        interfaz->reports.clear();
        interfaz->reportKeys.clear();
    }

    void versionList_data()
    {
        QTest::addColumn<quint32>("firmware");
        QTest::addColumn<quint8>("hwMajor");
        QTest::addColumn<int>("readerDevice"); // 0: no reader entry
        QTest::newRow("no firmware version") << 0u << quint8(2) << 0;
        QTest::newRow("no hardware") << 0x010203u << quint8(0) << 0;
        QTest::newRow("hardware 2") << 0x010203u << quint8(2) << 4;
        QTest::newRow("hardware 3") << 0x010203u << quint8(3) << 3;
        QTest::newRow("unknown hardware after a known one") << 0x010203u << quint8(5) << 0;
    }

    void versionList()
    {
        QFETCH(quint32, firmware);
        QFETCH(quint8, hwMajor);
        QFETCH(int, readerDevice);
        interfaz->setReader(0x010203, 1, 2); // the reader seen before
        interfaz->setReader(firmware, hwMajor == 0 ? 0 : 1, hwMajor);
        std::vector<IdUpdate> list{{9, 9, 9}};
        QVERIFY(interfaz->GetUpdateVersionList(list));
        std::vector<IdUpdate> expected;
        if (readerDevice) {
            expected.push_back({quint8(readerDevice), 1, firmware});
        }
        expected.push_back({1, 2, getAppVersion()});
        QCOMPARE(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i].IdDisp, expected[i].IdDisp);
            QCOMPARE(list[i].IdTipoUpd, expected[i].IdTipoUpd);
            QCOMPARE(list[i].Version, expected[i].Version);
        }
    }

    void installerOffered_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("installer in the list") << true;
        QTest::newRow("none") << false;
    }

    void installerOffered()
    {
        QFETCH(bool, offered);
        std::vector<UpdateDescriptor> list(1);
        list[0].IdDisp = 4;
        list[0].IdTipoUpd = 1;
        list[0].Version = 0x010204;
        list[0].LenFile = 3000;
        if (offered) {
            UpdateDescriptor installer{};
            installer.IdDisp = 1;
            installer.IdTipoUpd = 2; // version and length 0: nothing to download, still an offer
            list.push_back(installer);
        }
        interfaz->FilterUpdateList(list);
        QCOMPARE(interfaz->isAppUpdatePending(), offered);
        QCOMPARE(list.size(), std::size_t(offered ? 2 : 1));
    }

    void firmwareFlash_data()
    {
        QTest::addColumn<quint8>("readerHw"); // first hardware byte of the connected reader
        QTest::addColumn<quint8>("disp");     // device of the update
        QTest::addColumn<int>("succeedOn");   // attempt that succeeds, 0 never
        QTest::addColumn<int>("failure");     // how a failed flash ends
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("reported");
        const int failed = int(FirmwareEnd::Failed);
        QTest::newRow("success on attempt 3") << quint8(2) << quint8(4) << 3 << failed << 3 << true;
        QTest::newRow("five failures") << quint8(2) << quint8(4) << 0 << failed << 5 << false;
        QTest::newRow("the other generation") << quint8(2) << quint8(3) << 1 << failed << 0 << false;
        QTest::newRow("generation 3") << quint8(3) << quint8(3) << 1 << failed << 1 << true;
        QTest::newRow("reader of unknown hardware") << quint8(7) << quint8(4) << 1 << failed << 0 << false;
        // The engine found another reader plugged, or the program closes: no second attempt.
        QTest::newRow("another reader at the flash")
            << quint8(2) << quint8(4) << 0 << int(FirmwareEnd::WrongReader) << 1 << false;
        QTest::newRow("closing") << quint8(2) << quint8(4) << 0 << int(FirmwareEnd::Stopped) << 1 << false;
    }

    void firmwareFlash()
    {
        QFETCH(quint8, readerHw);
        QFETCH(quint8, disp);
        QFETCH(int, succeedOn);
        QFETCH(int, failure);
        QFETCH(int, calls);
        QFETCH(bool, reported);
        const quint32 version = 0x010204;
        const QByteArray image = QByteArray("firmware image ").repeated(200);
        interfaz->setReader(0x010203, 1, readerHw);
        const QString path = download(disp, version, image);
        engine.succeedOnAttempt = succeedOn;
        engine.failure = FirmwareEnd(failure);

        QVERIFY(!interfaz->NeedExternalApply(path.toUtf8(), disp, 1, version));
        const QByteArray before = updaterLogText();
        interfaz->ApplyUpdate(path.toUtf8(), disp, 1, version);
        QCOMPARE(engine.images.size(), calls);
        for (const QByteArray& flashed : engine.images) {
            QCOMPARE(flashed, image);
        }
        QCOMPARE(engine.versions, QVector<quint32>(calls, version).toList());
        // The engine is told which reader the update is for: the generation of the update's device.
        for (const FirmwareTarget& target : engine.targets) {
            QCOMPARE(target.hardwareMajor, quint8(disp == 3 ? 3 : 2));
        }
        QCOMPARE(interfaz->reports, reported ? QList<ApplyCode>{APPLY_OK} : QList<ApplyCode>());
        if (reported) {
            QCOMPARE(interfaz->reportKeys[0].IdDisp, disp);
            QCOMPARE(interfaz->reportKeys[0].Version, version);
        }
        // The five lines come after the attempts.
        QCOMPARE(newUpdaterLogLines(before, "UPDATER_INTERFAZ: "), arrivalLines("ApplyUpdate", path, disp, 1, version));
        // The image stays for a later attempt.
        QVERIFY(interfaz->FileExists(path.toUtf8()));
    }

    // A firmware written whole onto a reader is not written onto it again: offered again, the reader
    // does not run it, however the flash was judged. One the reader answered another version to is
    // reported failed at once.
    void writtenFirmwareIsNotWrittenAgain_data()
    {
        QTest::addColumn<int>("firstEnd");
        QTest::addColumn<bool>("firstReportedFailed");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("againLine");
        QTest::newRow("the reader reports another version")
            << int(FirmwareEnd::NotTaken) << true << "el lector no tomo el firmware, no se vuelve a escribir"
            << "firmware no se vuelve a escribir, el lector no lo tomo";
        QTest::newRow("flashed, then offered again")
            << int(FirmwareEnd::Flashed) << false << QString()
            << "firmware ya escrito en este lector y ofrecido otra vez, el lector no lo ejecuta";
    }

    void writtenFirmwareIsNotWrittenAgain()
    {
        QFETCH(int, firstEnd);
        QFETCH(bool, firstReportedFailed);
        QFETCH(QString, firstLine);
        QFETCH(QString, againLine);
        const quint32 version = 0x010299;
        const QByteArray image = QByteArray("firmware that does not take ").repeated(50);
        interfaz->setReader(0x010203, 1, 2);
        const QString path = download(4, version, image);
        const bool flashes = FirmwareEnd(firstEnd) == FirmwareEnd::Flashed;
        engine.succeedOnAttempt = flashes ? 1 : 0;
        engine.failure = FirmwareEnd(firstEnd);
        const ApplyCode notTaken = APPLY_APP_CODE_BASE + CUpdaterInterfazImplementation::kFirmwareNotTaken;
        const ApplyCode first = firstReportedFailed ? notTaken : APPLY_OK;

        QByteArray before = updaterLogText();
        interfaz->ApplyUpdate(path.toUtf8(), 4, 1, version);
        QCOMPARE(engine.images.size(), 1);
        QCOMPARE(interfaz->reports, QList<ApplyCode>{first});
        QStringList lines = newUpdaterLogLines(before, "UPDATER_INTERFAZ: ");
        QCOMPARE(lines.size(), firstLine.isEmpty() ? 5 : 6);
        if (!firstLine.isEmpty()) {
            QVERIFY(lines[0].contains(firstLine));
        }
        QCOMPARE(lines.mid(lines.size() - 5), arrivalLines("ApplyUpdate", path, 4, 1, version));

        // Offered again (after a rebuild of the core): refused at once, reported failed, and why.
        engine.succeedOnAttempt = 1;
        before = updaterLogText();
        interfaz->ApplyUpdate(path.toUtf8(), 4, 1, version);
        QCOMPARE(engine.images.size(), 1);
        QCOMPARE(interfaz->reports, (QList<ApplyCode>{first, notTaken}));
        lines = newUpdaterLogLines(before, "UPDATER_INTERFAZ: ");
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines[0].contains("**** Error " + againLine), qPrintable(lines[0]));

        // Another version for the same reader is flashed.
        const QString next = download(4, version + 0x100, image);
        interfaz->ApplyUpdate(next.toUtf8(), 4, 1, version + 0x100);
        QCOMPARE(engine.images.size(), 2);
        QCOMPARE(interfaz->reports.last(), APPLY_OK);
    }

    // A firmware written whole, offered again and again for the same reader: a reader that runs an
    // application is not written again, one left with its boot loader alone is, up to three writes in
    // all; a reader unplugged and plugged in again is another reader each time.
    void writtenFirmwareOfferedAgain_data()
    {
        QTest::addColumn<int>("firstEnd");
        QTest::addColumn<bool>("bootLoaderAlone"); // what the reader reports before each later offer
        QTest::addColumn<bool>("replugged");       // unplugged and plugged in again before each later offer
        QTest::addColumn<int>("writes");           // of five offers
        QTest::addColumn<QString>("refusal");
        const int flashed = int(FirmwareEnd::Flashed);
        const int notTaken = int(FirmwareEnd::NotTaken);
        const QString bound = "firmware escrito 3 veces en este lector, que sigue sin aplicacion valida; no se vuelve "
                              "a escribir. Version: 66201 Terminal: 0";
        QTest::newRow("runs its application, another version")
            << notTaken << false << false << 1 << "firmware no se vuelve a escribir, el lector no lo tomo";
        QTest::newRow("runs an application, taken as written")
            << flashed << false << false << 1
            << "firmware ya escrito en este lector y ofrecido otra vez, el lector no lo ejecuta";
        QTest::newRow("its boot loader alone after a flash taken as written") << flashed << true << false << 3 << bound;
        QTest::newRow("its boot loader alone, another version") << notTaken << true << false << 3 << bound;
        QTest::newRow("unplugged and plugged in again") << flashed << false << true << 5 << QString();
    }

    void writtenFirmwareOfferedAgain()
    {
        QFETCH(int, firstEnd);
        QFETCH(bool, bootLoaderAlone);
        QFETCH(bool, replugged);
        QFETCH(int, writes);
        QFETCH(QString, refusal);
        const quint32 version = 0x010299;
        interfaz->setReader(0x010203, 1, 2);
        const QString path = download(4, version, QByteArray("firmware offered again ").repeated(50));
        const bool flashes = FirmwareEnd(firstEnd) == FirmwareEnd::Flashed;
        engine.succeedOnAttempt = flashes ? 1 : 0;
        engine.failure = FirmwareEnd(firstEnd);
        const ApplyCode failed = APPLY_APP_CODE_BASE + CUpdaterInterfazImplementation::kFirmwareNotTaken;
        const QByteArray before = updaterLogText();
        for (int offer = 1; offer <= 5; ++offer) {
            if (offer > 1) {
                engine.bootLoaderAlone = bootLoaderAlone;
                engine.departures += replugged ? 1 : 0;
            }
            interfaz->ApplyUpdate(path.toUtf8(), 4, 1, version);
        }
        QCOMPARE(engine.images.size(), writes);
        QList<ApplyCode> expected;
        for (int offer = 1; offer <= 5; ++offer) {
            expected.append(offer <= writes && flashes ? APPLY_OK : failed);
        }
        QCOMPARE(interfaz->reports, expected);
        const QStringList lines = newUpdaterLogLines(before, "UPDATER_INTERFAZ: ");
        QCOMPARE(lines.filter("**** Error " + (refusal.isEmpty() ? QString("firmware") : refusal)).size(),
                 refusal.isEmpty() ? 0 : 5 - writes);
        QCOMPARE(lines.filter("que informa no tener aplicacion valida; se escribe otra vez").size(),
                 bootLoaderAlone ? writes - 1 : 0);
    }

    // A reader of the other hardware generation under the same terminal id is another reader: its own
    // firmware of the same version number is written onto it.
    void anotherGenerationIsAnotherReader()
    {
        const quint32 version = 0x010288;
        const QByteArray image = QByteArray("either generation ").repeated(50);
        interfaz->setReader(0x010203, 1, 2);
        interfaz->ApplyUpdate(download(4, version, image).toUtf8(), 4, 1, version);
        interfaz->setReader(0x010203, 1, 3);
        interfaz->ApplyUpdate(download(3, version, image).toUtf8(), 3, 1, version);
        QCOMPARE(engine.images.size(), 2);
        QCOMPARE(interfaz->reports, (QList<ApplyCode>{APPLY_OK, APPLY_OK}));
    }

    // A firmware the engine found meant for another reader than the connected one is not tried on that
    // reader again; it is on another reader.
    void mismatchedFirmwareIsNotTriedAgainOnThatReader()
    {
        const quint32 version = 0x010277;
        interfaz->setReader(0x010203, 1, 3);
        const QString path = download(3, version, QByteArray("generation 3 firmware ").repeated(50));
        engine.succeedOnAttempt = 0;
        engine.failure = FirmwareEnd::WrongReader;
        engine.connected.hardwareMajor = 2; // a generation 2 reader under the same terminal id
        engine.connected.idTerminal = 1;
        interfaz->ApplyUpdate(path.toUtf8(), 3, 1, version);
        QCOMPARE(engine.images.size(), 1);

        const QByteArray before = updaterLogText();
        interfaz->ApplyUpdate(path.toUtf8(), 3, 1, version);
        QCOMPARE(engine.images.size(), 1);
        QVERIFY(interfaz->reports.isEmpty());
        const QStringList lines = newUpdaterLogLines(before, "UPDATER_INTERFAZ: ");
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines[0].contains("**** Error firmware de otro lector, no se vuelve a intentar en el lector "
                                   "conectado. Version: 66167 Terminal: 1 Hardware: 2"),
                 qPrintable(lines[0]));

        // The reader it was meant for is back.
        engine.connected.hardwareMajor = 3;
        engine.succeedOnAttempt = 1;
        interfaz->ApplyUpdate(path.toUtf8(), 3, 1, version);
        QCOMPARE(engine.images.size(), 2);
        QCOMPARE(interfaz->reports, QList<ApplyCode>{APPLY_OK});
    }

    void applicationFirmwareKeyOnlyLogs()
    {
        interfaz->setReader(0x010203, 1, 2);
        const QByteArray path = "/x/01_0001_01070000/01_0001_01070000";
        const QByteArray before = updaterLogText();
        QVERIFY(!interfaz->NeedExternalApply(path, 1, 1, 0x01070000));
        interfaz->ApplyUpdate(path, 1, 1, 0x01070000);
        QVERIFY(engine.images.isEmpty());
        QVERIFY(engine.announced.isEmpty());
        QVERIFY(interfaz->reports.isEmpty());
        QCOMPARE(newUpdaterLogLines(before, "UPDATER_INTERFAZ: "),
                 arrivalLines("NeedExternalApply", path, 1, 1, 0x01070000) +
                     arrivalLines("ApplyUpdate", path, 1, 1, 0x01070000));
    }

    void installerAppliedOutside_data()
    {
        QTest::addColumn<bool>("downloadThere");
        QTest::newRow("moved") << true;
        QTest::newRow("nothing to move") << false;
    }

    void installerAppliedOutside()
    {
        QFETCH(bool, downloadThere);
        QDir(Config::instance()->getInstallerPath()).removeRecursively();
        const QString path = verifiedDownload(1, 2, 0x01070000);
        if (downloadThere) {
            QVERIFY(writeFile(path, "installer bytes"));
        }
        QCOMPARE(interfaz->NeedExternalApply(path.toUtf8(), 1, 2, 0x01070000), downloadThere);
        const QString target = Config::instance()->getInstallerPath() + "KiroInstallerV1.7.0.0.exe";
        QCOMPARE(engine.announced, downloadThere ? QStringList{target} : QStringList());
        QCOMPARE(QFile::exists(target), downloadThere);
    }

    void verificationAndUploads()
    {
        std::uint32_t code = 77;
        QVERIFY(interfaz->VerifyIntegrity("/any/file", 4, 1, 5, &code));
        QCOMPARE(code, 0u);
        QVERIFY(!interfaz->AcceptUploadFile("/any/file", 1, 7));
        std::vector<UploadDir> dirs(2);
        QVERIFY(interfaz->GetUploadDirs(dirs));
        QVERIFY(dirs.empty());
        QVERIFY(interfaz->RegisterApply(4, 1, 5));

        // A finished upload is only named, without a version.
        const QByteArray before = updaterLogText();
        interfaz->UploadReady("/any/file", 1, 7);
        QCOMPARE(newUpdaterLogLines(before, "UPDATER_INTERFAZ: "),
                 arrivalLines("UploadReady", "/any/file", 1, 7, 0).mid(0, 4));
    }
};

QTEST_GUILESS_MAIN(TestUpdatePolicy)
#include "tst_updatepolicy.moc"
