/*
 * Checks the log's level filter, its line format, its file naming and its behaviour under many
 * threads. Log::instance() builds one log per process, so whatever depends on that first build
 * runs in a child: the program starts itself with --child, and childMain plays the named scenario.
 * The child reports values through childPut, and the parent then reads the log file left in the
 * child's home folder. The remaining tests share the log that initTestCase builds in this process,
 * and so find each other's lines in its file.
 */
#include "ChildRun.h"
#include "Config.h"
#include "LDateTime.h"
#include "Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <ctime>

namespace
{

// The time fakeClock reports. The midnight scenario moves it forward between two writes.
qint32 fakeNow = 0;
qint32 fakeClock()
{
    return fakeNow;
}

// 2026-03-05 23:59:58 at UTC-3.
constexpr qint32 beforeMidnight = 1772765998;

// Threads that start logging while the first Log::instance() is still building the log and the
// configuration: they arrive one after another across the time the building takes, so that some come
// before the log is there, some while it is being made, and some after. Every third asks for the
// configuration before it logs.
int raceForTheFirstLog()
{
    // Thread t starts t * 400 microseconds late, so the starts spread from 0 to 4400. The parent
    // expects 12 * 20 + 1 lines and has to be changed along with these numbers.
    constexpr int threads = 12;
    QVector<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([t] {
            QThread::usleep(unsigned(t) * 400);
            // Threads 1, 4, 7 and 10 reach the configuration first. One that gets none writes
            // nothing, and the parent notices the missing lines by their count.
            if (t % 3 == 1 && !Config::instance())
                return;
            for (int i = 0; i < 20; ++i) {
                Log* log = Log::instance();
                if (log)
                    log->write("Race: thread " + QByteArray::number(t) + " line " + QByteArray::number(i), 0);
            }
        }));
    }
    for (QThread* w : workers)
        w->start();
    // The main thread takes part in the race: it asks for the log while the workers are starting
    // up.
    Log* log = Log::instance();
    if (log)
        log->write("Race: main", 0);
    for (QThread* w : workers) {
        w->wait();
        delete w;
    }
    childPut("done", true);
    return 0;
}

int childMain(const QString& scenario, const QStringList& args)
{
    // The clock has to be in place before the first Log::instance(), because the log file is named
    // after the date at which the log is built.
    if (scenario == "midnight") {
        fakeNow = beforeMidnight;
        LDateTime::setClock(fakeClock);
    }
    // Branches off before the call below, which would build the log ahead of the workers and leave
    // nothing to race for.
    if (scenario == "race")
        return raceForTheFirstLog();
    Log* log = Log::instance();
    if (!log)
        return 2;
    if (scenario == "write") {
        childPut("written", log->write(args.value(0).toUtf8(), 0));
    } else if (scenario == "midnight") {
        log->write("before midnight", 0);
        // Four seconds after 23:59:58 it is 00:00:02 on 6 March.
        fakeNow = beforeMidnight + 4;
        log->write("after midnight", 0);
        childPut("file", log->fileName());
    }
    return 0;
}

// Searches subfolders and hidden files too, so a log file written to an unexpected place below
// root is also found.
QStringList logFilesUnder(const QString& root)
{
    QStringList found;
    QDirIterator it(root, {"Tandelo_*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The file this run's log writes into, as the log opened it.
QString logFile()
{
    return Log::instance()->fileName();
}

} // namespace

// Qt Test runs the slots in the order of their declaration, with initTestCase before all others.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void levelFilter_data();
    void levelFilter();
    void textIsWrittenUnchanged();
    void manyThreads();
    void missingLogsFolderWritesNothing();
    void linesOfTheStartAreKept();
    void secondRunSameDayTruncates();
    void runAcrossMidnightKeepsItsFile();
    void threadsLoggingDuringTheFirstBuildNeverHang();
};

void TestLog::initTestCase()
{
    // The folder has to exist before the log is first asked for: as missingLogsFolderWritesNothing
    // shows, the log does not create it and writes nothing without it.
    QVERIFY(QDir().mkpath(QDir::homePath() + "/KIRO/logs"));
    QVERIFY(Log::instance());
    QCOMPARE(Log::instance(), Log::instance());
}

void TestLog::levelFilter_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("written");
    QTest::newRow("0") << 0 << true;
    QTest::newRow("4") << 4 << true;
    // The configured level itself is still admitted; filtering starts one above it.
    QTest::newRow("5, the configured level") << 5 << true;
    QTest::newRow("6, raw USB") << 6 << false;
    QTest::newRow("255") << 255 << false;
}

