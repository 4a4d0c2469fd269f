#include "updater/support/CExec.h"
#include "updater/support/CommandRunner.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

struct Recorded
{
    ProcessCommand command;
    int timeout;
};

// Stands in for the child-process runner: records every command and answers from a script, so the fixed
// operations can be checked without running shutdown, insmod, dmesg or a listing of /proc.
class RecordingRunner : public CommandRunner
{
public:
    RecordingRunner() { previous = CommandRunner::install(this); }
    ~RecordingRunner() override { CommandRunner::install(previous); }

    ProcessOutcome run(const ProcessCommand &command, int timeoutMs) override
    {
        seen.append({command, timeoutMs});
        return answers.isEmpty() ? ProcessOutcome{true, {}, {}} : answers.takeFirst();
    }

    QList<ProcessOutcome> answers;
    QList<Recorded> seen;

private:
    CommandRunner *previous;
};

ProcessOutcome printed(const QByteArray &standardOutput)
{
    return ProcessOutcome{true, standardOutput, {}};
}

const ProcessOutcome notRun{false, {}, {}};

void writeFile(const QString &path, const QByteArray &data = "data")
{
    QVERIFY2(KiroTest::writeFile(path, data), qPrintable(path));
}

ProcessCommand command(const QString &program,
                       const QStringList &arguments,
                       const QString &workingFolder = QString(),
                       const QByteArray &input = QByteArray())
{
    return ProcessCommand{program, arguments, workingFolder, input};
}

// 7za run by the test itself, with the password typed on its standard input when it asks.
QByteArray sevenZip(const QStringList &arguments, const QByteArray &typed)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("7za", arguments);
    p.write(typed);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.readAll();
}

using Operation = std::function<bool(CExec &, const QString &root)>;

} // namespace

Q_DECLARE_METATYPE(ProcessCommand)
Q_DECLARE_METATYPE(ProcessOutcome)
Q_DECLARE_METATYPE(Operation)

class TestCExecCommands : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *dir = nullptr;
    QString root;

