#pragma once

#include "engine/UpdateApplyServices.h"
#include "updater/app/MemoryMark.h"
#include "updater/core/CUpdaterInterfaz.h"
#include "updater/support/CUdpServerCom.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <vector>

class CUpdater;
class CUpdaterImplementation;
class UpdaterRelayServices;

// The application's side of the update library: everything the update core reaches outside itself.
// Update files go to disk through the update file table, except a downloaded reader firmware image,
// which stays in memory as file number 1 until the transaction engine flashes it; marks live in the
// marks table of marks.db, which foundation/Sqlite.cpp writes: CUpdaterInterfazMarks.cpp makes each mark
// operation one call of it and turns the table's keys into update keys (MarkKeys.h); the transport is the
// update-server transport; a verified firmware is flashed by the engine and a verified installer handed to
// the installer manager, which has the main window offer it.
//
// One object, held by the updater thread object and handed to every update core it builds; it outlives
// every rebuild (the in-memory firmware, the reader values, the transport). Built on the GUI thread
// before the updater thread starts; every operation then runs on the updater thread, except
// isAppUpdatePending, which any thread may read.
class CUpdaterInterfazImplementation : public CUpdaterInterfaz
{
public:
    static constexpr qint32 FILENUM_READER_FIRMWARE = 1;

    // The engine flashes firmware and announces installers; the relay posts update messages when the
    // update server is a web service. Either may be null (nothing is flashed; nothing is relayed).
    CUpdaterInterfazImplementation(UpdateApplyServices* engine, UpdaterRelayServices* mainMenu,
                                   CUpdaterImplementation* owner);
    ~CUpdaterInterfazImplementation() override;
    CUpdaterInterfazImplementation(const CUpdaterInterfazImplementation&) = delete;
    CUpdaterInterfazImplementation& operator=(const CUpdaterInterfazImplementation&) = delete;

    // The connected reader, at each build of the core: its firmware version (0 none) and the two bytes
    // of its hardware version, from which its device code for the update server comes.
    void setReader(quint32 firmwareVersion, quint8 readerHwMinor, quint8 readerHwMajor);
    // The facade of the core that runs now; apply results are reported to it.
    void setUpdater(CUpdater* updater);
    // The update-server transport.
    CUdpServerCom& transport() { return serverCom; }
    // The updater thread reads the uptime clock once at the start of each step of the core;
    // ElapsedMs and ElapsedSeconds answer that reading until endStep. Outside a step they read the
    // clock at each call.
    void beginStep();
    void endStep();
    // The server's last update list offered the application installer.
    bool isAppUpdatePending() const;
    // Whether the path's last element names a reader firmware update (device 3 or 4, type 1); nameOk
    // tells whether it is the name of an update file at all. Writes one line either way.
    bool isReaderFirmwareName(const QString& path, bool& nameOk);

    // The in-memory mark store.
    void memoryMarkStore(MarkId kind, const IdUpdate& key, const void* data, quint32 length);
    bool memoryMarkFetch(MarkId kind, quint8 idDisp, quint16 idTipoUpd, quint32* version, void* buffer, quint32 length);
    bool memoryMarkList(MarkId kind, std::vector<IdUpdate>& list);

    // The update library's interface, in its order.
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

    // Flash attempts per firmware update.
    static constexpr int kFlashAttempts = 5;
    // Whole writes of one firmware version onto one reader that reports no valid application after them.
    static constexpr int kWritesPerReader = 3;
    // The code a firmware apply is reported with when the reader, once written, does not run it: it
    // reports another version, or the same firmware is offered for it again (the core stores it above
    // its own codes).
    static constexpr quint32 kFirmwareNotTaken = 1;

private:
    // The in-memory firmware file belongs to the name (last path element) it was created under. A
    // reader firmware path of another name reads as a file that does not exist.
    static QString firmwareFileName(const QString& path);
    bool holdsFirmware(const QString& path) const;
    bool openedFileIsHeld() const;
    // Flashes the in-memory image of the file the core applies onto the reader the core was built for,
    // up to kFlashAttempts times, and reports the outcome to the core.
    void flashReaderFirmware(const char* path, std::uint8_t IdDisp, std::uint32_t Version);
    // Milliseconds of the uptime clock: the step's reading, or the clock's now outside a step.
    qint64 clockMs() const;

    CUdpServerCom serverCom;
    qint64 stepClockMs = 0;
    bool inStep = false;
    std::vector<MemoryMark> memoryMarks;
    QByteArray readerFirmware;
    qint32 readerFirmwarePos = 0;
    QString readerFirmwareName;   // the name readerFirmware belongs to; empty: none
    QString readerFirmwareOpened; // the name file 1 was opened under last
    quint32 readerFirmwareVersion = 0;
    quint8 readerDisp = 0;
    UpdateApplyServices* engine;
    CUpdaterImplementation* owner;
    CUpdater* facade = nullptr;
    // Firmware written whole onto a reader, by terminal id, device (the reader's hardware generation) and
    // version, and by the reader's departures from the bus when it was written: a reader unplugged and
    // plugged in again since is another reader. Not written onto that reader again while the program
    // runs, unless the reader reports no valid application (its boot loader alone), and then up to
    // kWritesPerReader writes in all. `notTaken`: once written, the reader reported another version.
    struct FirmwareWritten
    {
        quint32 idTerminal;
        quint8 idDisp;
        quint32 version;
        quint32 departures;
        int writes;
        bool notTaken;
    };
    // Records one more whole write of the version onto the reader as it is now.
    void recordWritten(quint32 idTerminal, quint8 idDisp, quint32 version, bool notTaken);
    std::vector<FirmwareWritten> firmwareWritten;
    // Firmware found meant for another reader than the one connected at its flash: not tried on that
    // reader again while the program runs.
    struct FirmwareMismatch
    {
        quint32 idTerminal;
        quint8 idDisp;
        quint32 version;
        FirmwareTarget connected;
    };
    std::vector<FirmwareMismatch> firmwareMismatched;
    std::atomic<bool> appUpdatePending{false};
};
