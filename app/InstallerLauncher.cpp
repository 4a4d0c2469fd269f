#include "app/InstallerLauncher.h"

#include "foundation/Config.h"
#include "foundation/Sqlite.h"
#include "updater/app/Actualizador.h"
#include "updater/app/UpdateKeys.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace
{
constexpr int kDigestLength = 32;
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

InstallerLauncher::Launcher& launcher()
{
    static InstallerLauncher::Launcher l;
    return l;
}

// The version of an installer directly in the installer folder, named after
// that version; 0 for any other path.
quint32 placedVersion(const QFileInfo& file)
{
    if (!file.isFile() || file.isSymLink()) {
        return 0;
    }
    const QString folder = QFileInfo(Config::instance()->getInstallerPath()).canonicalFilePath();
    if (folder.isEmpty() || file.canonicalPath() != folder) {
        return 0;
    }
    const quint32 version = Actualizador::versionFromInstallerName(file.fileName());
    if (version == 0 || file.fileName() != Actualizador::installerName(QString::number(version, 16))) {
        return 0;
    }
    return version;
}

// The digest kept for the installer of that version when it was verified.
QByteArray keptDigest(quint32 version)
{
    QByteArray kept(kDigestLength, '\0');
    const quint32 length = kDigestLength;
    if (!Sqlite().getMark(Actualizador::kInstallerDigestMark, DISP_APPLICATION, UPD_INSTALLER, &version,
                          reinterpret_cast<quint8*>(kept.data()), &length)) {
        return QByteArray();
    }
    return kept;
}

QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return QByteArray();
    }
    return hash.result();
}

bool copyFile(const QString& from, const QString& to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    char block[64 * 1024];
    for (;;) {
        const qint64 n = in.read(block, sizeof block);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        if (out.write(block, n) != n) {
            return false;
        }
    }
    return out.flush() && out.setPermissions(kOwnerOnly);
}
} // namespace

namespace InstallerLauncher
{
int open(const QString& path)
{
    if (launcher()) {
        return launcher()(path);
    }
    if (!QFileInfo(path).isFile()) {
        return kFileNotFound;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ? kStarted : kNoAssociation;
}

void setLauncher(const Launcher& l)
{
    launcher() = l;
}

int openVerifiedCopy(const QString& path)
{
    const QFileInfo source(path);
    const quint32 version = placedVersion(source);
    const QByteArray kept = version != 0 ? keptDigest(version) : QByteArray();
    if (kept.size() != kDigestLength) {
        return kFileNotFound;
    }
    // A new folder of a unique name: made with mode 0700, and set so again in
    // case the system's file-creation mask or folder default widened it.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kiro-installer-XXXXXX"));
    if (!folder.isValid() || !QFile::setPermissions(folder.path(), kOwnerOnly) ||
        QFileInfo(folder.path()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)) {
        return kFileNotFound;
    }
    const QString copy = folder.filePath(source.fileName());
    if (!copyFile(path, copy) || fileDigest(copy) != kept) {
        return kFileNotFound;
    }
    const int result = open(copy);
    // A started installer runs from the copy, which must then stay; the
    // folder goes with everything in it otherwise.
    folder.setAutoRemove(result <= 32);
    return result;
}
} // namespace InstallerLauncher
