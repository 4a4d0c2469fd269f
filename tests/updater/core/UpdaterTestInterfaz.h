#pragma once

// The application's side of the update library as the core's tests need it: real files and folders
// under the test's HOME, marks in the marks database through the foundation's database helper (so a
// second process finds them), a clock the test steps or speeds up, scripted answers of the
// application's decisions, upload folders on demand, switches that make single operations fail, and a
// replaceable transport to the update server. Every call is recorded.

#include "updater/core/CUpdaterInterfaz.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class CUpdater;
class CUpdaterCore;
class QFile;

namespace coretest
{

// What the interface's transport operations reach.
class TestTransport
{
public:
    virtual ~TestTransport() = default;
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    virtual bool send(const std::uint8_t* frame, std::uint16_t length) = 0;
    virtual std::int32_t receive(std::uint8_t* buffer, std::uint32_t room) = 0;
    virtual void discard() = 0;
    virtual bool pending() = 0;
};

struct Key
{
    std::uint8_t IdDisp;
    std::uint16_t IdTipoUpd;
    std::uint32_t Version;
    bool operator==(const Key& o) const
    {
        return IdDisp == o.IdDisp && IdTipoUpd == o.IdTipoUpd && Version == o.Version;
    }
    bool operator<(const Key& o) const
    {
        return std::tie(IdDisp, IdTipoUpd, Version) < std::tie(o.IdDisp, o.IdTipoUpd, o.Version);
    }
};

// Every kind of mark, in the order the tests write a key's marks.
struct MarkKind
{
    MarkId kind;
    const char* name;
};
constexpr MarkKind AllMarkKinds[] = {{MarkId::APPLYSTART, "APPLYSTART"}, {MarkId::APPLY, "APPLY"},
                                     {MarkId::APPLY2, "APPLY2"},         {MarkId::EXTAPPLY, "EXTAPPLY"},
                                     {MarkId::DWLD2, "DWLD2"},           {MarkId::VERIFY2, "VERIFY2"},
                                     {MarkId::APPLY3, "APPLY3"}};

class UpdaterTestInterfaz : public CUpdaterInterfaz
{
public:
    // The folders below the data folder of the test's HOME, without a trailing separator.
    static QString dataFolder();
    static std::string downloadDir();
    static std::string updatesDir();
    static std::string resultsDir();

    UpdaterTestInterfaz();
    ~UpdaterTestInterfaz() override;

    // ---- what the test sets ----
    std::vector<IdUpdate> modules;                               // GetUpdateVersionList
    std::function<void(std::vector<UpdateDescriptor>&)> filter;  // FilterUpdateList, after recording
    std::deque<bool> registerAnswers;                            // RegisterApply; true once used up
    std::function<bool(const Key&, std::uint32_t* code)> verify; // VerifyIntegrity; default true, code 0
    std::set<Key> external;                                      // NeedExternalApply answers true for these
    // ApplyUpdate reports this code through updater (re-entrantly); none when not set.
    std::map<Key, std::uint32_t> applyCodes;
    CUpdater* updater = nullptr;
    CUpdaterCore* core = nullptr;            // used instead of updater when set
    std::function<void(const Key&)> onApply; // runs inside ApplyUpdate, after the report
    std::vector<UploadDir> uploadDirs;
    std::function<bool(const std::string& path)> acceptUpload; // default true

    // Failure switches.
    std::set<MarkId> refusedMarks; // SetMark of these kinds fails and stores nothing
    bool makeDirFails = false;
    bool renameFails = false;
    std::string unreadable;          // reads of files whose path ends so fail
    std::string unopenable;          // opens of files whose path ends so fail
    bool fileSizeFails = false;      // FileSize of an open file answers -1
    bool writeWritesNothing = false; // WriteFile answers 0
    // A disk with room for this many bytes in a file (none when negative), seen through a buffered file
    // that does not tell: the bytes past it are reported as written but never reach the file, and the
    // file's size then reads 0.
    std::int64_t fileCap = -1;
    std::string undeletable;                                            // DeleteFile of files whose path ends so fails
    std::function<void(const std::string& path, bool readOnly)> onOpen; // runs before each open

    // The transport; none: connecting fails.
    std::unique_ptr<TestTransport> transport;

    // ---- the clock: manual steps plus real time times the speed ----
    void advance(std::uint32_t ms) { manualMs += ms; }
    void setSpeed(double factor);
    std::uint32_t now();

