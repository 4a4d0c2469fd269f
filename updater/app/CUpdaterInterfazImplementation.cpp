/*
 * Answers the update core's requests for files, folders, transport, log and clock. Where a request
 * names a file, the name is classified first: a reader firmware name leads to one byte array in
 * memory, other names to disk. Open, write, read, seek, rename and delete share that array and two
 * names, the one it belongs to and the one last opened, and its bytes can be read just while the
 * two agree. Transport calls go straight to the server connection, and uploads share it with
 * updates. Between beginStep and endStep the clock answers one fixed reading.
 */
#include "updater/app/CUpdaterInterfazImplementation.h"

#include "foundation/LDateTime.h"
#include "updater/app/CUpdaterFileTable.h"
#include "updater/app/UpdateKeys.h"
#include "updater/app/UpdaterAppLog.h"
#include "updater/support/CExec.h"
#include "updater/support/CUpdaterConfig.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace
{
// Whether the last element of path is an update file name ("%02X_%04X_%08X": three parts, the first
// hexadecimal) and whether it names a reader firmware (device 3 or 4, update type 1, both taken as 16
// bits). The version part plays no role.
bool classifyName(const QString& path, bool& nameOk)
{
    // Cleared before any test, so each early return reports a bad name; it turns true once there
    // are three parts and the device part has parsed.
    nameOk = false;
    if (path.isEmpty()) {
        return false;
    }
    // A path without a slash gives the whole string. A path ending in a slash gives an empty
    // element, which splits into one part and is refused below.
    const QString last = path.split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
    const QStringList parts = last.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    if (parts.size() != 3) {
        return false;
    }
    bool ok = false;
    // For "fw/03_0001_00000102" this gives device 3 and then type 1, so the name is valid and is
    // firmware. "05_0001_00000102" is valid too but is not firmware.
    const quint16 device = quint16(parts[0].toUInt(&ok, 16));
    if (!ok) {
        return false;
    }
    // A type that is not hexadecimal parses as 0: the name still counts as an update name but
    // cannot be firmware.
    const quint16 type = quint16(parts[1].toUInt(nullptr, 16));
    nameOk = true;
    return type == 1 && (device == 3 || device == 4);
}
} // namespace

CUpdaterInterfazImplementation::CUpdaterInterfazImplementation(UpdateApplyServices* engineServices,
                                                               UpdaterRelayServices* mainMenu,
                                                               CUpdaterImplementation* updaterThread)
    : serverCom(mainMenu)
    , engine(engineServices)
    , owner(updaterThread)
{
}

CUpdaterInterfazImplementation::~CUpdaterInterfazImplementation()
{
    // Files the core left open are closed with this object. The table may already be gone, hence
    // the test.
    if (CUpdaterFileTable* table = CUpdaterFileTable::instance()) {
        table->closeAll();
    }
}

void CUpdaterInterfazImplementation::setReader(quint32 firmwareVersion, quint8 readerHwMinor, quint8 readerHwMajor)
{
    // GetUpdateVersionList reports the reader to the server when this version and the device code
    // are both non-zero.
    readerFirmwareVersion = firmwareVersion;
    // Only the two known hardware generations have firmware on the update server; a reader of any
    // other hardware gets none, rather than the firmware of the last reader seen.
    readerDisp = readerDeviceFor(readerHwMajor);
    Q_UNUSED(readerHwMinor);
}

void CUpdaterInterfazImplementation::setUpdater(CUpdater* updater)
{
    facade = updater;
}

bool CUpdaterInterfazImplementation::isAppUpdatePending() const
{
    return appUpdatePending.load();
}

bool CUpdaterInterfazImplementation::isReaderFirmwareName(const QString& path, bool& nameOk)
{
    const bool answer = classifyName(path, nameOk);
    writeInterfazLine(QStringLiteral("El path: ") + path +
                      (answer ? " es firmware de prox" : " NO es firmware de prox"));
    return answer;
}

QString CUpdaterInterfazImplementation::firmwareFileName(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
}

bool CUpdaterInterfazImplementation::holdsFirmware(const QString& path) const
{
    // Without the empty test, a path ending in a slash would match the state in which no image is
    // held, since both names would be empty.
    return !readerFirmwareName.isEmpty() && firmwareFileName(path) == readerFirmwareName;
}

bool CUpdaterInterfazImplementation::openedFileIsHeld() const
{
    // The two names part when another firmware name is opened without create or truncate, or when
    // the held image is renamed. File 1 then has size 0 and reads nothing until a write starts it
    // anew.
    return !readerFirmwareOpened.isEmpty() && readerFirmwareOpened == readerFirmwareName;
}

