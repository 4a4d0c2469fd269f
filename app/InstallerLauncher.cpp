#include "app/InstallerLauncher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace
{
InstallerLauncher::Launcher& launcher()
{
    static InstallerLauncher::Launcher l;
    return l;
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
} // namespace InstallerLauncher
