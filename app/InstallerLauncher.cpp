#include "app/InstallerLauncher.h"

#include "updater/app/Actualizador.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace
{
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

InstallerLauncher::Launcher& launcher()
{
    static InstallerLauncher::Launcher l;
    return l;
}

// A copy of the bytes, readable only by this user. The copy is made under a
// name of its own in the target's folder and renamed into place.
bool copyFile(const QString& from, const QString& to)
{
    return QFile::copy(from, to) && QFile::setPermissions(to, kOwnerOnly);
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

int openVerifiedCopy(const QString& path, const WorkRunner& runWork)
{
    const QByteArray kept = Actualizador::instance()->keptDigest(path);
    if (kept.isEmpty()) {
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
    const QString copy = folder.filePath(QFileInfo(path).fileName());
    bool checked = false;
    const auto work = [&] {
        QByteArray copied;
        checked = copyFile(path, copy) && Actualizador::fileDigest(copy, copied) && copied == kept;
    };
    if (runWork) {
        runWork(work);
    } else {
        work();
    }
    if (!checked) {
        return kFileNotFound;
    }
    const int result = open(copy);
    // A started installer runs from the copy, which must then stay; the
    // folder goes with everything in it otherwise.
    folder.setAutoRemove(result <= 32);
    return result;
}
} // namespace InstallerLauncher
