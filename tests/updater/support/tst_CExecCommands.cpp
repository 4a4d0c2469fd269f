/*
 * Checks a command-execution class from two sides. Tests with a recording runner install it before
 * the operation runs, feed it prepared outcomes, then compare the recorded command lines, typed
 * input and time-outs with what was expected; the remaining tests start real child processes and
 * judge their output. Each test and data row gets a fresh temporary folder tree, while stubs of
 * system programs stay first on the search path for the whole run. After each row a log written by
 * those stubs is checked, so a command that slipped past the runner turns into a failure.
 */
#include "support/TestEnvironment.h"
#include "updater/support/CExec.h"
#include "updater/support/CommandRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace
{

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
    // install hands back the runner that was active before, and the destructor puts that one back.
    // Nested runners must therefore end in reverse order of creation, which a local variable in
    // the test guarantees.
    RecordingRunner() { previous = CommandRunner::install(this); }
    ~RecordingRunner() override { CommandRunner::install(previous); }

    // Whether the command operations reach this runner: checked before any of them is handed a command.
    bool installed() const { return CommandRunner::current() == this; }

    // Answers are used up from the front, one for each call. Once the list is empty, further calls
    // get an outcome that counts as run but printed nothing, so a test that scripts too few
    // answers doesn't stop here; the later comparison of the number of recorded commands shows the
    // surplus.
    ProcessOutcome run(const ProcessCommand& command, int timeoutMs) override
    {
        seen.append({command, timeoutMs});
        return answers.isEmpty() ? ProcessOutcome{true, {}, {}} : answers.takeFirst();
    }

    QList<ProcessOutcome> answers;
    QList<Recorded> seen;

private:
    CommandRunner* previous;
};

ProcessOutcome printed(const QByteArray& standardOutput)
{
    return ProcessOutcome{true, standardOutput, {}};
}

// The first member is what separates this from a program that ran and printed nothing: printed("")
// carries true there, this one false.
const ProcessOutcome notRun{false, {}, {}};

// QVERIFY2 returns from the function it stands in, so the helper has to be void. A failure is
// recorded for the running test, but the caller carries on with its next statement.
void writeFile(const QString& path, const QByteArray& data = "data")
{
    QVERIFY2(KiroTest::writeFile(path, data), qPrintable(path));
}

ProcessCommand command(const QString& program, const QStringList& arguments, const QString& workingFolder = QString(),
                       const QByteArray& input = QByteArray())
{
    return ProcessCommand{program, arguments, workingFolder, input};
}

// 7za run by the test itself, with the password typed on its standard input when it asks.
QByteArray sevenZip(const QStringList& arguments, const QByteArray& typed)
{
    QProcess p;
    // Prompts, errors and results arrive in one stream, so callers can look for "Wrong password"
    // or "Everything is Ok" without knowing which channel 7za prints it on.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("7za", arguments);
    p.write(typed);
    // Closing the channel gives 7za an end of file after the typed text. Without it, a further
    // prompt would wait for input until the 60-second limit below.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.readAll();
}