    // ---- what the test reads back ----
    struct Call
    {
        std::string name;
        Key key;
        std::string path;
        std::vector<std::uint8_t> data; // the data of a SetMark
    };
    std::vector<Call> calls;
    std::vector<std::string> log;
    std::vector<std::uint32_t> serverTimes;
    std::vector<UpdateDescriptor> lastServerList;
    int connects = 0;
    int disconnects = 0;
    int frames = 0; // SendFrame calls

    int count(const std::string& name) const;
    // The SetMark calls of a kind, oldest first.
    std::vector<Call> marksSet(MarkId kind) const;
    bool logHas(const std::string& text) const;
    int openFiles() const { return int(files.size()); }

    // Marks, as the core would find them.
    static bool readMarkData(MarkId kind, const Key& key, void* data, std::uint32_t size);
    static bool storeMarkData(MarkId kind, const Key& key, const void* data, std::uint32_t size);
    static std::vector<Key> keysWith(MarkId kind);
    static void clearMarks();

    // ---- the interface ----
    bool GetUpdateVersionList(std::vector<IdUpdate>& list) override;
    bool RegisterApply(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) override;
    void FilterUpdateList(std::vector<UpdateDescriptor>& list) override;
    bool GetUploadDirs(std::vector<UploadDir>& dirs) override;
    bool AcceptUploadFile(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoFile) override;
    bool SetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, const void* data,
                 std::uint32_t length) override;
    bool GetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t* Version, void* data,
                 std::uint32_t* length) override;
    bool ListMarks(MarkId kind, std::vector<IdUpdate>& list) override;
    void DeleteMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) override;
    void DeleteMarks(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) override;
    std::int32_t OpenFile(const char* path, bool readOnly, bool create, bool truncate, bool append) override;
    std::int32_t CloseFile(std::int32_t handle) override;
    std::int32_t ReadFile(std::int32_t handle, void* buffer, std::uint32_t count) override;
    std::int32_t WriteFile(std::int32_t handle, const void* data, std::uint32_t count) override;
    std::int32_t FileSize(std::int32_t handle) override;
    std::int32_t FileSizeByName(const char* path) override;
    std::int32_t SeekFile(std::int32_t handle, std::uint32_t offset, std::uint32_t origin) override;
    bool MakeDir(const char* path) override;
    bool RemoveDir(const char* path) override;
    bool DirExists(const char* path) override;
    bool DeleteFile(const char* path) override;
    bool RenameFile(const char* oldPath, const char* newPath) override;
    bool FileExists(const char* path) override;
    bool ListFiles(const char* folder, std::vector<std::string>& names) override;
    bool ConnectUpdate() override;
    void DisconnectUpdate() override;
    bool ConnectUpload() override;
    void DisconnectUpload() override;
    bool SendFrame(const std::uint8_t* frame, std::uint16_t length) override;
    std::int32_t ReceiveData(std::uint8_t* buffer, std::uint32_t room) override;
    void DiscardInput() override;
    bool DataPending() override;
    void LogText(const char* text, std::uint8_t level) override;
    void LogData(const std::uint8_t* data, std::uint16_t length, const char* text, std::uint8_t level) override;
    std::uint32_t ElapsedMs() override;
    std::uint32_t ElapsedSeconds() override;
    void ServerTime(std::uint32_t TimeStamp) override;
    bool VerifyIntegrity(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version,
                         std::uint32_t* code) override;
    void ApplyUpdate(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) override;
    bool NeedExternalApply(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                           std::uint32_t Version) override;
    void UploadReady(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoFile) override;

private:
    void record(const char* name, const Key& key, const char* path = "");
    static bool endsWith(const std::string& text, const std::string& tail);

    std::map<std::int32_t, std::unique_ptr<QFile>> files;
    std::map<std::int32_t, std::int64_t> heldBack; // bytes of a file that did not fit under fileCap
    std::int32_t nextHandle = 2;
    std::uint32_t baseMs = 1000; // a pass start of 0 means "no pass yet" to the core
    std::uint32_t manualMs = 0;
    double speed = 0;
    double scaledMs = 0; // real time already scaled, up to the last change of speed
    QElapsedTimer real;
};

// The bytes of a record as a mark holds them.
template <typename T>
std::vector<std::uint8_t> bytesOf(const T& record)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return std::vector<std::uint8_t>(p, p + sizeof record);
}

} // namespace coretest