void TestLog::levelFilter()
{
    QFETCH(int, level);
    QFETCH(bool, written);
    const QByteArray text = "LevelTest: level " + QByteArray::number(level);
    QCOMPARE(Log::instance()->write(text, quint8(level)), written);
    const QByteArray content = readWholeFile(logFile());
    // The blank that follows the time stamp and the line end are part of the search, so the text
    // must be complete and not just the start of a longer one.
    QCOMPARE(content.contains(" " + text + "\n"), written);
}

void TestLog::textIsWrittenUnchanged()
{
    // Bytes that are not valid UTF-8 and a control character: a conversion to text and back on the
    // way to the file would change them.
    const QByteArray raw("Raw: \xff\xfe\x01 ñ end");
    QVERIFY(Log::instance()->write(raw, 0));
    QVERIFY(Log::instance()->write("Multi: first\nsecond line", 0));
    const QByteArray content = readWholeFile(logFile());
    QVERIFY(content.contains(" " + raw + "\n"));
    // A line break inside the text is written as it is, and the second line gets no stamp of its
    // own.
    const QRegularExpression stamp("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Multi: first\\nsecond line\\n",
                                   QRegularExpression::MultilineOption);
    // Latin-1 maps each byte to exactly one character, so the invalid bytes written above cannot
    // disturb the match.
    QVERIFY(stamp.match(QString::fromLatin1(content)).hasMatch());
}

void TestLog::manyThreads()
{
    constexpr int threads = 8;
    constexpr int lines = 1000;
    QVector<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([t] {
            for (int i = 0; i < lines; ++i)
                Log::instance()->write("Worker " + QByteArray::number(t) + " line " + QByteArray::number(i) + " end",
                                       4);
        }));
    }
    for (QThread* w : workers)
        w->start();
    for (QThread* w : workers) {
        QVERIFY(w->wait(60000));
        delete w;
    }
    // Anchored at both ends, so two lines written into each other do not match. The single digit
    // for the worker is enough for 0 to 7 and keeps the index into seen within bounds.
    const QRegularExpression line("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Worker (\\d) line (\\d+) end$");
    // One counter for each worker and line. The total alone would not notice one line lost and
    // another written twice.
    QVector<QVector<int>> seen(threads, QVector<int>(lines, 0));
    int total = 0;
    for (const QByteArray& l : readWholeFile(logFile()).split('\n')) {
        if (!l.contains("Worker "))
            continue;
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(l));
        QVERIFY2(m.hasMatch(), l.constData());
        ++seen[m.captured(1).toInt()][m.captured(2).toInt()];
        ++total;
    }
    QCOMPARE(total, threads * lines);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < lines; ++i)
            QCOMPARE(seen[t][i], 1);
}