// ---------------------------------------------------------------------------
// Update list and uploads

void CUpdaterInterfazImplementation::FilterUpdateList(std::vector<UpdateDescriptor>& list)
{
    const bool installer = std::any_of(list.begin(), list.end(),
                                       [](const UpdateDescriptor& d) { return d.IdDisp == 1 && d.IdTipoUpd == 2; });
    // Each list replaces the answer of the one before, so a list without the installer clears the
    // flag. The list itself passes unchanged.
    appUpdatePending.store(installer);
}

bool CUpdaterInterfazImplementation::GetUploadDirs(std::vector<UploadDir>& dirs)
{
    // An empty list with a true result means that there are no folders to upload from, not that
    // the request failed.
    dirs.clear();
    return true;
}

// ---------------------------------------------------------------------------
// Files

std::int32_t CUpdaterInterfazImplementation::OpenFile(const char* path, bool readOnly, bool create, bool truncate,
                                                      bool append)
{
    writeInterfazLine(QStringLiteral("Abre archivo"));
    const QString name = QString::fromUtf8(path);
    bool nameOk = false;
    if (isReaderFirmwareName(name, nameOk)) {
        // Create or truncate drops the old image and gives the array to the new name. A plain open
        // leaves the image and its owner as they were, so bytes written earlier can be read back.
        if (create || truncate) {
            readerFirmware.clear();
            readerFirmwareName = firmwareFileName(name);
        }
        readerFirmwareOpened = firmwareFileName(name);
        // Each open reads from the start again. The position serves reads alone, because writes go
        // to the end.
        readerFirmwarePos = 0;
        return FILENUM_READER_FIRMWARE;
    }
    if (!nameOk) {
        // A name that is not an update name gives -1 and a missing file table gives -2, so the two
        // refusals can be told apart.
        return -1;
    }
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    if (!table) {
        return -2;
    }
    const qint32 number = table->create(name, readOnly, create, truncate, append);
    writeInterfazLine(QStringLiteral("Abre archivo: ") + name + " fd: " + QString::number(number));
    return number;
}

std::int32_t CUpdaterInterfazImplementation::CloseFile(std::int32_t handle)
{
    writeInterfazLine(QStringLiteral("Cierre archivo: ") + QString::number(handle));
    // Closing file 1 keeps its bytes and names: flashReaderFirmware takes the image from memory
    // later, by path.
    if (handle == FILENUM_READER_FIRMWARE) {
        return 0;
    }
    writeInterfazLine(QStringLiteral("archivo: ") + QString::number(handle) + " cerrado");
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    return table && table->close(handle) ? 0 : -1;
}

std::int32_t CUpdaterInterfazImplementation::ReadFile(std::int32_t handle, void* buffer, std::uint32_t count)
{
    if (handle == FILENUM_READER_FIRMWARE) {
        // Zero is the end-of-data answer, also given when the opened name is not the one held. The
        // position test also covers an image that SeekFile cut shorter than what was already read.
        if (!openedFileIsHeld() || readerFirmwarePos >= readerFirmware.size() || !buffer) {
            return 0;
        }
        const qint64 left = qint64(readerFirmware.size()) - readerFirmwarePos;
        // With 1000 bytes held and the position at 900, a request for 256 copies 100 and the next
        // call returns 0. The minimum is taken in 64 bits so that a large count cannot turn
        // negative before it is bounded.
        const qint32 n = qint32(std::min<qint64>(left, qint64(count)));
        std::memcpy(buffer, readerFirmware.constData() + readerFirmwarePos, std::size_t(n));
        readerFirmwarePos += n;
        return n;
    }
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    return table ? std::int32_t(table->read(handle, static_cast<char*>(buffer), qint32(count))) : -1;
}

std::int32_t CUpdaterInterfazImplementation::WriteFile(std::int32_t handle, const void* data, std::uint32_t count)
{
    if (handle == FILENUM_READER_FIRMWARE) {
        if (!openedFileIsHeld()) {
            // The first write to a firmware file of another name starts that file.
            readerFirmware.clear();
            readerFirmwareName = readerFirmwareOpened;
        }
        if (data && count > 0) {
            // Bytes go to the end whatever the read position is; SeekFile moves the write point by
            // shortening the array.
            readerFirmware.append(static_cast<const char*>(data), int(count));
        }
        return std::int32_t(count);
    }
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    return table ? std::int32_t(table->write(handle, static_cast<const char*>(data), qint32(count))) : -1;
}

