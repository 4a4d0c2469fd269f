/*
 * Lets the update core run against real files, a real marks database and a clock the test
 * controls, while the test decides which operations fail. File operations go through a table of
 * open QFile objects keyed by handle, and marks through Sqlite helpers. Network calls are
 * forwarded to the replaceable transport, and the application's decisions come from lists, maps
 * and callbacks the test fills in beforehand. Many operations first note themselves in the shared
 * list of calls and only then look at their failure switch, so the test can also find refused
 * attempts there.
 */
#include "UpdaterTestInterfaz.h"

#include "foundation/Config.h"
#include "foundation/Sqlite.h"
#include "updater/app/MarkKeys.h"
#include "updater/core/CUpdater.h"
#include "updater/core/CUpdaterCore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace coretest
{

namespace
{

QString fromUtf8(const char* path)
{
    return QString::fromUtf8(path);
}

// cleanPath drops a trailing separator, so callers can join a file name with "/" without doubling
// it.
std::string folderOf(const QString& path)
{
    return QDir::cleanPath(path).toStdString();
}

} // namespace

QString UpdaterTestInterfaz::dataFolder()
{
    return QDir::cleanPath(Config::instance()->getHomePath());
}

std::string UpdaterTestInterfaz::downloadDir()
{
    return folderOf(Config::instance()->getTempPath());
}

std::string UpdaterTestInterfaz::updatesDir()
{
    return folderOf(Config::instance()->getDownloadedPath());
}

std::string UpdaterTestInterfaz::resultsDir()
{
    return folderOf(Config::instance()->getUpdateInstallerPath());
}

UpdaterTestInterfaz::UpdaterTestInterfaz()
{
    real.start();
}

// Defined here because the header only forward-declares QFile, and destroying the unique_ptr
// entries of files needs the complete type.
UpdaterTestInterfaz::~UpdaterTestInterfaz() = default;

// Banks the real time since the last change at the old speed before the new one takes effect, so
// the clock never jumps. With speed 2 for 300 ms, scaledMs becomes 600; after setSpeed(10),
// another 50 ms add 500, giving 1100. Without the restart, the first 300 ms would be counted again
// at speed 10.
void UpdaterTestInterfaz::setSpeed(double factor)
{
    scaledMs += speed * double(real.restart());
    speed = factor;
}

std::uint32_t UpdaterTestInterfaz::now()
{
    // The fraction is cut only once, after banked and running time are added, so changes of speed
    // don't pile up rounding losses.
    return baseMs + manualMs + std::uint32_t(scaledMs + speed * double(real.elapsed()));
}

void UpdaterTestInterfaz::record(const char* name, const Key& key, const char* path)
{
    // The data stays empty here; SetMark fills it in on the entry just added.
    calls.push_back({name, key, path, {}});
}

int UpdaterTestInterfaz::count(const std::string& name) const
{
    return int(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<UpdaterTestInterfaz::Call> UpdaterTestInterfaz::marksSet(MarkId kind) const
{
    std::vector<Call> out;
    // SetMark has no path to record, so it stores the decimal number of the kind in that field,
    // and the comparison here must use the same text form. Refused marks are included.
    for (const Call& c : calls)
        if (c.name == "SetMark" && c.path == std::to_string(std::uint32_t(kind)))
            out.push_back(c);
    return out;
}

bool UpdaterTestInterfaz::logHas(const std::string& text) const
{
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// An empty tail matches nothing, which keeps the failure switches off until a test sets them. The
// size check must come before the subtraction, which would otherwise wrap for a text shorter than
// the tail.
bool UpdaterTestInterfaz::endsWith(const std::string& text, const std::string& tail)
{
    return !tail.empty() && text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- marks ----

bool UpdaterTestInterfaz::readMarkData(MarkId kind, const Key& key, void* data, std::uint32_t size)
{
    // getMark takes the version and size by pointer; working on local copies keeps the caller's
    // key unchanged, and a size written back is not passed on.
    quint32 version = key.Version;
    return Sqlite().getMark(quint32(kind), key.IdDisp, key.IdTipoUpd, &version, static_cast<quint8*>(data), &size);
}

// Called directly by a test, this bypasses refusedMarks and leaves no entry in calls; SetMark adds
// both.
bool UpdaterTestInterfaz::storeMarkData(MarkId kind, const Key& key, const void* data, std::uint32_t size)
{
    return Sqlite().setMark(quint32(kind), key.IdDisp, key.IdTipoUpd, key.Version, static_cast<const quint8*>(data),
                            size);
}

std::vector<Key> UpdaterTestInterfaz::keysWith(MarkId kind)
{
    // The answer of listMarkKeys is not passed on, so an empty result does not tell a failed
    // listing from no marks.
    std::vector<IdUpdate> list;
    listMarkKeys(kind, list);
    std::vector<Key> keys;
    for (const IdUpdate& k : list)
        keys.push_back({k.IdDisp, k.IdTipoUpd, k.Version});
    return keys;
}

void UpdaterTestInterfaz::clearMarks()
{
    // keysWith returns a list of its own, so deleting marks does not disturb the loop over it.
    for (const MarkKind& m : AllMarkKinds)
        for (const Key& k : keysWith(m.kind))
            Sqlite().deleteMarks(k.IdDisp, k.IdTipoUpd, k.Version);
}

bool UpdaterTestInterfaz::SetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version,
                                  const void* data, std::uint32_t length)
{
    record("SetMark", {IdDisp, IdTipoUpd, Version}, std::to_string(std::uint32_t(kind)).c_str());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Must directly follow record, since calls.back() has to be this call's entry. A null pointer
    // leaves the data empty.
    if (bytes)
        calls.back().data.assign(bytes, bytes + length);
    if (refusedMarks.count(kind))
        return false;
    return storeMarkData(kind, {IdDisp, IdTipoUpd, Version}, data, length);
}

bool UpdaterTestInterfaz::GetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t* Version,
                                  void* data, std::uint32_t* length)
{
    return Sqlite().getMark(quint32(kind), IdDisp, IdTipoUpd, Version, static_cast<quint8*>(data), length);
}

bool UpdaterTestInterfaz::ListMarks(MarkId kind, std::vector<IdUpdate>& list)
{
    return listMarkKeys(kind, list);
}

void UpdaterTestInterfaz::DeleteMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version)
{
    record("DeleteMark", {IdDisp, IdTipoUpd, Version}, std::to_string(std::uint32_t(kind)).c_str());
    Sqlite().deleteMark(quint32(kind), IdDisp, IdTipoUpd, Version);
}

void UpdaterTestInterfaz::DeleteMarks(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version)
{
    record("DeleteMarks", {IdDisp, IdTipoUpd, Version});
    Sqlite().deleteMarks(IdDisp, IdTipoUpd, Version);
}

// ---- files ----

std::int32_t UpdaterTestInterfaz::OpenFile(const char* path, bool readOnly, bool create, bool truncate, bool append)
{
    record("OpenFile", {0, 0, 0}, path);
    // The hook runs before the switch and the real open, so it can still change the file or set
    // unopenable for this very open.
    if (onOpen)
        onOpen(path, readOnly);
    if (endsWith(path, unopenable))
        return -2;
    // Create or truncate wins over append, and each of them opens for writing whatever readOnly
    // says. With none of them set, readOnly alone decides.
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    if (create || truncate)
        mode = QIODevice::ReadWrite | QIODevice::Truncate;
    else if (append)
        mode = QIODevice::ReadWrite | QIODevice::Append;
    else if (!readOnly)
        mode = QIODevice::ReadWrite;
    std::unique_ptr<QFile> file(new QFile(fromUtf8(path)));
    if (!file->open(mode))
        return -2;
    // Handles count up and are not reused after closing, so a stale handle finds no file and gets
    // an error.
    const std::int32_t handle = nextHandle++;
    files[handle] = std::move(file);
    return handle;
}

std::int32_t UpdaterTestInterfaz::CloseFile(std::int32_t handle)
{
    // The held-back count goes with the handle; FileSize reads it before looking at the real size.
    heldBack.erase(handle);
    return files.erase(handle) ? 0 : -1;
}

std::int32_t UpdaterTestInterfaz::ReadFile(std::int32_t handle, void* buffer, std::uint32_t count)
{
    auto it = files.find(handle);
    if (it == files.end() || endsWith(it->second->fileName().toStdString(), unreadable))
        return -1;
    return std::int32_t(it->second->read(static_cast<char*>(buffer), qint64(count)));
}

std::int32_t UpdaterTestInterfaz::WriteFile(std::int32_t handle, const void* data, std::uint32_t count)
{
    auto it = files.find(handle);
    if (it == files.end())
        return -1;
    if (writeWritesNothing)
        return 0;
    // With fileCap 1000 and a file of 900 bytes, a write of 300 stores 100, holds back 200 and
    // still answers 300. From then on fits is 0 for this handle, so later writes only raise the
    // held-back count and leave no gap-hiding tail in the file.
    if (fileCap >= 0) {
        const qint64 room = std::max<qint64>(0, fileCap - it->second->size());
        const qint64 fits = heldBack[handle] > 0 ? 0 : std::min<qint64>(room, count);
        it->second->write(static_cast<const char*>(data), fits);
        it->second->flush();
        heldBack[handle] += qint64(count) - fits;
        return std::int32_t(count);
    }
    const qint64 n = it->second->write(static_cast<const char*>(data), qint64(count));
    // Flushing makes the bytes visible at once to FileSizeByName and to other readers that open
    // the file by path.
    it->second->flush();
    return std::int32_t(n);
}

std::int32_t UpdaterTestInterfaz::FileSize(std::int32_t handle)
{
    auto it = files.find(handle);
    if (it == files.end() || fileSizeFails)
        return -1;
    // Only files limited by fileCap get here with a count above 0; the lookup adds a zero entry
    // for other handles, which CloseFile removes.
    if (heldBack[handle] > 0)
        return 0;
    return std::int32_t(it->second->size());
}

std::int32_t UpdaterTestInterfaz::FileSizeByName(const char* path)
{
    QFileInfo info(fromUtf8(path));
    return info.isFile() ? std::int32_t(info.size()) : -1;
}

// The origin is ignored: offsets count from the start of the file. Success answers 1, not the new
// position.
std::int32_t UpdaterTestInterfaz::SeekFile(std::int32_t handle, std::uint32_t offset, std::uint32_t)
{
    auto it = files.find(handle);
    if (it == files.end())
        return -1;
    return it->second->seek(qint64(offset)) ? 1 : -1;
}

bool UpdaterTestInterfaz::MakeDir(const char* path)
{
    record("MakeDir", {0, 0, 0}, path);
    // mkpath also creates missing parents and succeeds when the folder is already there.
    return !makeDirFails && QDir().mkpath(fromUtf8(path));
}

bool UpdaterTestInterfaz::RemoveDir(const char* path)
{
    record("RemoveDir", {0, 0, 0}, path);
    return QDir(fromUtf8(path)).removeRecursively();
}

bool UpdaterTestInterfaz::DirExists(const char* path)
{
    return QFileInfo(fromUtf8(path)).isDir();
}

bool UpdaterTestInterfaz::DeleteFile(const char* path)
{
    record("DeleteFile", {0, 0, 0}, path);
    if (endsWith(path, undeletable))
        return false;
    return QFile::remove(fromUtf8(path));
}

bool UpdaterTestInterfaz::RenameFile(const char* oldPath, const char* newPath)
{
    record("RenameFile", {0, 0, 0}, newPath);
    if (renameFails)
        return false;
    // QFile::rename does not overwrite, so an existing target has to go first. The recorded path
    // is the new name.
    QFile::remove(fromUtf8(newPath));
    return QFile::rename(fromUtf8(oldPath), fromUtf8(newPath));
}

// Holds for folders too, unlike FileSizeByName, which answers -1 for them.
bool UpdaterTestInterfaz::FileExists(const char* path)
{
    return QFileInfo::exists(fromUtf8(path));
}

bool UpdaterTestInterfaz::ListFiles(const char* folder, std::vector<std::string>& names)
{
    const QDir dir(fromUtf8(folder));
    if (!dir.exists())
        return false;
    // Names are appended in name order without clearing the caller's list; subfolders and hidden
    // files are left out.
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return true;
}

// ---- transport ----

bool UpdaterTestInterfaz::ConnectUpdate()
{
    // Counts attempts, including those that fail for want of a transport. Uploads come through
    // here as well, so connects and disconnects cover both kinds of connection.
    ++connects;
    return transport && transport->connect();
}

void UpdaterTestInterfaz::DisconnectUpdate()
{
    ++disconnects;
    if (transport)
        transport->disconnect();
}

bool UpdaterTestInterfaz::ConnectUpload()
{
    return ConnectUpdate();
}

void UpdaterTestInterfaz::DisconnectUpload()
{
    DisconnectUpdate();
}

bool UpdaterTestInterfaz::SendFrame(const std::uint8_t* frame, std::uint16_t length)
{
    ++frames;
    return transport && transport->send(frame, length);
}

std::int32_t UpdaterTestInterfaz::ReceiveData(std::uint8_t* buffer, std::uint32_t room)
{
    // Without a transport a read is an error (-1), not an empty read, although DataPending answers
    // false.
    return transport ? transport->receive(buffer, room) : -1;
}

void UpdaterTestInterfaz::DiscardInput()
{
    if (transport)
        transport->discard();
}

bool UpdaterTestInterfaz::DataPending()
{
    return transport && transport->pending();
}

// ---- log and clock ----

void UpdaterTestInterfaz::LogText(const char* text, std::uint8_t)
{
    log.push_back(text);
}

// Only the text is kept; the bytes are dropped, so logHas cannot search them.
void UpdaterTestInterfaz::LogData(const std::uint8_t*, std::uint16_t, const char* text, std::uint8_t)
{
    log.push_back(text);
}

std::uint32_t UpdaterTestInterfaz::ElapsedMs()
{
    return now();
}

std::uint32_t UpdaterTestInterfaz::ElapsedSeconds()
{
    return now() / 1000;
}

void UpdaterTestInterfaz::ServerTime(std::uint32_t TimeStamp)
{
    serverTimes.push_back(TimeStamp);
}

// ---- the application's decisions ----

bool UpdaterTestInterfaz::GetUpdateVersionList(std::vector<IdUpdate>& list)
{
    list = modules;
    return true;
}

bool UpdaterTestInterfaz::RegisterApply(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version)
{
    record("RegisterApply", {IdDisp, IdTipoUpd, Version});
    // With registerAnswers holding one false, the first call is refused and later ones are
    // accepted.
    if (registerAnswers.empty())
        return true;
    const bool answer = registerAnswers.front();
    registerAnswers.pop_front();
    return answer;
}

void UpdaterTestInterfaz::FilterUpdateList(std::vector<UpdateDescriptor>& list)
{
    // Copied before the filter runs, so the test sees the list as it was handed in, even if the
    // filter removes entries.
    lastServerList = list;
    if (filter)
        filter(list);
}

bool UpdaterTestInterfaz::GetUploadDirs(std::vector<UploadDir>& dirs)
{
    dirs = uploadDirs;
    return true;
}

bool UpdaterTestInterfaz::AcceptUploadFile(const char* path, std::uint8_t, std::uint16_t)
{
    return !acceptUpload || acceptUpload(path);
}

bool UpdaterTestInterfaz::VerifyIntegrity(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                          std::uint32_t Version, std::uint32_t* code)
{
    record("VerifyIntegrity", {IdDisp, IdTipoUpd, Version}, path);
    *code = 0;
    // The code was set to 0 first, so a verify callback that leaves it alone reports 0.
    return !verify || verify({IdDisp, IdTipoUpd, Version}, code);
}

void UpdaterTestInterfaz::ApplyUpdate(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                      std::uint32_t Version)
{
    const Key key{IdDisp, IdTipoUpd, Version};
    record("ApplyUpdate", key, path);
    auto it = applyCodes.find(key);
    // The result is reported before ApplyUpdate returns, so the core must cope with ApplyResult
    // inside its own call. A key without an entry in applyCodes reports nothing here, leaving the
    // test to report later or not at all.
    if (it != applyCodes.end()) {
        if (core)
            core->ApplyResult(IdDisp, IdTipoUpd, Version, it->second);
        else if (updater)
            updater->ApplyResult(IdDisp, IdTipoUpd, Version, it->second);
    }
    if (onApply)
        onApply(key);
}

bool UpdaterTestInterfaz::NeedExternalApply(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                            std::uint32_t Version)
{
    const Key key{IdDisp, IdTipoUpd, Version};
    record("NeedExternalApply", key, path);
    return external.count(key) != 0;
}

void UpdaterTestInterfaz::UploadReady(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoFile)
{
    // An upload has no version, so the key carries 0 there and the file type in the IdTipoUpd
    // field.
    record("UploadReady", {IdDisp, IdTipoFile, 0}, path);
}

} // namespace coretest
