/*
 * Finds the project's folders, checks the network namespace and reads or writes whole files for
 * the tests. An environment variable, when not empty, wins over the path compiled in, and the
 * settings path follows from the build folder.
 */
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

namespace KiroTest
{

QString sourceDir()
{
    const QString env = qEnvironmentVariable("KIRO_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(KIRO_TESTSUPPORT_SOURCE_DIR) : env;
}

QString binaryDir()
{
    const QString env = qEnvironmentVariable("KIRO_BINARY_DIR");
    return env.isEmpty() ? QStringLiteral(KIRO_TESTSUPPORT_BINARY_DIR) : env;
}

QString settingsEnvPath()
{
    return binaryDir() + QStringLiteral("/generated/installation_settings.env");
}

bool inPrivateNetworkNamespace()
{
    // /proc/self/net follows the namespace of this process (sysfs does not).
    QFile dev(QStringLiteral("/proc/self/net/dev"));
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = dev.readAll().split('\n');
    int interfaces = 0;
    for (const QByteArray& line : lines) {
        // The heading lines have no colon and are skipped; a line such as "lo: 0 0" gives the name
        // lo. Any other name settles the answer at once.
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (name != "lo")
            return false;
        ++interfaces;
    }
    // Finding no interface at all also counts as not private.
    return interfaces == 1;
}

QByteArray folderText(const QString& folder)
{
    QByteArray all;
    const QDir dir(folder);
    // The files are joined with nothing between them, and an unreadable one adds nothing; a
    // missing folder gives an empty result.
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        all += readFile(dir.filePath(name));
    return all;
}

QByteArray logText()
{
    return folderText(QDir::homePath() + "/KIRO/logs");
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace KiroTest