// Writes an executable shell script.
void writeScript(const QString& path, const QByteArray& body)
{
    QVERIFY2(KiroTest::writeFile(path, "#!/bin/sh\n" + body), qPrintable(path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Puts folder first on the search path of this process and of the children it starts; undone at the end
// of the scope.
class SearchPathFirst
{
public:
    explicit SearchPathFirst(const QString& folder)
        : saved(qgetenv("PATH"))
    {
        // The old value stays behind the new folder, so programs that the folder doesn't hold,
        // such as sh, cat or printf, are still found.
        qputenv("PATH", QFile::encodeName(folder) + ':' + saved);
    }
    ~SearchPathFirst() { qputenv("PATH", saved); }

private:
    QByteArray saved;
};

using Operation = std::function<bool(CExec&, const QString& root)>;

} // namespace

// The macro has to stand outside any namespace. It lets the test data tables store these types in
// a QVariant, which addColumn and QFETCH rely on; lists of them then work without a declaration of
// their own.
Q_DECLARE_METATYPE(ProcessCommand)
Q_DECLARE_METATYPE(ProcessOutcome)
Q_DECLARE_METATYPE(Operation)

class TestCExecCommands : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* dir = nullptr;
    // Set anew by init for each data row. Qt Test calls a _data function before init, so the rows
    // can't contain this path: they take it as the lambda's second argument or write "@" for it.
    QString root;
    // The system programs that the fixed operations name, as stubs that leave a line in ranLog and fail
    // loudly: should a command reach the child-process runner after all, none of them runs for real.
    QTemporaryDir stubs;
    QString ranLog;
    // Declared after stubs, so it is destroyed first: the search path is restored before the
    // folder it points to is removed.
    QScopedPointer<SearchPathFirst> stubsFirst;

private slots:
    void initTestCase()
    {
        QVERIFY(stubs.isValid());
        ranLog = stubs.filePath("ran.log");
        for (const char* program : {"shutdown", "insmod", "dmesg"}) {
            // Each stub appends its own path and arguments to the log. The single quotes keep the
            // shell from splitting the log's path.
            writeScript(stubs.filePath(program),
                        "echo \"$0 $*\" >> '" + QFile::encodeName(ranLog) +
                            "'\necho \"test stub $0 ran: the command runner seam is broken\" >&2\n"
                            "exit 97\n");
        }
        stubsFirst.reset(new SearchPathFirst(stubs.path()));
        // Proves that a lookup by bare name ends at the stubs before any test runs. If this fails,
        // Qt Test skips the test functions, so none of them can reach the real shutdown.
        for (const char* program : {"shutdown", "insmod", "dmesg"})
            QCOMPARE(QStandardPaths::findExecutable(program), stubs.filePath(program));
    }

    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        root = dir->path();
        // The tree covers the cases of choosing files: two plain files with different endings, a
        // dot-file that shares the ending ".bin" with a.bin, and a sub-folder. The folder
        // "only-folders" has no file at its top level.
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
        // The log is read and removed before the check, because a failing QVERIFY2 leaves the
        // function at once. In the other order, one stray command would also fail the rows that
        // follow.
        const QByteArray ran = KiroTest::readFile(ranLog);
        QFile::remove(ranLog);
        QVERIFY2(ran.isEmpty(), ran.constData());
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

        // The archiver's verdict depends on this text in the output, not just on the program
        // having run: the row "folder, archiver fails" also has an outcome that ran, but with an
        // error text, and expects false.
        const QList<ProcessOutcome> ok{printed("\nEverything is Ok\n")};
        // As a shell's "*" names them: in name order, without the dot-file.
        const QStringList all{"@/in/a.bin", "@/in/b.txt", "@/in/sub"};

        // An empty mask takes the sub-folder along with the two files, and an empty password
        // leaves out the -p switch and the typed input. The time-out of 3000000 ms is 50 minutes,
        // against 30 seconds for a single path.
        QTest::newRow("7z folder") << Operation([](CExec& e, const QString& r) {
            return e.SevenZipFolder(r + "/in", r + "/o.7z", "", "");
        }) << ok << QList<ProcessCommand>{command("7za", QStringList{"a", "-t7z", "-w/tmp", "--", "@/o.7z"} + all)}
                                   << QList<int>{3000000} << true;
        // The slash at the end of the folder must not be doubled in "@/in/a.bin". The mask ".bin"
        // works as an ending and picks a.bin but neither sub nor the dot-file. The password goes
        // in as two typed lines, while the arguments hold a bare -p.
        QTest::newRow("zip folder ending in /, mask, password")
            << Operation(
                   [](CExec& e, const QString& r) { return e.ZipFolder(r + "/in/", r + "/o.zip", ".bin", "s3 cr;et"); })
            << ok
            << QList<ProcessCommand>{command("7za", {"a", "-tzip", "-w/tmp", "-p", "--", "@/o.zip", "@/in/a.bin"}, {},
                                             "s3 cr;et\ns3 cr;et\n")}
            << QList<int>{3000000} << true;
        QTest::newRow("folder, archiver fails")
            << Operation(
                   [](CExec& e, const QString& r) { return e.CompressFolder(r + "/in", r + "/o.x", "x", "*.txt", ""); })
            << QList<ProcessOutcome>{printed("ERROR: unsupported type")}
            << QList<ProcessCommand>{command("7za", {"a", "-tx", "-w/tmp", "--", "@/o.x", "@/in/b.txt"})}
            << QList<int>{3000000} << false;
        // The source stays relative in the arguments and the work folder becomes the child's
        // working folder, so the archive stores the member as "in/a.bin" and not under an absolute
        // path.
        QTest::newRow("path in a work folder, password")
            << Operation(
                   [](CExec& e, const QString& r) { return e.CompressPath("in/a.bin", r + "/o.zip", "zip", "pw", r); })
            << ok
            << QList<ProcessCommand>{command("7za", {"a", "-tzip", "-w/tmp", "-p", "--", "@/o.zip", "in/a.bin"}, "@",
                                             "pw\npw\n")}
            << QList<int>{30000} << true;
        QTest::newRow("7z path, archiver not started")
            << Operation(
                   [](CExec& e, const QString& r) { return e.SevenZipPath(r + "/in/a.bin", r + "/o.7z", "", ""); })
            << QList<ProcessOutcome>{notRun}
            << QList<ProcessCommand>{command("7za", {"a", "-t7z", "-w/tmp", "--", "@/o.7z", "@/in/a.bin"})}
            << QList<int>{30000} << false;
        // With no text to look for, the verdict is true as soon as insmod ran, even though it
        // printed an error here, and dmesg isn't called. The space in the path stays inside one
        // argument.
        QTest::newRow("module, no text") << Operation([](CExec& e, const QString&) {
            return e.LoadModule("/lib/m dir/kiro.ko", "");
        }) << QList<ProcessOutcome>{printed("insmod: ERROR: could not insert module")}
                                         << QList<ProcessCommand>{command("insmod", {"/lib/m dir/kiro.ko"})}
                                         << QList<int>{30000} << true;
        // A text is given, yet one command is expected: when insmod can't be started, the kernel
        // log is not read.
        QTest::newRow("module, insmod not started")
            << Operation([](CExec& e, const QString&) { return e.LoadModule("/lib/kiro.ko", "kiro: loaded"); })
            << QList<ProcessOutcome>{notRun} << QList<ProcessCommand>{command("insmod", {"/lib/kiro.ko"})}
            << QList<int>{30000} << false;
        // The two answers are used in order: insmod prints nothing, then dmesg supplies the log in
        // which the text is found. The -c switch also clears the kernel's buffer, so the next
        // reading starts after these messages.
        QTest::newRow("module, kernel log names it")
            << Operation([](CExec& e, const QString&) { return e.LoadModule("/lib/kiro.ko", "kiro: module loaded"); })
            << QList<ProcessOutcome>{printed(""), printed("[ 1.0] usb 1-1: new\n[ 1.2] kiro: module loaded\n")}
            << QList<ProcessCommand>{command("insmod", {"/lib/kiro.ko"}), command("dmesg", {"-c"})}
            << QList<int>{30000, 30000} << true;
        QTest::newRow("module, kernel log in another case")
            << Operation([](CExec& e, const QString&) { return e.LoadModule("/lib/kiro.ko", "kiro: module loaded"); })
            << QList<ProcessOutcome>{printed(""), printed("[ 1.2] KIRO: MODULE LOADED\n")}
            << QList<ProcessCommand>{command("insmod", {"/lib/kiro.ko"}), command("dmesg", {"-c"})}
            << QList<int>{30000, 30000} << false;
        // The lambda returns true by itself, so this row checks the command and its time-out and
        // says nothing about a verdict, even though the program is scripted as not started.
        QTest::newRow("reboot") << Operation([](CExec& e, const QString&) {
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
        QVERIFY(runner.installed());
        runner.answers = answers;
        CExec exec;

        QCOMPARE(operation(exec, root), result);
        // Must come before the loop, which indexes the recorded commands by the expected ones. The
        // row also has to give one time-out for each command, as the loop reads both lists with
        // the same index.
        QCOMPARE(runner.seen.size(), commands.size());
        for (int i = 0; i < commands.size(); ++i) {
            ProcessCommand expected = commands[i];
            // Only an "@" at the start of an argument is replaced: "@/o.7z" becomes the root
            // followed by "/o.7z", while "a" and "-tzip" stay as they are.
            expected.arguments.replaceInStrings(QRegularExpression("^@"), root);
            expected.workingFolder.replace("@", root);
            const ProcessCommand& seen = runner.seen[i].command;
            QCOMPARE(seen.program, expected.program);
            QCOMPARE(seen.arguments, expected.arguments);
            QCOMPARE(seen.workingFolder, expected.workingFolder);
            QCOMPARE(seen.input, expected.input);
            QCOMPARE(runner.seen[i].timeout, timeouts[i]);
            // Arguments can be read by other processes, so no password may appear there. "s3" is
            // the start of the password in the zip folder row, and "-ppw" is how the password "pw"
            // would look when joined to its switch.
            for (const QString& argument : seen.arguments)
                QVERIFY2(!argument.contains("s3") && argument != "-ppw", qPrintable(argument));
        }
    }

    void refusedWithoutRunning_data()
    {
        QTest::addColumn<Operation>("operation");
        // A sub-folder is archived when it lies beside a file, as in the row "7z folder", but
        // sub-folders alone count as nothing to archive.
        QTest::newRow("folder of sub-folders only") << Operation(
            [](CExec& e, const QString& r) { return e.SevenZipFolder(r + "/only-folders", r + "/o.7z", "", ""); });
        QTest::newRow("missing folder") << Operation(
            [](CExec& e, const QString& r) { return e.SevenZipFolder(r + "/none", r + "/o.7z", "", ""); });
        QTest::newRow("mask that names nothing")
            << Operation([](CExec& e, const QString& r) { return e.ZipFolder(r + "/in", r + "/o.zip", ".none", ""); });
        // ".c.bin" matches an existing file exactly, but dot-files are left out of the choice, so
        // the list ends up empty.
        QTest::newRow("mask that names a dot-file only")
            << Operation([](CExec& e, const QString& r) { return e.ZipFolder(r + "/in", r + "/o.zip", ".c.bin", ""); });
        QTest::newRow("folder without type")
            << Operation([](CExec& e, const QString& r) { return e.CompressFolder(r + "/in", r + "/o", "", "", ""); });
        QTest::newRow("folder without archive")
            << Operation([](CExec& e, const QString& r) { return e.SevenZipFolder(r + "/in", "", "", ""); });
        QTest::newRow("path without source")
            << Operation([](CExec& e, const QString& r) { return e.SevenZipPath("", r + "/o.7z", "", ""); });
        QTest::newRow("path without type") << Operation(
            [](CExec& e, const QString& r) { return e.CompressPath(r + "/in/a.bin", r + "/o", "", "", ""); });
    }

    void refusedWithoutRunning()
    {
        QFETCH(Operation, operation);
        RecordingRunner runner;
        QVERIFY(runner.installed());
        CExec exec;
        // The false verdict alone would not tell a refusal from an archiver that ran and failed,
        // so the next line also checks that no command was recorded.
        QVERIFY(!operation(exec, root));
        QCOMPARE(runner.seen.size(), 0);
    }

    // The open-file listing names the folders /proc/*/fd one by one.
    void fileInUseListsEveryProcessFolder()
    {
        RecordingRunner runner;
        QVERIFY(runner.installed());
        // One answer for two calls: the first finds the lock file as the target of a link, the
        // second gets the default empty output and must report the file as not in use.
        runner.answers = {printed("lr-x------ 1 root root 64 x -> /tmp/kiro.lock\n")};
        CExec exec;
        QVERIFY(exec.IsFileInUse("/tmp/kiro.lock"));
        QVERIFY(!exec.IsFileInUse("/tmp/kiro.lock"));
        QCOMPARE(runner.seen.size(), 2);
        // The reference points into the runner's list, so it is taken after both calls; a later
        // append could move the elements.
        const ProcessCommand& ls = runner.seen[0].command;
        QCOMPARE(ls.program, "ls");
        QCOMPARE(runner.seen[0].timeout, 30000);
        QCOMPARE(ls.arguments.value(0), "-l");
        // This process is certain to exist during the call, so its folder has to be in the list.
        // The loop below then checks every argument after "-l" against the pattern: "/proc/42/fd"
        // fits, "/proc/42/task/42/fd" does not.
        QVERIFY(ls.arguments.contains("/proc/" + QString::number(QCoreApplication::applicationPid()) + "/fd"));
        const QRegularExpression folder("^/proc/[^/]+/fd$");
        for (const QString& argument : ls.arguments.mid(1))
            QVERIFY2(folder.match(argument).hasMatch(), qPrintable(argument));
    }

    // Files archived before the refusal are gone; the refused one and the later ones stay.
    void packFilesStopsAtTheFirstRefusal()
    {
        RecordingRunner runner;
        QVERIFY(runner.installed());
        // Each file gets a command of its own, so the second answer refuses the second file. The
        // count of two recorded commands shows that the third was never tried.
        runner.answers = {printed("Everything is Ok"), printed("ERROR: Disk full")};
        writeFile(root + "/p/1");
        writeFile(root + "/p/2");
        writeFile(root + "/p/3");
        CExec exec;
        QVERIFY(!exec.PackFiles({root + "/p/1", root + "/p/2", root + "/p/3"}, root + "/o.7z", "pw"));
        QCOMPARE(runner.seen.size(), 2);
        QCOMPARE(runner.seen[1].command.arguments,
                 (QStringList{"a", "-t7z", "-w/tmp", "-p", "--", root + "/o.7z", root + "/p/2"}));
        // The source file is deleted on the strength of the archiver's printed verdict alone: the
        // runner made no archive here, and the first file is gone all the same.
        QVERIFY(!QFileInfo::exists(root + "/p/1"));
        QVERIFY(QFileInfo::exists(root + "/p/2"));
        QVERIFY(QFileInfo::exists(root + "/p/3"));

        // An empty list succeeds without starting anything, so the count stays at two.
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
        // No recording runner is installed in this test, so the operations start the 7za found on
        // the search path. The password holds a space and a semicolon, which would be split or cut
        // if it went through a shell unquoted.
        QTest::newRow("7z folder") << Operation([](CExec& e, const QString& r) {
            return e.SevenZipFolder(r + "/in", r + "/o.7z", ".bin", "pa ss;word");
        }) << "o.7z"
                                   << "a.bin";
        QTest::newRow("zip path from a work folder") << Operation([](CExec& e, const QString& r) {
            return e.CompressPath("in/b.txt", r + "/o.zip", "zip", "pa ss;word", r);
        }) << "o.zip"
                                                     << "in/b.txt";
        // Both names look like switches. They are taken as file names because "--" stands before
        // them in the arguments, and they are relative to the work folder given last.
        QTest::newRow("paths that start with -") << Operation([](CExec& e, const QString& r) {
            writeFile(r + "/-p.bin");
            return e.SevenZipPath("-p.bin", "-o.7z", "pa ss;word", r);
        }) << "-o.7z"
                                                 << "-p.bin";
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
        // The -slt switch prints one "Name = value" line for each property, which makes the
        // member's stored path and its encryption mark searchable as plain text.
        const QByteArray listing = sevenZip({"l", "-slt", path}, "pa ss;word\n");
        QVERIFY2(listing.contains(("Path = " + member).toUtf8()), listing.constData());
        QVERIFY2(listing.contains("Encrypted = +"), listing.constData());
        QVERIFY2(!listing.contains("Path = .c.bin"), listing.constData());
        QVERIFY(sevenZip({"t", path}, "pa ss;word\n").contains("Everything is Ok"));
        // Both conditions are needed: the missing success text alone would also fit a 7za that
        // crashed or never started, so its complaint about the password has to be there too.
        const QByteArray refused = sevenZip({"t", path}, "wrong\n");
        QVERIFY2(!refused.contains("Everything is Ok") && refused.contains("Wrong password"), refused.constData());
    }

    // A child has no controlling terminal: it leads a session of its own (the fields of /proc/self/stat
    // after the name: state, parent, group, session, terminal).
    void childLeadsItsOwnSession()
    {
        QString out;
        QVERIFY(CExec::RunProcess("cat /proc/self/stat", out, 10000));
        const QString pid = out.section(' ', 0, 0);
        // The name in brackets may itself contain spaces, so the split starts after the last ")"
        // and the space behind it. From "812 (cat) R 700 812 812 0" the fields are R, 700, 812,
        // 812, 0: index 3 is the session, equal to the pid, and index 4 is 0 for no terminal.
        const QStringList fields = out.mid(out.lastIndexOf(')') + 2).split(' ');
        QVERIFY2(fields.size() > 4, qPrintable(out));
        QCOMPARE(fields[3], pid);
        QCOMPARE(fields[4], "0");
    }

    // An older 7za asks for the password twice when adding, on the terminal when it has one. This one
    // does so and keeps what it read, so the test sees what reached it.
    void olderArchiverGetsThePasswordTwice()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QByteArray typed = QFile::encodeName(bin.filePath("typed"));
        // Opening /dev/tty works only for a process with a controlling terminal, so the first test
        // catches a child that still has one. After that the script needs two lines on its
        // standard input; each way of failing before that leaves a different note or none, and
        // ends without "Everything is Ok".
        writeScript(bin.filePath("7za"),
                    "if (: </dev/tty) 2>/dev/null; then echo 'read the terminal' >> '" + typed +
                        "'; exit 2; fi\n"
                        "IFS= read -r first || exit 2\n"
                        "IFS= read -r again || { echo 'no verification' >> '" +
                        typed +
                        "'; exit 2; }\n"
                        "echo \"[$first] [$again]\" >> '" +
                        typed +
                        "'\n"
                        "[ \"$first\" = \"$again\" ] || { echo 'Verify password error'; exit 2; }\n"
                        "echo 'Everything is Ok'\n");
        // Goes in front of the system stubs and the real 7za. It is declared after bin, so the
        // search path is restored before that folder disappears.
        SearchPathFirst first(bin.path());
        CExec exec;
        QVERIFY2(exec.SevenZipFolder(root + "/in", root + "/o.7z", ".bin", "pa ss;word"), qPrintable(exec.getOutput()));
        QVERIFY(exec.CompressPath("in/b.txt", root + "/o.zip", "zip", "pw", root));
        // The exact comparison shows one pair of lines for each of the two runs, with the space
        // and semicolon intact and no note about the terminal or a missing second line.
        QCOMPARE(KiroTest::readFile(bin.filePath("typed")), "[pa ss;word] [pa ss;word]\n[pw] [pw]\n");
    }

    void runProcess()
    {
        QString out = "before";
        QVERIFY(CExec::RunProcess("printf \"ab\\0cd\"", out, 10000));
        // printf turns \0 into a zero byte and prints five bytes, and the text handed back ends at
        // that byte. The earlier content "before" is replaced, not added to.
        QCOMPARE(out, "ab");
        // printf complains on its standard error before it prints; the output still starts with what it
        // printed.
        QVERIFY(CExec::RunProcess("printf %d+ \"not a number\"", out, 10000));
        // The call returns true although printf ends with an error status, so success means that
        // the program ran to its end, not that it was satisfied.
        QVERIFY2(out.startsWith("0+") && out.contains("not a number"), qPrintable(out));
        QVERIFY(CExec::RunProcess("printf \"two words\"", out, 10000));
        // Quotes in the command line keep words together: as two arguments, printf would take
        // "two" as its format and print just that.
        QCOMPARE(out, "two words");
    }

    void timeOutLeavesTheOutput()
    {
        QString out = "before";
        // A run that times out returns false and leaves the caller's string untouched.
        QVERIFY(!CExec::RunProcess("sleep 30", out, 300));
        QCOMPARE(out, "before");

        CExec exec;
        QVERIFY(exec.Execute("printf kept", true, 10000));
        // The second argument decides what happens to the stored output. With false, the timed-out
        // run leaves "kept" from the run before; with true, as below, the old output is dropped
        // and nothing takes its place.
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
        // The verdict is whether "found" equals "wanted". A program that can't be started counts
        // as not found, so with wanted clear it gives true: that verdict is no proof that anything
        // ran.
        QTest::newRow("cannot start, wanted clear") << "kiro-no-such-program x" << QStringList{"x"} << false << true;
        QTest::newRow("cannot start, wanted set") << "kiro-no-such-program x" << QStringList{"x"} << true << false;
        QTest::newRow("found") << "printf \"alpha beta\"" << QStringList{"beta"} << true << true;
        QTest::newRow("found, wanted clear") << "printf \"alpha beta\"" << QStringList{"beta"} << false << false;
        QTest::newRow("case counts") << "printf \"alpha beta\"" << QStringList{"Beta"} << true << false;
        // One match is enough, and it may lie inside a word: "amm" is found in "gamma" although
        // "x" is not.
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
        // Rows with one text also go through the single-text form, which starts the command a
        // second time and must reach the same verdict.
        if (texts.size() == 1)
            QCOMPARE(exec.ExecuteAndFind(commandLine, texts[0], wanted, 10000), verdict);
    }
};

// Creates a QCoreApplication, so the tests need no display. The .moc file is included below
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestCExecCommands)
#include "tst_CExecCommands.moc"
