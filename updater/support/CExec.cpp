/*
 * Makes, empties, copies, moves, lists and searches folders and files through Qt. What walks a
 * folder reads it with entries(), whose EntrySet settles how links and hidden names are treated,
 * and paths built from a caller's folder and name go through JoinPath, in copies and moves after
 * the name is cleaned. Copying and moving first remove what stands at the destination, because
 * Qt's copy and rename refuse an existing target. Recursive removal and copying stop at the first
 * failure and leave what was done until then, with no way back.
 */
#include "updater/support/CExec.h"

#include "foundation/Crc32.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <filesystem>
#include <system_error>

namespace
{

// Without a Log instance the line is dropped and the operation goes on, so logging is no
// precondition for the file operations.
void logLine(const QString& text, quint8 level)
{
    if (Log* log = Log::instance())
        log->write(text.toUtf8(), level);
}

void logError(const QString& text)
{
    logLine("CExec: **** Error " + text, 0);
}

// The three ways an operation reads a folder. "." and ".." never belong, hidden and system entries always
// do. A symbolic link to a folder is in *all* only: it is neither a file nor a folder to enter.
enum class EntrySet
{
    Files,
    Folders,
    All,
};

// isDir() follows links, so a link to a folder has to be excluded explicitly. Without that test
// Rmdir would go through the link and empty the folder it points at.
bool isRealFolder(const QFileInfo& info)
{
    return info.isDir() && !info.isSymLink();
}

// The path without the separators that end it ("/" itself stays). The system resolves a path that ends
// in "/" through a link at its end, so whether the path names a link is told on this form only.
QString withoutTrailingSeparators(const QString& path)
{
    // "/a/b//" gives "/a/b". Stopping at 1 keeps the root, and an empty path comes back empty.
    int end = path.size();
    while (end > 1 && path.at(end - 1) == '/')
        --end;
    return path.left(end);
}

// Reads the folder once with everything in it and picks the wanted kind afterwards. The filter
// counts for Files only, so a recursive listing with "*.txt" still finds the sub-folders it has to
// enter. Without byName the order is whatever the file system gives.
QFileInfoList entries(const QString& folder, EntrySet set, const QString& filter = QString(), bool byName = false)
{
    QDir dir(folder);
    // Without QDir::CaseSensitive the wildcard ignores case.
    dir.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (set == EntrySet::Files && !filter.isEmpty())
        dir.setNameFilters({filter});
    dir.setSorting(byName ? QDir::Name | QDir::DirsFirst : QDir::Unsorted);
    QFileInfoList all = dir.entryInfoList();
    if (set == EntrySet::All)
        return all;
    QFileInfoList chosen;
    for (const QFileInfo& info : all) {
        // A link to a folder fails both tests, since isDir() is true for it and isRealFolder() is
        // not. A link whose target is missing counts as a file.
        const bool wanted = set == EntrySet::Files ? !info.isDir() : isRealFolder(info);
        if (wanted)
            chosen.append(info);
    }
    return chosen;
}

// folder + "/" + name, with no doubled "/".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Adds this level's files first, then goes down into each sub-folder with relative grown by its
// name. Starting from "/d", the file /d/a/x.txt is listed as "a/x.txt" in mode 0, "/d/a/x.txt" in
// mode 1 and "x.txt" in mode 3; mode 2 does not reach it.
void listLevel(const QString& folder, const QString& relative, int depth, QStringList& list, int mode,
               const QString& filter)
{
    // The starting folder has depth 0, so folders down to depth 200 are read and deeper ones are
    // left out without a message.
    if (depth > 200 || folder.isEmpty())
        return;
    for (const QFileInfo& file : entries(folder, EntrySet::Files, filter)) {
        const QString name = file.fileName();
        if (mode == 0)
            list.append(relative.isEmpty() ? name : relative + '/' + name);
        else if (mode == 1)
            list.append(joined(folder, name));
        else
            list.append(name);
    }
    if (mode == 2)
        return;
    // An empty sub-folder is no failure: the later ones are read all the same.
    for (const QFileInfo& sub : entries(folder, EntrySet::Folders)) {
        const QString name = sub.fileName();
        listLevel(joined(folder, name), relative.isEmpty() ? name : relative + '/' + name, depth + 1, list, mode,
                  filter);
    }
}

// Copies a link as a link, pointing where the original points.
bool copyLink(const QString& source, const QString& destination, QString& reason)
{
    std::error_code error;
    // The overload with an error_code reports failure through it instead of throwing for a file
    // system error, so the caller gets a result and a text to log.
    std::filesystem::copy_symlink(QFile::encodeName(source).toStdString(), QFile::encodeName(destination).toStdString(),
                                  error);
    reason = QString::fromLocal8Bit(error.message().c_str());
    return !error;
}

// name, cleaned of redundant separators and "." and ".." parts, joined to folder.
bool joinCleaned(const QString& folder, const QString& name, QString& path)
{
    // Works on a copy because JoinPath trims its second argument in place. "a//./b/../c" becomes
    // "a/c"; an empty name stays empty and makes the join fail.
    QString clean = QDir::cleanPath(name);
    return CExec::JoinPath(folder, clean, path);
}

// Removes a file (or link) met while emptying a folder; a failure is logged.
bool removeFolderEntry(const QString& path)
{
    QFile file(path);
    if (file.remove())
        return true;
    logError("en Rmdir al borrar archivo " + path + ". Error :" + file.errorString());
    return false;
}

// An existing folder is left as it is; otherwise create makes it, and a failure is logged.
bool makeFolder(const QString& path, bool (QDir::*create)(const QString&) const, const QString& failure)
{
    if (path.isEmpty())
        return false;
    if (CExec::dirExists(path))
        return true;
    // create is QDir::mkpath or QDir::mkdir, called on a QDir of the current folder, so a relative
    // path counts from there. The folder is looked up again afterwards, so that true means it is
    // really there.
    if ((QDir().*create)(path))
        return CExec::dirExists(path);
    logError(failure);
    return false;
}

} // namespace

