/*
 * Keeps open files in a map from number to QFile, so that callers hold a plain integer instead of
 * a pointer. A number starts in create and serves read, write, size and seek until close or
 * closeAll destroys its file. These methods take the table's mutex and look the number up through
 * find, which relies on the lock already being held. sizeOfFile works from a path and leaves the
 * map alone.
 */
#include "updater/app/CUpdaterFileTable.h"

#include "updater/app/UpdaterAppLog.h"
#include "updater/support/CExec.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <new>

namespace
{
CUpdaterFileTable* tableInstance = nullptr;
QMutex instanceMutex;
} // namespace

CUpdaterFileTable::CUpdaterFileTable() = default;

CUpdaterFileTable* CUpdaterFileTable::instance()
{
    // Held over both the check and the creation, so two first callers cannot each build a table.
    QMutexLocker lock(&instanceMutex);
    if (!tableInstance) {
        try {
            tableInstance = new CUpdaterFileTable();
        } catch (const std::bad_alloc&) {
            writeInterfazError(QStringLiteral("not enough memory"));
            return nullptr;
        }
    }
    return tableInstance;
}

qint32 CUpdaterFileTable::create(const QString& path, bool readOnly, bool create, bool truncate, bool append)
{
    if (path.isEmpty()) {
        writeInterfazError(QStringLiteral("al crear archivo, pathname = null"));
        return -2;
    }
    {
        QMutexLocker lock(&mutex);
        if (files.size() >= std::size_t(kMaxOpenFiles)) {
            writeInterfazError(QStringLiteral("al crear archivo, files size [") + QString::number(files.size()) +
                               "]>= " + QString::number(kMaxOpenFiles));
            return -2;
        }
    }
    // A bare name gives -1 and a file directly under the root gives 0, and neither has a folder to
    // create. For "/tmp/a/b.bin" the index is 6 and the folder is "/tmp/a".
    const int separator = path.lastIndexOf(QDir::separator());
    if (separator > 0) {
        CExec::MKpath(path.left(separator));
    }
    QIODevice::OpenMode mode = readOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite;
    if (append) {
        mode |= QIODevice::Append;
    }
    // Either flag discards existing content; with neither, a writable open keeps it.
    if (create || truncate) {
        mode |= QIODevice::Truncate;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(mode)) {
        writeInterfazError(QStringLiteral("al crear archivo ") + path + ". Modo:" + QString::number(int(mode)) +
                           ". Causa: " + file->errorString());
        return -2;
    }
    QMutexLocker lock(&mutex);
    // Taken only after a successful open, so a failed one uses up no number.
    const qint32 number = nextNumber++;
    files[number] = std::move(file);
    return number;
}

QFile* CUpdaterFileTable::find(qint32 number)
{
    // The map keeps ownership: the pointer is good only until the entry is erased, hence the
    // caller's lock. Locking here again would deadlock, as the mutex is not recursive.
    const auto it = files.find(number);
    if (it != files.end()) {
        return it->second.get();
    }
    writeInterfazError(QStringLiteral(". No se encontro el archivo fileNum: ") + QString::number(quint32(number)));
    return nullptr;
}

qint64 CUpdaterFileTable::read(qint32 number, char* buffer, qint32 count)
{
    QMutexLocker lock(&mutex);
    QFile* file = find(number);
    return file ? file->read(buffer, count) : -1;
}

// A write counts only once its bytes have left the file's buffer: a full disk shows in the flush.
qint64 CUpdaterFileTable::write(qint32 number, const char* data, qint32 count)
{
    QMutexLocker lock(&mutex);
    QFile* file = find(number);
    if (!file) {
        return -1;
    }
    const qint64 written = file->write(data, count);
    if (written < 0 || !file->flush()) {
        return -1;
    }
    return written;
}

// The file's own size reads 0 when the flush before it fails; that is no size.
qint64 CUpdaterFileTable::size(qint32 number)
{
    QMutexLocker lock(&mutex);
    QFile* file = find(number);
    if (!file || !file->flush()) {
        return -1;
    }
    return file->size();
}

qint32 CUpdaterFileTable::seek(qint32 number, qint64 offset, qint32 origin)
{
    QMutexLocker lock(&mutex);
    QFile* file = find(number);
    if (!file) {
        return -1;
    }
    // At position 100, an offset of -20 becomes the absolute position 80.
    if (origin == 1) {
        offset += file->pos();
    }
    return file->seek(offset) ? 1 : 0;
}

bool CUpdaterFileTable::close(qint32 number)
{
    QMutexLocker lock(&mutex);
    // Caught before find, which would log -2 as 4294967294.
    if (number < 0) {
        writeInterfazError(QStringLiteral("al cerrar archivo, fileNum =") + QString::number(number));
        return false;
    }
    QFile* file = find(number);
    if (!file) {
        return false;
    }
    file->close();
    files.erase(number);
    return true;
}

bool CUpdaterFileTable::closeAll()
{
    QMutexLocker lock(&mutex);
    for (auto& entry : files) {
        entry.second->close();
    }
    // nextNumber is not reset: after files 2, 3 and 4, the next one is still 5.
    files.clear();
    return true;
}

qint64 CUpdaterFileTable::sizeOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        writeInterfazError(QStringLiteral("al obtener tamanio archivo =") + path + ". Causa: " + file.errorString());
        return -1;
    }
    const qint64 size = file.size();
    file.close();
    return size;
}

int CUpdaterFileTable::openCount()
{
    QMutexLocker lock(&mutex);
    return int(files.size());
}
