#include "app/MainMenu.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "updater/core/LibVersion.h"

#include <QApplication>
#include <QByteArray>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    QCoreApplication::addLibraryPath(folder);
    QCoreApplication::addLibraryPath(folder + "/plugins");
    QCoreApplication::addLibraryPath(folder + "/plugins/sqldrivers");

    // A second start of this user ends here, before it writes a log line: the day's log is opened
    // afresh by a start's first line, and it is the running instance's.
    if (!MainMenu::guardSingleInstance()) {
        return 0;
    }

    const LibVersion version = GetLibVersion();
    if (Log* log = Log::instance()) {
        log->write("LibUpdater Ver: " + QByteArray::number(version.Major) + "." + QByteArray::number(version.Minor) +
                       "." + QByteArray::number(version.Patch),
                   0);
    }

    MainMenu window;
    window.setWindowIcon(QIcon(":Images/Resources/images/icono.png"));
    Config::instance()->logConfiguration();
    if (Log* log = Log::instance()) {
        log->write("home: " + Config::instance()->getHomePath().toUtf8(), 4);
    }
    window.show();
    return app.exec();
}