CExec::CExec() = default;

CExec::~CExec() = default;

bool CExec::dirExists(const QString& path)
{
    return QDir(path).exists();
}

bool CExec::MKpath(const QString& path)
{
    return makeFolder(path, &QDir::mkpath, "en MKpath [" + path + "], al crear el path (mkpath)");
}

// Makes the last part of the path only: the parent must exist already, whereas MKpath also makes
// the missing parents.
bool CExec::MKdir(const QString& path)
{
    return makeFolder(path, &QDir::mkdir, "en MKdir [" + path + "], al crear el dir ");
}

// Empties the folder depth first and then removes it, since the system removes only empty folders.
// The first entry that cannot be removed ends the work, with the entries before it already gone.
bool CExec::Rmdir(const QString& path)
{
    if (path.isEmpty())
        return false;
    // With "/a/link/" the ending separator would make the system look at the link's target, and
    // the link would be taken for a real folder.
    const QFileInfo self(withoutTrailingSeparators(path));
    if (self.isSymLink()) {
        // A link to a folder goes as a link; what it points at stays.
        return self.isDir() && QFile::remove(self.filePath());
    }
    if (!dirExists(path))
        return false;
    for (const QFileInfo& entry : entries(path, EntrySet::All, QString(), true)) {
        const QString entryPath = entry.absoluteFilePath();
        // Only real folders are entered; links, including those to folders, fall through to
        // removeFolderEntry and go as single entries.
        if (isRealFolder(entry)) {
            if (!Rmdir(entryPath)) {
                logError("al borrar directorio " + entryPath);
                return false;
            }
            continue;
        }
        if (!removeFolderEntry(entryPath))
            return false;
    }
    return QDir().rmdir(self.absoluteFilePath());
}

bool CExec::RmFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // isFile() follows links, so a link to a file is accepted and the link itself removed. A
    // folder, a link to one and a path that does not exist are refused with a log line.
    if (!QFileInfo(path).isFile()) {
        logError("en RmFile al borrar archivo " + path + ". No es un archivo");
        return false;
    }
    QFile file(path);
    if (file.remove())
        return true;
    logError("en RmFile al borrar archivo " + path + ". Error :" + file.errorString());
    return false;
}

// Removes the folder's own files, hidden ones included, and leaves its sub-folders alone. A folder
// without files gives true; the first failure ends the loop.
bool CExec::RmFiles(const QString& folder)
{
    if (folder.isEmpty() || !dirExists(folder))
        return false;
    for (const QFileInfo& entry : entries(folder, EntrySet::Files)) {
        if (!removeFolderEntry(entry.absoluteFilePath()))
            return false;
    }
    return true;
}