private slots:
    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        root = dir->path();
        writeFile(root + "/in/a.bin");
        writeFile(root + "/in/b.txt");
        writeFile(root + "/in/.c.bin");
        QVERIFY(QDir().mkpath(root + "/in/sub"));
        QVERIFY(QDir().mkpath(root + "/only-folders/sub"));
    }

    void cleanup()
    {
        delete dir;
        dir = nullptr;
    }

    // Every fixed operation as the runner receives it: program, arguments, working folder, standard input
    // and time-out, and its verdict on what the program printed. "@" stands for the temporary folder.
    void fixedOperations_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QList<ProcessOutcome>>("answers");
        QTest::addColumn<QList<ProcessCommand>>("commands");
        QTest::addColumn<QList<int>>("timeouts");
        QTest::addColumn<bool>("result");

        const QList<ProcessOutcome> ok{printed("\nEverything is Ok\n")};
        const QStringList all{"@/in/.c.bin", "@/in/a.bin", "@/in/b.txt", "@/in/sub"};

        QTest::newRow("7z folder")
            << Operation([](CExec &e, const QString &r) { return e.SevenZipFolder(r + "/in", r + "/o.7z", "", ""); })
            << ok << QList<ProcessCommand>{command("7za", QStringList{"a", "-t7z", "-w/tmp", "@/o.7z"} + all)}
            << QList<int>{3000000} << true;
        QTest::newRow("zip folder ending in /, mask, password")
            << Operation([](CExec &e, const QString &r) { return e.ZipFolder(r + "/in/", r + "/o.zip", ".bin", "s3 cr;et"); })
            << ok
            << QList<ProcessCommand>{command("7za", {"a", "-tzip", "-w/tmp", "@/o.zip", "@/in/.c.bin", "@/in/a.bin", "-p"},
                                             {}, "s3 cr;et\n")}
            << QList<int>{3000000} << true;
        QTest::newRow("folder, archiver fails")
            << Operation([](CExec &e, const QString &r) { return e.CompressFolder(r + "/in", r + "/o.x", "x", "*.txt", ""); })
            << QList<ProcessOutcome>{printed("ERROR: unsupported type")}
            << QList<ProcessCommand>{command("7za", {"a", "-tx", "-w/tmp", "@/o.x", "@/in/b.txt"})}
            << QList<int>{3000000} << false;
        QTest::newRow("path in a work folder, password")
            << Operation([](CExec &e, const QString &r) { return e.CompressPath("in/a.bin", r + "/o.zip", "zip", "pw", r); })
            << ok << QList<ProcessCommand>{command("7za", {"a", "-tzip", "-w/tmp", "@/o.zip", "in/a.bin", "-p"}, "@", "pw\n")}
            << QList<int>{30000} << true;
        QTest::newRow("7z path, archiver not started")
            << Operation([](CExec &e, const QString &r) { return e.SevenZipPath(r + "/in/a.bin", r + "/o.7z", "", ""); })
            << QList<ProcessOutcome>{notRun}
            << QList<ProcessCommand>{command("7za", {"a", "-t7z", "-w/tmp", "@/o.7z", "@/in/a.bin"})} << QList<int>{30000}
            << false;
        QTest::newRow("module, no text")
            << Operation([](CExec &e, const QString &) { return e.LoadModule("/lib/m dir/kiro.ko", ""); })
            << QList<ProcessOutcome>{printed("insmod: ERROR: could not insert module")}
            << QList<ProcessCommand>{command("insmod", {"/lib/m dir/kiro.ko"})} << QList<int>{30000} << true;
        QTest::newRow("module, insmod not started")
            << Operation([](CExec &e, const QString &) { return e.LoadModule("/lib/kiro.ko", "kiro: loaded"); })
            << QList<ProcessOutcome>{notRun} << QList<ProcessCommand>{command("insmod", {"/lib/kiro.ko"})}
            << QList<int>{30000} << false;
        QTest::newRow("module, kernel log names it")
            << Operation([](CExec &e, const QString &) { return e.LoadModule("/lib/kiro.ko", "kiro: module loaded"); })
            << QList<ProcessOutcome>{printed(""), printed("[ 1.0] usb 1-1: new\n[ 1.2] kiro: module loaded\n")}
            << QList<ProcessCommand>{command("insmod", {"/lib/kiro.ko"}), command("dmesg", {"-c"})}
            << QList<int>{30000, 30000} << true;
        QTest::newRow("module, kernel log in another case")
            << Operation([](CExec &e, const QString &) { return e.LoadModule("/lib/kiro.ko", "kiro: module loaded"); })
            << QList<ProcessOutcome>{printed(""), printed("[ 1.2] KIRO: MODULE LOADED\n")}
            << QList<ProcessCommand>{command("insmod", {"/lib/kiro.ko"}), command("dmesg", {"-c"})}
            << QList<int>{30000, 30000} << false;
        QTest::newRow("reboot") << Operation([](CExec &e, const QString &) {
            e.Reboot();
            return true;
        }) << QList<ProcessOutcome>{notRun}
                                << QList<ProcessCommand>{command("shutdown", {"-r", "now"})} << QList<int>{30000}
                                << true;
    }

    void fixedOperations()
    {
        QFETCH(Operation, operation);
        QFETCH(QList<ProcessOutcome>, answers);
        QFETCH(QList<ProcessCommand>, commands);
        QFETCH(QList<int>, timeouts);
        QFETCH(bool, result);
        RecordingRunner runner;
        runner.answers = answers;
        CExec exec;

        QCOMPARE(operation(exec, root), result);
        QCOMPARE(runner.seen.size(), commands.size());
        for (int i = 0; i < commands.size(); ++i) {
            ProcessCommand expected = commands[i];
            expected.arguments.replaceInStrings(QRegularExpression("^@"), root);
            expected.workingFolder.replace("@", root);
            const ProcessCommand &seen = runner.seen[i].command;
            QCOMPARE(seen.program, expected.program);
            QCOMPARE(seen.arguments, expected.arguments);
            QCOMPARE(seen.workingFolder, expected.workingFolder);
            QCOMPARE(seen.input, expected.input);
            QCOMPARE(runner.seen[i].timeout, timeouts[i]);
            for (const QString &argument : seen.arguments)
                QVERIFY2(!argument.contains("s3") && argument != "-ppw", qPrintable(argument));
        }
    }

    void refusedWithoutRunning_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("folder of sub-folders only")
            << Operation([](CExec &e, const QString &r) { return e.SevenZipFolder(r + "/only-folders", r + "/o.7z", "", ""); });
        QTest::newRow("missing folder")
            << Operation([](CExec &e, const QString &r) { return e.SevenZipFolder(r + "/none", r + "/o.7z", "", ""); });
        QTest::newRow("mask that names nothing")
            << Operation([](CExec &e, const QString &r) { return e.ZipFolder(r + "/in", r + "/o.zip", ".none", ""); });
        QTest::newRow("folder without type")
            << Operation([](CExec &e, const QString &r) { return e.CompressFolder(r + "/in", r + "/o", "", "", ""); });
        QTest::newRow("folder without archive")
            << Operation([](CExec &e, const QString &r) { return e.SevenZipFolder(r + "/in", "", "", ""); });
        QTest::newRow("path without source")
            << Operation([](CExec &e, const QString &r) { return e.SevenZipPath("", r + "/o.7z", "", ""); });
        QTest::newRow("path without type")
            << Operation([](CExec &e, const QString &r) { return e.CompressPath(r + "/in/a.bin", r + "/o", "", "", ""); });
    }

    void refusedWithoutRunning()
    {
        QFETCH(Operation, operation);
        RecordingRunner runner;
        CExec exec;
        QVERIFY(!operation(exec, root));
        QCOMPARE(runner.seen.size(), 0);
    }

    // The open-file listing names the folders /proc/*/fd one by one.
    void fileInUseListsEveryProcessFolder()
    {
        RecordingRunner runner;
        runner.answers = {printed("lr-x------ 1 root root 64 x -> /tmp/kiro.lock\n")};
        CExec exec;
        QVERIFY(exec.IsFileInUse("/tmp/kiro.lock"));
        QVERIFY(!exec.IsFileInUse("/tmp/kiro.lock"));
        QCOMPARE(runner.seen.size(), 2);
        const ProcessCommand &ls = runner.seen[0].command;
        QCOMPARE(ls.program, "ls");
        QCOMPARE(runner.seen[0].timeout, 30000);
        QCOMPARE(ls.arguments.value(0), "-l");
        QVERIFY(ls.arguments.contains("/proc/" + QString::number(QCoreApplication::applicationPid()) + "/fd"));
        const QRegularExpression folder("^/proc/[^/]+/fd$");
        for (const QString &argument : ls.arguments.mid(1))
            QVERIFY2(folder.match(argument).hasMatch(), qPrintable(argument));
    }

    // Files archived before the refusal are gone; the refused one and the later ones stay.
    void packFilesStopsAtTheFirstRefusal()
    {
        RecordingRunner runner;
        runner.answers = {printed("Everything is Ok"), printed("ERROR: Disk full")};
        writeFile(root + "/p/1");
        writeFile(root + "/p/2");
        writeFile(root + "/p/3");
        CExec exec;
        QVERIFY(!exec.PackFiles({root + "/p/1", root + "/p/2", root + "/p/3"}, root + "/o.7z", "pw"));
        QCOMPARE(runner.seen.size(), 2);
        QCOMPARE(runner.seen[1].command.arguments,
                 (QStringList{"a", "-t7z", "-w/tmp", root + "/o.7z", root + "/p/2", "-p"}));
        QVERIFY(!QFileInfo::exists(root + "/p/1"));
        QVERIFY(QFileInfo::exists(root + "/p/2"));
        QVERIFY(QFileInfo::exists(root + "/p/3"));

        QVERIFY(exec.PackFiles({}, root + "/o.7z", "pw"));
        QCOMPARE(runner.seen.size(), 2);
    }

    // The archiving operations for real: the password reaches 7za, which then opens the archive with it
    // only.
    void archivesForReal_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("member");
        QTest::newRow("7z folder") << Operation([](CExec &e, const QString &r) {
            return e.SevenZipFolder(r + "/in", r + "/o.7z", ".bin", "pa ss;word");
        }) << "o.7z" << "a.bin";
        QTest::newRow("zip path from a work folder") << Operation([](CExec &e, const QString &r) {
            return e.CompressPath("in/b.txt", r + "/o.zip", "zip", "pa ss;word", r);
        }) << "o.zip" << "in/b.txt";
    }

    void archivesForReal()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, archive);
        QFETCH(QString, member);
        QVERIFY2(!QStandardPaths::findExecutable("7za").isEmpty(), "7za is missing: run scripts/setup");
        CExec exec;
        QVERIFY2(operation(exec, root), qPrintable(exec.getOutput()));
        QVERIFY(exec.getOutput().contains("Everything is Ok"));

        const QString path = root + "/" + archive;
        const QByteArray listing = sevenZip({"l", "-slt", path}, "pa ss;word\n");
        QVERIFY2(listing.contains(("Path = " + member).toUtf8()), listing.constData());
        QVERIFY2(listing.contains("Encrypted = +"), listing.constData());
        QVERIFY(sevenZip({"t", path}, "pa ss;word\n").contains("Everything is Ok"));
        const QByteArray refused = sevenZip({"t", path}, "wrong\n");
        QVERIFY2(!refused.contains("Everything is Ok") && refused.contains("Wrong password"), refused.constData());
    }

    void runProcess()
    {
        QString out = "before";
        QVERIFY(CExec::RunProcess("printf \"ab\\0cd\"", out, 10000));
        QCOMPARE(out, "ab");
        // printf complains on its standard error before it prints; the output still starts with what it
        // printed.
        QVERIFY(CExec::RunProcess("printf %d+ \"not a number\"", out, 10000));
        QVERIFY2(out.startsWith("0+") && out.contains("not a number"), qPrintable(out));
        QVERIFY(CExec::RunProcess("printf \"two words\"", out, 10000));
        QCOMPARE(out, "two words");
    }

    void timeOutLeavesTheOutput()
    {
        QString out = "before";
        QVERIFY(!CExec::RunProcess("sleep 30", out, 300));
        QCOMPARE(out, "before");

        CExec exec;
        QVERIFY(exec.Execute("printf kept", true, 10000));
        QVERIFY(!exec.Execute("sleep 30", false, 300));
        QCOMPARE(exec.getOutput(), "kept");
        QVERIFY(!exec.Execute("sleep 30", true, 300));
        QCOMPARE(exec.getOutput(), QString());
    }

    void findVerdicts_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("verdict");
        QTest::newRow("cannot start, wanted clear") << "kiro-no-such-program x" << QStringList{"x"} << false << true;
        QTest::newRow("cannot start, wanted set") << "kiro-no-such-program x" << QStringList{"x"} << true << false;
        QTest::newRow("found") << "printf \"alpha beta\"" << QStringList{"beta"} << true << true;
        QTest::newRow("found, wanted clear") << "printf \"alpha beta\"" << QStringList{"beta"} << false << false;
        QTest::newRow("case counts") << "printf \"alpha beta\"" << QStringList{"Beta"} << true << false;
        QTest::newRow("any of several") << "printf gamma" << QStringList{"x", "amm"} << true << true;
        QTest::newRow("none of several") << "printf gamma" << QStringList{"x", "y"} << false << true;
    }

    void findVerdicts()
    {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, texts);
        QFETCH(bool, wanted);
        QFETCH(bool, verdict);
        CExec exec;
        QCOMPARE(exec.ExecuteAndFindAny(commandLine, texts, wanted, 10000), verdict);
        if (texts.size() == 1)
            QCOMPARE(exec.ExecuteAndFind(commandLine, texts[0], wanted, 10000), verdict);
    }
};

QTEST_GUILESS_MAIN(TestCExecCommands)
#include "tst_CExecCommands.moc"
