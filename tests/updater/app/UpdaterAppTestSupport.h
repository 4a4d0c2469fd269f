#pragma once

// What the update integration's tests share: a HOME with the update library's log folder, a flasher
// that records the images it is given instead of reaching a reader, where the core leaves a verified
// update, and a folder's entries.

#include "LogLines.h"
#include "engine/UpdateApplyServices.h"
#include "foundation/Config.h"
#include "support/SimUpdater.h"
#include "updater/support/CUpdaterConfig.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTest>

namespace UpdaterAppTest
{
// The logs folders must exist before the first line; the update library's configuration sets its
// log's level.
inline void prepareHome()
{
    QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater");
    Config::instance();
    CUpdaterConfig::instance();
}

// Stands for the transaction engine: each flash fails until the attempt given, then succeeds; each
// announcement is kept.
class RecordingEngine : public UpdateApplyServices
{
public:
    bool actualizarFirmware(const QByteArray& imagen, quint32 version, const FirmwareTarget* destino,
                            FirmwareEnd* fin) override
    {
        QMutexLocker lock(&mutex);
        images.append(imagen);
        versions.append(version);
        targets.append(destino ? *destino : FirmwareTarget());
        const bool ok = succeedOnAttempt > 0 && images.size() >= succeedOnAttempt;
        if (fin) {
            *fin = ok ? FirmwareEnd::Flashed : failure;
        }
        return ok;
    }
    void anunciarInstalador(const QString& installerPath) override
    {
        QMutexLocker lock(&mutex);
        announced.append(installerPath);
    }
    bool lectorConectado(FirmwareTarget& lector) override
    {
        QMutexLocker lock(&mutex);
        lector = connected;
        return connected.hardwareMajor != 0;
    }
    quint32 retirosLector() override
    {
        QMutexLocker lock(&mutex);
        return departures;
    }
    bool lectorSinAplicacion() override
    {
        QMutexLocker lock(&mutex);
        return bootLoaderAlone;
    }

    int succeedOnAttempt = 1;                  // 0: never
    FirmwareEnd failure = FirmwareEnd::Failed; // how a failed flash ends
    FirmwareTarget connected;                  // the reader it heard from last; none while hardware 0
    quint32 departures = 0;                    // the reader's departures from the bus so far
    bool bootLoaderAlone = false;              // the reader heard from last reports no valid application
    QList<QByteArray> images;
    QList<FirmwareTarget> targets;
    QList<quint32> versions;
    QStringList announced;
    QMutex mutex;
};

using KiroTest::readFile;
using KiroTest::writeFile;

// Where the update core leaves a verified update: its file in a folder of the same name.
inline QString verifiedDownload(quint8 disp, quint16 type, quint32 version)
{
    const QString name = KiroTest::SimUpdater::updateFileName(disp, type, version);
    return Config::instance()->getDownloadedPath() + name + "/" + name;
}

// The entries of a folder, sub-folders included, relative to it and sorted.
inline QStringList tree(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QFileInfo& e : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        out << e.fileName();
        if (e.isDir()) {
            for (const QString& sub : tree(e.absoluteFilePath())) {
                out << e.fileName() + "/" + sub;
            }
        }
    }
    return out;
}
} // namespace UpdaterAppTest
