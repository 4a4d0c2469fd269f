#pragma once

#include "updater/support/CommandRunner.h"

#include <QString>
#include <QStringList>

// The update library's file, folder and command helper.
//
// The file and folder operations are static and keep no state: they report failure by their result and
// most failures also by one "CExec: **** Error " line in the application log (level 0). A symbolic link is
// an entry of its own: it is removed and copied as a link, it is never entered, and a listing names it only
// when it does not point at a folder.
//
// The command operations start programs with an argument list and no shell, through CommandRunner. An
// object keeps the output of the last command run through it (standard output, then standard error); one
// object serves one thread at a time, the static operations any thread.
class CExec
{
public:
    CExec();
    ~CExec();

    // Files and folders.
    static bool MKpath(const QString& path);
    static bool MKdir(const QString& path);
    static bool Rmdir(const QString& path);
    static bool RmFile(const QString& path);
    static bool RmFiles(const QString& folder);
    static bool RmFileList(const QStringList& names, const QString& folder);
    // mode 0: names relative to folder, 1: full paths, 2: bare names of folder's own files only, other:
    // bare names at every depth. filter: a wildcard compared without regard to case, empty for all files.
    static bool listFiles(const QString& folder, QStringList& list, int mode, const QString& filter);
    static bool dirExists(const QString& path);

    static bool JoinPath(const QString& first, QString& second, QString& joined);
    static bool HasEntry(const QString& folder, const QString& name, bool folders);
    static bool HasFile(const QString& folder, const QString& name);
    static bool HasFolder(const QString& folder, const QString& name);
    static bool PathIsFile(const QString& path);
    static int CountFiles(const QString& folder, const QString& text);
    static int FindEntries(const QString& folder, const QString& text, QStringList& list, bool folders);
    static bool LastFile(const QString& folder, const QString& filter, QString& name);
    static bool CalculateCrc32OfFile(const QString& path, quint32 start, quint32& checksum);
    static bool CpFile(const QString& source, const QString& destination);
    static bool CpFileIn(const QString& folder, const QString& sourceName, const QString& destinationName);
    static bool CpFileTo(const QString& sourceFolder, const QString& destinationFolder, const QString& name);
    static bool CpDir(const QString& sourceFolder, const QString& destinationFolder);
    static bool MvFile(const QString& sourceFolder, const QString& sourceName, const QString& destinationFolder,
                       const QString& destinationName);
    static bool FileContains(const QString& path, const QString& text);
    static qint64 SizeOfFile(const QString& path);
    static bool CanOpen(const QString& path);

    // Commands. A command line is split into the program and its arguments at blanks (double quotes group
    // a blank-holding argument); no shell reads it. Time-outs are in milliseconds.
    static bool RunProcess(const QString& commandLine, QString& output, int timeout);
    static bool RunProcess(const ProcessCommand& command, QString& output, int timeout);
    bool Execute(const QString& commandLine, bool clear, int timeout);
    bool Execute(const ProcessCommand& command, bool clear, int timeout);
    bool ExecuteAndFind(const QString& commandLine, const QString& text, bool wanted, int timeout);
    bool ExecuteAndFind(const ProcessCommand& command, const QString& text, bool wanted, int timeout);
    bool ExecuteAndFindAny(const QString& commandLine, const QStringList& texts, bool wanted, int timeout);

    // Archiving with 7za. A password never goes into the arguments: a bare "-p" makes the archiver read it
    // from its standard input, where it is written twice. A folder's entries are those a shell's "*" and
    // the mask name (no dot-files), and every path follows "--".
    bool CompressFolder(const QString& folder, const QString& archive, const QString& type, const QString& mask,
                        const QString& password);
    bool ZipFolder(const QString& folder, const QString& archive, const QString& mask, const QString& password);
    bool SevenZipFolder(const QString& folder, const QString& archive, const QString& mask, const QString& password);
    bool CompressPath(const QString& source, const QString& archive, const QString& type, const QString& password,
                      const QString& workFolder);
    bool SevenZipPath(const QString& source, const QString& archive, const QString& password,
                      const QString& workFolder);
    bool PackFiles(const QStringList& files, const QString& archive, const QString& password);

    bool IsFileInUse(const QString& text);
    bool LoadModule(const QString& modulePath, const QString& expected);
    void Reboot();

    const QString& getOutput() const { return output; }

private:
    QString output;
};