void TestLog::missingLogsFolderWritesNothing()
{
    QTemporaryDir home;
    QTemporaryDir work;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    child.setProcessEnvironment(env);
    // An empty working folder, so that a log file falling back to the current folder would be seen
    // in the last check.
    child.setWorkingDirectory(work.path());
    child.start(QCoreApplication::applicationFilePath(), {"--child", "write", "Nothing: to see"});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    // The process still ends with exit code 0: without the folder, write returns false and the
    // program goes on.
    QVERIFY(child.readAllStandardOutput().contains("written=0"));
    QVERIFY(QFileInfo(home.path() + "/KIRO/Config").isDir());
    QVERIFY(!QFileInfo::exists(home.path() + "/KIRO/logs"));
    QCOMPARE(logFilesUnder(home.path()), QStringList());
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestLog::linesOfTheStartAreKept()
{
    // The first use of the log builds the configuration, which logs while the log is being built: those
    // lines come out in the one file of the run, ahead of the first line written afterwards.
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.path() + "/KIRO/logs"));
    const ChildResult r = runChild(home.path(), "write", {"Entry: first line"});
    QCOMPARE(r.values.value("written"), QString("1"));
    const QStringList files = logFilesUnder(home.path());
    QCOMPARE(files.size(), 1);
    const QByteArray content = readWholeFile(files.first());
    const QByteArray startLine = " Sqlite: Ejecuta query: select count(*) from userConfiguration ;\n";
    QCOMPARE(content.count(startLine), 1);
    // An entry that is missing gives -1, which is below any position, so this check fails then as
    // well.
    QVERIFY(content.indexOf(startLine) < content.indexOf(" Entry: first line\n"));
}

void TestLog::secondRunSameDayTruncates()
{
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.path() + "/KIRO/logs"));
    QCOMPARE(runChild(home.path(), "write", {"Run: one"}).values.value("written"), QString("1"));
    QCOMPARE(runChild(home.path(), "write", {"Run: two"}).values.value("written"), QString("1"));
    const QStringList files = logFilesUnder(home.path());
    QCOMPARE(files.size(), 1);
    const QByteArray content = readWholeFile(files.first());
    QVERIFY(!content.contains("Run: one"));
    QVERIFY(content.contains(" Run: two\n"));
}

void TestLog::runAcrossMidnightKeepsItsFile()
{
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.path() + "/KIRO/logs"));
    const ChildResult r = runChild(home.path(), "midnight");
    QCOMPARE(r.exitCode, 0);
    // The list holds the file of the 5th alone: the write after midnight did not open a second
    // file for the 6th.
    QCOMPARE(QDir(home.path() + "/KIRO/logs").entryList(QDir::Files), QStringList{"Tandelo_20260305.txt"});
    QCOMPARE(r.values.value("file"), home.path() + "/KIRO/logs/Tandelo_20260305.txt");
    const QByteArray content = readWholeFile(home.path() + "/KIRO/logs/Tandelo_20260305.txt");
    QVERIFY(content.contains("05-03-26 23:59:58 before midnight\n"));
    QVERIFY(content.endsWith("06-03-26 00:00:02 after midnight\n"));
}

void TestLog::threadsLoggingDuringTheFirstBuildNeverHang()
{
    // The first build happens once per process, so each attempt needs a new child, and a new home
    // keeps its lines apart from those of earlier runs.
    for (int run = 0; run < 10; ++run) {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.path() + "/KIRO/logs"));
        const ChildResult r = runChild(home.path(), "race", {}, 20000);
        QVERIFY2(r.exitCode == 0, qPrintable(QString("run %1 hung or failed").arg(run)));
        const QStringList files = logFilesUnder(home.path());
        QCOMPARE(files.size(), 1);
        const QByteArray content = readWholeFile(files.first());
        QCOMPARE(content.count(" Race: "), 12 * 20 + 1);
        // The lines of the configuration's own building are there once.
        QCOMPARE(content.count(" Sqlite: Ejecuta query: select count(*) from userConfiguration ;\n"), 1);
    }
}

int main(int argc, char** argv)
{
    // Children inherit the zone, so local times are known.
    qputenv("TZ", "KIR3");
    tzset();
    // Handles a call such as --child write "Entry: first line": argv[2] names the scenario and
    // everything from argv[3] on goes to it, here as args[0]. The tests do not run in that case.
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        QStringList args;
        for (int i = 3; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return childMain(QString::fromLocal8Bit(argv[2]), args);
    }
    QCoreApplication app(argc, argv);
    TestLog tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_Log.moc"
