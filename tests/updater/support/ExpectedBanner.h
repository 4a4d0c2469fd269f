/*
 * Gives the tests the full text of the configuration banner, in order, to compare with what the
 * library logged. The home folder is the one part that varies and goes into three lines: the log
 * folder and the two download folders. The other values are fixed text, so a changed setting,
 * version or heading has to be changed here too.
 */
#pragma once

#include <QString>
#include <QStringList>

// The update library's configuration banner as it must read for a home
// folder, one text per line, without the time stamp in front of each.
inline QStringList expectedBannerLines(const QString& home)
{
    // Blanks count, both the one before CONFIG and those that align the equals signs.
    return {
        " CONFIG: ****************************************************************",
        " CONFIG: ******************CONFIGURATION*********************************",
        " CONFIG: ****************************************************************",
        " CONFIG: Application Version 1.6.6",
        " CONFIG: Updater Library Version 3.1.2",
        " CONFIG: ************** DATOS DE LOG **************",
        " CONFIG: Log Folder = " + home + "/KIRO/logs/Updater/",
        " CONFIG: Log Name   = LogUpdater",
        " CONFIG: Log Level  = 6",
        " CONFIG: ************** DATOS DE CONEXION **************",
        " CONFIG: ************** DATOS  GENERALES **************",
        " CONFIG: Ciclo Update TimeOut = 60",
        " CONFIG: Ciclo Upload TimeOut = 0",
        " CONFIG: Reintento de comando = 5",
        " CONFIG: Timeout de comando   = 5000",
        " CONFIG: size de datagrama    = 1024",
        " CONFIG: ************** DATOS DE BAJADA **************",
        " CONFIG: Id Sistema    = 1",
        " CONFIG: Tipo Terminal = 1",
        " CONFIG: Id Terminal   = 0",
        " CONFIG: Id Empresa    = 1",
        " CONFIG: Directorio de bajada = " + home + "/KIRO/Update/Temp/",
        " CONFIG: path bajada completa = " + home + "/KIRO/Update/Downloaded/",
    };
}
