// The command operations of CExec: starting programs, capturing what they print, and the fixed commands
// for archiving, open files, kernel modules and restarting. Every program starts with an argument list and
// no shell; what a shell did for the fixed commands (wildcards, a pipe into grep, a change of folder) is
// done here.
#include "updater/support/CExec.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace
{

constexpr int folderArchiveTimeout = 3000000;
constexpr int commandTimeout = 30000;
const QString successText = QStringLiteral("Everything is Ok");

// UTF-8 up to the first NUL byte.
QString decoded(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// A 7za archiving command for the paths. A bare "-p" makes 7za read the password from its standard input,
// where no other process can see it; the line goes twice, as older 7za versions ask for it again when
// adding (a current one reads the first line only). "--" ends the switches, so that no path is read as one.
ProcessCommand archiver(const QString& type, const QString& archive, const QStringList& paths, const QString& password)
{
    ProcessCommand command;
    command.program = QStringLiteral("7za");
    command.arguments = QStringList{"a", "-t" + type, "-w/tmp"};
    if (!password.isEmpty()) {
        command.arguments.append(QStringLiteral("-p"));
        const QByteArray line = password.toUtf8() + '\n';
        command.input = line + line;
    }
    command.arguments.append(QStringLiteral("--"));
    command.arguments.append(archive);
    command.arguments.append(paths);
    return command;
}

// The program and the arguments of a command line, split as CExec.h tells.
ProcessCommand parsed(const QString& commandLine)
{
    QStringList parts = QProcess::splitCommand(commandLine);
    ProcessCommand command;
    if (!parts.isEmpty())
        command.program = parts.takeFirst();
    command.arguments = parts;
    return command;
}

} // namespace

bool CExec::RunProcess(const QString& commandLine, QString& output, int timeout)
{
    return RunProcess(parsed(commandLine), output, timeout);
}

bool CExec::RunProcess(const ProcessCommand& command, QString& output, int timeout)
{
    const ProcessOutcome outcome = CommandRunner::current()->run(command, timeout);
    if (!outcome.finished)
        return false;
    output = decoded(outcome.standardOutput) + decoded(outcome.standardError);
    return true;
}

bool CExec::Execute(const QString& commandLine, bool clear, int timeout)
{
    return Execute(parsed(commandLine), clear, timeout);
}

bool CExec::Execute(const ProcessCommand& command, bool clear, int timeout)
{
    if (clear)
        output.clear();
    return RunProcess(command, output, timeout);
}

// Whether the command ran or not does not enter the verdict: a command that did not run leaves an empty
// output, in which nothing is found.
bool CExec::ExecuteAndFind(const QString& commandLine, const QString& text, bool wanted, int timeout)
{
    return ExecuteAndFind(parsed(commandLine), text, wanted, timeout);
}

bool CExec::ExecuteAndFind(const ProcessCommand& command, const QString& text, bool wanted, int timeout)
{
    Execute(command, true, timeout);
    return output.contains(text) == wanted;
}

bool CExec::ExecuteAndFindAny(const QString& commandLine, const QStringList& texts, bool wanted, int timeout)
{
    Execute(commandLine, true, timeout);
    const bool found =
        std::any_of(texts.cbegin(), texts.cend(), [this](const QString& text) { return output.contains(text); });
    return found == wanted;
}

bool CExec::CompressFolder(const QString& folder, const QString& archive, const QString& type, const QString& mask,
                           const QString& password)
{
    if (folder.isEmpty() || archive.isEmpty() || type.isEmpty() || CountFiles(folder, QString()) == 0)
        return false;
    // The entries that the wildcard folder/"*"+mask names, in name order as a shell would give them: a
    // name that starts with "." is not among them.
    QDir dir(folder);
    dir.setFilter(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive);
    dir.setNameFilters({"*" + mask});
    dir.setSorting(QDir::Name);
    const QStringList names = dir.entryList();
    if (names.isEmpty())
        return false;
    const QString prefix = folder.endsWith('/') ? folder : folder + '/';
    QStringList paths;
    for (const QString& name : names)
        paths.append(prefix + name);
    return ExecuteAndFind(archiver(type, archive, paths, password), successText, true, folderArchiveTimeout);
}

bool CExec::ZipFolder(const QString& folder, const QString& archive, const QString& mask, const QString& password)
{
    return CompressFolder(folder, archive, QStringLiteral("zip"), mask, password);
}

bool CExec::SevenZipFolder(const QString& folder, const QString& archive, const QString& mask, const QString& password)
{
    return CompressFolder(folder, archive, QStringLiteral("7z"), mask, password);
}

bool CExec::CompressPath(const QString& source, const QString& archive, const QString& type, const QString& password,
                         const QString& workFolder)
{
    if (source.isEmpty() || archive.isEmpty() || type.isEmpty())
        return false;
    ProcessCommand command = archiver(type, archive, {source}, password);
    command.workingFolder = workFolder;
    return ExecuteAndFind(command, successText, true, commandTimeout);
}

bool CExec::SevenZipPath(const QString& source, const QString& archive, const QString& password,
                         const QString& workFolder)
{
    return CompressPath(source, archive, QStringLiteral("7z"), password, workFolder);
}

bool CExec::PackFiles(const QStringList& files, const QString& archive, const QString& password)
{
    for (const QString& file : files) {
        if (!SevenZipPath(file, archive, password, QString()))
            return false;
        RmFile(file);
    }
    return true;
}

bool CExec::IsFileInUse(const QString& text)
{
    // The folders /proc/*/fd, as the wildcard names them.
    ProcessCommand command;
    command.program = QStringLiteral("ls");
    command.arguments.append(QStringLiteral("-l"));
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString fd = "/proc/" + name + "/fd";
        if (QFileInfo::exists(fd))
            command.arguments.append(fd);
    }
    return ExecuteAndFind(command, text, true, commandTimeout);
}

bool CExec::LoadModule(const QString& modulePath, const QString& expected)
{
    ProcessCommand insmod;
    insmod.program = QStringLiteral("insmod");
    insmod.arguments = QStringList{modulePath};
    if (!Execute(insmod, true, commandTimeout))
        return false;
    if (expected.isEmpty())
        return true;

    // The kernel log's lines that hold the expected text from its first blank on, whatever the case, as
    // grep -i would pick them; the verdict wants the whole expected text in them.
    const int blank = expected.indexOf(' ');
    const QString pattern = (blank < 0 ? expected : expected.mid(blank)).trimmed();
    ProcessCommand dmesg;
    dmesg.program = QStringLiteral("dmesg");
    dmesg.arguments = QStringList{"-c"};
    Execute(dmesg, true, commandTimeout);
    QStringList picked;
    for (const QString& line : output.split('\n')) {
        if (line.contains(pattern, Qt::CaseInsensitive))
            picked.append(line);
    }
    output = picked.isEmpty() ? QString() : picked.join('\n') + '\n';
    return output.contains(expected);
}

void CExec::Reboot()
{
    ProcessCommand command;
    command.program = QStringLiteral("shutdown");
    command.arguments = QStringList{"-r", "now"};
    Execute(command, true, commandTimeout);
}