std::int32_t CUpdaterInterfazImplementation::FileSize(std::int32_t handle)
{
    if (handle == FILENUM_READER_FIRMWARE) {
        return openedFileIsHeld() ? readerFirmware.size() : 0;
    }
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    return table ? std::int32_t(table->size(handle)) : -1;
}

std::int32_t CUpdaterInterfazImplementation::FileSizeByName(const char* path)
{
    const QString name = QString::fromUtf8(path);
    bool nameOk = false;
    if (isReaderFirmwareName(name, nameOk)) {
        // Firmware held under another name counts as 0 bytes for this path.
        return holdsFirmware(name) ? readerFirmware.size() : 0;
    }
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    return table ? std::int32_t(table->sizeOfFile(name)) : -1;
}

std::int32_t CUpdaterInterfazImplementation::SeekFile(std::int32_t handle, std::uint32_t offset, std::uint32_t origin)
{
    if (handle == FILENUM_READER_FIRMWARE) {
        if (!openedFileIsHeld()) {
            return 0;
        }
        // Since writes append, seeking from the start means cutting the image there: with 5000
        // bytes held, offset 4096 leaves 4096 and the next write continues at that point. An
        // offset past the end, or another origin, changes nothing. The result is the resulting
        // length, whereas the disk branch answers 1 or -1.
        if (origin == 0 && offset <= std::uint32_t(readerFirmware.size())) {
            readerFirmware.truncate(int(offset));
        }
        return readerFirmware.size();
    }
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    if (!table) {
        return -1;
    }
    // The offset is reread as signed so that it can point backwards: 0xFFFFFFF0 becomes -16.
    const qint32 r = table->seek(handle, qint64(qint32(offset)), qint32(origin));
    return r == 1 ? 1 : -1;
}

// ---------------------------------------------------------------------------
// Folders

bool CUpdaterInterfazImplementation::MakeDir(const char* path)
{
    return CExec::MKpath(QString::fromUtf8(path));
}

bool CUpdaterInterfazImplementation::RemoveDir(const char* path)
{
    return CExec::Rmdir(QString::fromUtf8(path));
}

bool CUpdaterInterfazImplementation::DirExists(const char* path)
{
    const QString name = QString::fromUtf8(path);
    return !name.isEmpty() && CExec::dirExists(name);
}

bool CUpdaterInterfazImplementation::DeleteFile(const char* path)
{
    const QString name = QString::fromUtf8(path);
    bool nameOk = false;
    if (isReaderFirmwareName(name, nameOk)) {
        // The bytes go but the name stays; FileExists still answers false, as it wants a non-empty
        // image. Deleting firmware that is not held counts as done.
        if (holdsFirmware(name)) {
            readerFirmware.clear();
            readerFirmwarePos = 0;
        }
        return true;
    }
    return CExec::RmFile(name);
}

bool CUpdaterInterfazImplementation::RenameFile(const char* oldPath, const char* newPath)
{
    const QString from = QString::fromUtf8(oldPath);
    const QString to = QString::fromUtf8(newPath);
    bool nameOk = false;
    if (isReaderFirmwareName(from, nameOk)) {
        // The image stays in memory; it follows its file to a new firmware name.
        bool toOk = false;
        // The new name is tested with classifyName, which writes no log line. The name file 1 was
        // opened under does not follow, so the image must be opened again under its new name
        // before it can be read or extended.
        if (holdsFirmware(from) && classifyName(to, toOk)) {
            readerFirmwareName = firmwareFileName(to);
        }
        return true;
    }
    // QFile::rename does not overwrite an existing file, so the target has to go first.
    if (QFile::exists(to)) {
        QFile::remove(to);
    }
    if (QFile::rename(from, to)) {
        return true;
    }
    writeInterfazError(QStringLiteral("EN QFile::rename"));
    return false;
}

bool CUpdaterInterfazImplementation::FileExists(const char* path)
{
    const QString name = QString::fromUtf8(path);
    bool nameOk = false;
    if (isReaderFirmwareName(name, nameOk)) {
        // A firmware file that was created but not yet written does not exist for the core, unlike
        // an empty file on disk.
        return holdsFirmware(name) && !readerFirmware.isEmpty();
    }
    return !name.isEmpty() && QFile::exists(name);
}

