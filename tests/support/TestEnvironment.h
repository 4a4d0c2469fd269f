#pragma once

#include <QByteArray>
#include <QString>

namespace KiroTest
{

// Source tree of the project: KIRO_SOURCE_DIR when the test runner sets it,
// else the tree the test was built from.
QString sourceDir();

// Build tree of the project: KIRO_BINARY_DIR, else the tree the test was built in.
QString binaryDir();

// The installation settings in shell form, as the simulated peers read them.
QString settingsEnvPath();

// True when the process runs in a network namespace whose only interface is
// loopback, so that nothing a test sends can leave the machine.
bool inPrivateNetworkNamespace();

// The files of a folder (not its sub-folders) one after the other, in name order.
QByteArray folderText(const QString& folder);

// Every line the application log files of this HOME hold so far, in file-name order.
QByteArray logText();

// Writes data to the file at path, making its folders first; true when all of it was written.
bool writeFile(const QString& path, const QByteArray& data);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace KiroTest

// Skips the current test function unless it runs in a private network namespace.
#define KIRO_REQUIRE_NETNS()                                                                                           \
    do {                                                                                                               \
        if (!KiroTest::inPrivateNetworkNamespace())                                                                    \
            QSKIP("not in a private network namespace (register the test with NETNS)");                                \
    } while (false)