bool CExec::RmFileList(const QStringList& names, const QString& folder)
{
    for (const QString& name : names) {
        QString second = name;
        QString path;
        // An empty name is skipped and does not count as a failure, while a name whose file is
        // missing ends the loop with false, because RmFile refuses it.
        if (!JoinPath(folder, second, path))
            continue;
        if (!RmFile(path))
            return false;
    }
    return true;
}

// The list is emptied first and holds what was found whatever the result says. A folder that does
// not exist gives an empty list and true.
bool CExec::listFiles(const QString& folder, QStringList& list, int mode, const QString& filter)
{
    list.clear();
    listLevel(folder, QString(), 0, list, mode, filter);
    // The count is kept in 16 bits; from 32,768 on it reads as a failure.
    return (list.size() % 65536) < 32768;
}

// Joins two parts with a "/" when neither side brings one: " /a " and "b " give "/a/b", while
// "/a/" and "/b" give "/a//b". second is trimmed in the caller's variable too, so pass a copy when
// the original text is still needed. If either part is empty, joinedPath is left untouched.
bool CExec::JoinPath(const QString& first, QString& second, QString& joinedPath)
{
    if (first.isEmpty() || second.isEmpty())
        return false;
    const QString head = first.trimmed();
    second = second.trimmed();
    joinedPath = head;
    if (!head.endsWith('/') && !second.startsWith('/'))
        joinedPath += '/';
    joinedPath += second;
    return true;
}

// Compares whole names exactly, with regard to case. A link to a folder is found neither as a file
// nor as a folder.
bool CExec::HasEntry(const QString& folder, const QString& name, bool folders)
{
    if (folder.isEmpty() || name.isEmpty() || !dirExists(folder))
        return false;
    for (const QFileInfo& entry : entries(folder, folders ? EntrySet::Folders : EntrySet::Files)) {
        if (entry.fileName() == name)
            return true;
    }
    return false;
}

bool CExec::HasFile(const QString& folder, const QString& name)
{
    return HasEntry(folder, name, false);
}

bool CExec::HasFolder(const QString& folder, const QString& name)
{
    return HasEntry(folder, name, true);
}

bool CExec::PathIsFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Looks the name up in the listing of its parent, so the rules of entries() decide what a file
    // is. For a bare "x.txt" the parent is ".", the current folder.
    const QFileInfo info(QDir::cleanPath(path.trimmed()));
    return HasFile(info.path(), info.fileName());
}

// Matches text anywhere in the name, with regard to case. An empty text is part of every name, so
// it counts all files, which CompressFolder uses to ask whether the folder has any.
int CExec::CountFiles(const QString& folder, const QString& text)
{
    if (folder.isEmpty() || !dirExists(folder))
        return 0;
    int count = 0;
    for (const QFileInfo& entry : entries(folder, EntrySet::Files)) {
        if (entry.fileName().contains(text))
            ++count;
    }
    return count;
}

int CExec::FindEntries(const QString& folder, const QString& text, QStringList& list, bool folders)
{
    if (folder.isEmpty() || text.isEmpty())
        return 0;
    // Reached only with both arguments filled: an empty folder or text returns 0 and leaves the
    // caller's list as it was.
    list.clear();
    for (const QFileInfo& entry : entries(folder, folders ? EntrySet::Folders : EntrySet::Files)) {
        if (entry.fileName().contains(text))
            list.append(entry.fileName());
    }
    return list.size();
}

// Last means last in text order, not newest: of "f9" and "f10" it gives "f9", as "9" sorts after
// "1". With no matching file the result is still true and name is empty, so callers have to look
// at name as well.
bool CExec::LastFile(const QString& folder, const QString& filter, QString& name)
{
    name.clear();
    QStringList names;
    const bool listed = listFiles(folder, names, 2, filter);
    if (listed && !names.isEmpty()) {
        names.sort(Qt::CaseSensitive);
        name = names.last();
    }
    return listed;
}

bool CExec::CalculateCrc32OfFile(const QString& path, quint32 start, quint32& checksum)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // From here checksum holds the running value, so a failed read leaves a partial CRC in it,
    // while a failed open leaves it untouched. An empty file gives start back.
    checksum = start;
    char block[4096];
    for (;;) {
        const qint64 got = file.read(block, sizeof block);
        if (got < 0) {
            logError("en CalculateCrc32OfFile al leer archivo " + path + ". Causa: " + file.errorString());
            file.close();
            return false;
        }
        if (got == 0)
            return true;
        // At most 4096 bytes arrive per read, so the count fits the 16-bit length.
        checksum = CalculateCrc32(reinterpret_cast<const quint8*>(block), checksum, quint16(got));
    }
}