bool CUpdaterInterfazImplementation::ListFiles(const char* folder, std::vector<std::string>& names)
{
    names.clear();
    QStringList list;
    const bool ok = CExec::listFiles(QString::fromUtf8(folder), list, 0, QString());
    if (ok) {
        // Sorting makes the order independent of how the folder was read. On failure the caller
        // gets an empty list.
        list.sort(Qt::CaseSensitive);
        for (const QString& name : list) {
            names.push_back(name.toUtf8().toStdString());
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Transport

bool CUpdaterInterfazImplementation::ConnectUpdate()
{
    return serverCom.connectToServer();
}

void CUpdaterInterfazImplementation::DisconnectUpdate()
{
    serverCom.disconnectFromServer();
}

bool CUpdaterInterfazImplementation::ConnectUpload()
{
    return ConnectUpdate();
}

void CUpdaterInterfazImplementation::DisconnectUpload()
{
    // There is one connection for both directions, so ending an upload also ends the update
    // connection.
    DisconnectUpdate();
}

bool CUpdaterInterfazImplementation::SendFrame(const std::uint8_t* frame, std::uint16_t length)
{
    // A null frame is sent on as an empty array, whatever length was given.
    return serverCom.write(QByteArray(reinterpret_cast<const char*>(frame), frame ? int(length) : 0));
}

std::int32_t CUpdaterInterfazImplementation::ReceiveData(std::uint8_t* buffer, std::uint32_t room)
{
    return serverCom.read(reinterpret_cast<char*>(buffer), room);
}

void CUpdaterInterfazImplementation::DiscardInput()
{
    // What has arrived is read into a local array and dropped with it.
    QByteArray scratch;
    serverCom.readAll(scratch);
}

bool CUpdaterInterfazImplementation::DataPending()
{
    return serverCom.hasPendingData();
}

// ---------------------------------------------------------------------------
// Log and clock

void CUpdaterInterfazImplementation::LogText(const char* text, std::uint8_t level)
{
    if (CUpdaterLog* log = CUpdaterLog::instance()) {
        log->log(QString::fromUtf8(text), level);
    }
}

void CUpdaterInterfazImplementation::LogData(const std::uint8_t* data, std::uint16_t length, const char* text,
                                             std::uint8_t level)
{
    if (CUpdaterLog* log = CUpdaterLog::instance()) {
        // The level is tested first to spare the hex conversion of data that would not be logged.
        // Bytes 0A FF are appended to the text as "0aff".
        if (!log->isEnabled(level)) {
            return;
        }
        const QByteArray bytes(reinterpret_cast<const char*>(data), data ? int(length) : 0);
        log->log(QString::fromUtf8(text) + QString::fromLatin1(bytes.toHex()), level);
    }
}

qint64 CUpdaterInterfazImplementation::clockMs() const
{
    if (inStep) {
        return stepClockMs;
    }
    // Without the configuration there is no uptime clock; the core is not built then either.
    const CUpdaterConfig* config = CUpdaterConfig::instance();
    return config ? config->uptimeMs() : 0;
}

void CUpdaterInterfazImplementation::beginStep()
{
    // The flag must be down while the clock is read, or clockMs would return the previous step's
    // reading if endStep had not been called. It goes up once the new reading is stored.
    inStep = false;
    stepClockMs = clockMs();
    inStep = true;
}

void CUpdaterInterfazImplementation::endStep()
{
    inStep = false;
}

// The core takes differences of both counts modulo 2^32. Each count wraps on its own: the seconds
// come from the full count of milliseconds, so they run on smoothly when the milliseconds wrap.
std::uint32_t CUpdaterInterfazImplementation::ElapsedMs()
{
    // At 4294967301 ms this returns 5. Against an earlier count of 4294967290, the difference
    // modulo 2^32 is 11, the true interval.
    return std::uint32_t(quint64(clockMs()));
}

std::uint32_t CUpdaterInterfazImplementation::ElapsedSeconds()
{
    // The division comes before the narrowing: 4294967301 ms gives 4294967 seconds, where
    // narrowing first would give 0.
    return std::uint32_t(quint64(clockMs() / 1000));
}

void CUpdaterInterfazImplementation::ServerTime(std::uint32_t TimeStamp)
{
    const LDateTime server(static_cast<qint32>(TimeStamp));
    // A difference in time is just logged; the local clock is not set from the server's.
    if (server.isOutOfSync(30)) {
        writeInterfazLine(QStringLiteral("Desincronizado con Updater, hora Updater: ") +
                          server.format("dd/MM/YYYY  hh:mm:ss"));
    }
}
