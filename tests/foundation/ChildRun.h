#pragma once

// Start-up behaviour can only be seen in a fresh process: the configuration and the logs are built once
// per process. A test re-runs its own executable with "--child <scenario> [args...]" and a HOME of its
// choosing; the child prints "key=value" lines that the test reads back.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <QTextStream>

#include <cstdio>

struct ChildResult
{
    int exitCode = -1;
    QMap<QString, QString> values;
    QByteArray output;
    QByteArray errors;
};

// A child that has not finished within timeoutMs is killed; its result then has exit code -1.
inline ChildResult runChild(const QString& home, const QString& scenario, const QStringList& args = {},
                            int timeoutMs = 120000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), QStringList{"--child", scenario} + args);
    ChildResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    for (const QByteArray& line : result.output.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            result.values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return result;
}

// In the child: one result line.
inline void childPut(const QString& key, const QString& value)
{
    const QByteArray line = (key + "=" + value + "\n").toUtf8();
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fflush(stdout);
}

inline void childPut(const QString& key, bool value)
{
    childPut(key, QString(value ? "1" : "0"));
}

inline QByteArray readWholeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool writeWholeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

// main() for a test that also serves as its own child process.
#define KIRO_TEST_MAIN_WITH_CHILD(TestClass, childFunction)                                                            \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {                                                           \
            QCoreApplication app(argc, argv);                                                                          \
            QStringList args;                                                                                          \
            for (int i = 3; i < argc; ++i)                                                                             \
                args << QString::fromLocal8Bit(argv[i]);                                                               \
            return childFunction(QString::fromLocal8Bit(argv[2]), args);                                               \
        }                                                                                                              \
        QCoreApplication app(argc, argv);                                                                              \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