bool CExec::CpFile(const QString& source, const QString& destination)
{
    // The result is ignored because a missing destination is the ordinary case for a new copy;
    // RmFile logs a line for it all the same. If a file stays in place here, the copy below fails
    // and reports it.
    RmFile(destination);
    QFile file(source);
    if (file.copy(destination))
        return true;
    logError("al copiar archivo " + source + ". Error: " + file.errorString());
    return false;
}

bool CExec::CpFileIn(const QString& folder, const QString& sourceName, const QString& destinationName)
{
    QString sourcePath;
    QString destinationPath;
    if (!joinCleaned(folder, sourceName, sourcePath) || !joinCleaned(folder, destinationName, destinationPath))
        return false;
    return CpFile(sourcePath, destinationPath);
}

bool CExec::CpFileTo(const QString& sourceFolder, const QString& destinationFolder, const QString& name)
{
    if (!dirExists(destinationFolder) && !MKpath(destinationFolder)) {
        logError("al copiar archivo, no se puede crear directorio " + destinationFolder);
        return false;
    }
    QString sourcePath;
    QString destinationPath;
    if (!joinCleaned(sourceFolder, name, sourcePath) || !joinCleaned(destinationFolder, name, destinationPath))
        return false;
    return CpFile(sourcePath, destinationPath);
}

// Merges into an existing destination: entries of the same name are replaced file by file, and
// those found only in the destination stay. The destination folder is made before anything is
// read, so an empty source still gives an empty folder.
bool CExec::CpDir(const QString& sourceFolder, const QString& destinationFolder)
{
    if (!dirExists(sourceFolder) || !MKpath(destinationFolder))
        return false;
    for (const QFileInfo& entry : entries(sourceFolder, EntrySet::All, QString(), true)) {
        const QString sourcePath = entry.absoluteFilePath();
        QString name = entry.fileName();
        QString target;
        // No check is needed: destinationFolder passed MKpath, which refuses an empty path, and an
        // entry's name is not empty.
        JoinPath(destinationFolder, name, target);
        if (isRealFolder(entry)) {
            if (!CpDir(sourcePath, target)) {
                logError("al copiar directorio " + sourcePath);
                return false;
            }
            continue;
        }
        RmFile(target);
        logLine("CExec: Copia " + sourcePath + " a: " + target, 3);
        QString reason;
        bool copied;
        // QFile::copy would follow the link and copy the contents of its target, and it could not
        // copy a link to a folder at all, so links take their own way.
        if (entry.isSymLink()) {
            copied = copyLink(sourcePath, target, reason);
        } else {
            QFile file(sourcePath);
            copied = file.copy(target);
            reason = file.errorString();
        }
        if (!copied) {
            logError("al copiar archivo " + sourcePath + ". Error: " + reason);
            return false;
        }
    }
    return true;
}

bool CExec::MvFile(const QString& sourceFolder, const QString& sourceName, const QString& destinationFolder,
                   const QString& destinationName)
{
    if (!MKpath(destinationFolder)) {
        logError("al mover archivo, no se puede crear directorio " + destinationFolder);
        return false;
    }
    QString sourcePath;
    QString destinationPath;
    if (!joinCleaned(sourceFolder, sourceName, sourcePath) ||
        !joinCleaned(destinationFolder, destinationName, destinationPath))
        return false;
    // Comes after both paths are built, so a bad name returns before anything is deleted. It is
    // needed because rename does not overwrite an existing file.
    RmFile(destinationPath);
    QFile file(sourcePath);
    if (file.rename(destinationPath))
        return true;
    logError("al mover archivo " + sourcePath + ". Error: " + file.errorString());
    return false;
}

// Searches line by line, so a text that spans a line break is never found, and reading stops at
// the first match. The comparison regards case. A file that cannot be opened gives the same false
// as one without the text.
bool CExec::FileContains(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// -1 sets a failure apart from the 0 of an empty file. The file has to be opened, so one that
// exists but may not be read gives -1 too.
qint64 CExec::SizeOfFile(const QString& path)
{
    if (path.isEmpty())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.size();
}

// Opening for reading is itself the test, so permissions count as well as existence. The result is
// kept before close() and the file's contents are not read.
bool CExec::CanOpen(const QString& path)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    file.close();
    return opened;
}
