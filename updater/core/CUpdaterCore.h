#pragma once

#include "updater/core/IdUpdate.h"
#include "updater/core/UpdateDescriptor.h"
#include "updater/core/UpdateMarks.h"
#include "updater/core/UpdaterCoreConfig.h"
#include "updater/core/UpdaterStatus.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CLogStream;
class CmdUpdater;
class CUpdaterInterfaz;

// The text "0x%08X" of a value, as versions are written in the core's messages.
std::string HexToString(std::uint32_t value);
// "0x" and the first four bytes of a signature field from the fourth down to the first: the same text
// as HexToString of the 32-bit signature.
std::string FirmaToString(const std::uint8_t (&firma)[LEN_FIRMA_FIELD]);

// One file of an UPLOAD cycle, or the result file of an applied update while it is sent.
struct UploadFile
{
    std::string Folder;
    std::string Name;
    std::uint8_t IdDisp = 0;
    std::uint16_t IdTipoFile = 0;
    std::uint16_t Formato = 0;
    std::uint32_t LenFile = 0;
    std::uint8_t Firma[LEN_FIRMA_FIELD] = {};
};

// The update library proper: asks the update server for new versions of the installed modules,
// downloads them a fragment at a time, checks, verifies and applies them, reports the results and
// offers the application's upload folders. One plain object owned by CUpdater; no thread, no lock:
// everything runs on the thread that calls Task, about every 10 ms, and each call does one short step
// so that the network is never waited on. Everything outside (files, marks, transport, clock, log, the
// application's decisions) is reached through the interface, which the core does not own.
//
// What must survive a restart lives in the marks and the files; the lists here are rebuilt by each
// cycle.
//
// Files: CUpdaterCore.cpp holds the construction, the owner's calls other than Task, the marks, the
// apply record, the files and folders and the log lines; CUpdaterCoreSteps.cpp the step machine (Task,
// start-up, the idle step and its passes, the two results cycles and the UPDATE cycle);
// CUpdaterCoreUpload.cpp the UPLOAD cycle and the sending of one file in fragments.
class CUpdaterCore
{
public:
    // The identities are checked (a zero becomes all ones of its width) and the configuration logged.
    CUpdaterCore(const UpdaterCoreConfig& config, CUpdaterInterfaz* interfaz);
    // Closes the download or upload file and the transport it still holds open through the interface.
    ~CUpdaterCore();
    CUpdaterCore(const CUpdaterCore&) = delete;
    CUpdaterCore& operator=(const CUpdaterCore&) = delete;

    // One step of the step machine; nothing without an interface.
    void Task();
    void GetStatus(UpdaterStatus& out) const;
    // Bit 0 requests an UPDATE cycle, bit 1 an UPLOAD cycle, served at the next pass.
    void StartCiclo(std::int32_t flags);
    // Cancels the running UPDATE or UPLOAD cycle before its next command; no effect while idle.
    void StopCiclo();

    // The result of applying an update, stored as its APPLY3 mark: ApplyCode 0 for code 0, else
    // 32 + code. The application calls it from inside ApplyUpdate or between two steps.
    void ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code);
    // The same with a result file to upload, named by its path.
    void ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                     std::uint16_t Formato, const char* resultFile);
    // The same with result data, first written to the results folder under the update's name.
    void ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                     std::uint16_t Formato, std::uint32_t length, const std::uint8_t* data);

    // Stores the apply record as the key's APPLY3 mark; false when the store was refused.
    bool SetApplyMark(const IdUpdate& key);
    // Checks the downloaded file's signature, moves it into the update's own folder, has the application
    // check it and stores the outcome as the key's VERIFY2 mark. Formato is not used. False when that
    // mark could not be stored.
    bool Verify(const IdUpdate& key, std::uint16_t Formato, const std::uint8_t (&Firma)[LEN_FIRMA_FIELD]);
    // True when the application applies the update itself (EXTAPPLY stored unless its store was refused,
    // applyStored()); false when ApplyUpdate was called, after which an APPLY3 mark exists unless its
    // store was refused (applyStored()).
    bool Apply(const IdUpdate& key);
    bool applyStored() const { return lastApplyStored; }
    // The running result of the current UPDATE cycle, which becomes UpdateResult when the cycle ends.
    std::int32_t WorkingUpdateResult() const { return workingUpdateResult; }
    // Removes the update's folders under DirUpdates, the older name form and the current one.
    void RemoveUpdateDir(const IdUpdate& key);
    // Upload kinds the server refused in this UPLOAD cycle; a pair is kept once.
    void AddRefusedUpload(std::uint16_t IdTipoFile, std::uint8_t IdDisp);

    // Offered for the application; no flow of the core calls them.
    bool GetFirmaOfFile(const char* path, std::uint8_t (&firma)[LEN_FIRMA_FIELD]);
    bool GetModuleVersion(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t* Version) const;
    bool IsUploadAccepted(std::uint16_t IdTipoFile, std::uint8_t IdDisp) const;

    // Bounds of the core's own: CHECKUPDATE requests per UPDATE cycle, and GETUPDATE answers without
    // data in a row before the item is given up.
    static constexpr std::uint32_t MAX_CHECKUPDATE_REQUESTS = 256;
    static constexpr std::uint32_t MAX_EMPTY_FRAGMENTS = 3;
    // Refusals of RegisterApply after applying before the result is reported as not registered.
    static constexpr std::uint32_t MAX_REGISTER_REFUSALS = 3;
    static constexpr std::uint16_t DEFAULT_FRAG_MAX_SIZE = 1024;
    // The longest pause between two passes, in milliseconds.
    static constexpr std::uint32_t PASS_PERIOD_MS = 60000;

private:
    // Where a file transfer goes on: a step, or one of the two exits.
    enum Exit : std::int32_t
    {
        EXIT_GO_ON_TO_UPLOAD = -1,
        EXIT_END_PASS = -2,
    };
    struct AfterUpload
    {
        std::int32_t communicationFailure = EXIT_END_PASS;
        std::int32_t otherFailure = EXIT_END_PASS;
        std::int32_t success = EXIT_END_PASS;
        bool deleteMarksOnSuccess = false; // the marks of resultKey go once the result file is taken
    };

    // Steps.
    void stepStartUp();
    void convertOlderMarks();
    void resumeInterrupted();
    void stepIdle();
    void stepResultsList();
    void stepResultsNext();
    void stepResultsReport();
    void stepPendingList();
    void stepPendingNext();
    void stepPendingReport();
    void stepUpdateStart();
    void stepUpdateBatch();
    void stepUpdateQuery();
    void stepUpdateFilter();
    void stepUpdateNext();
    void stepUpdatePrepare();
    void stepUpdateDownload();
    void stepUpdateVerify();
    void stepUpdateApply();
    void stepUpdateReport();
    void stepUpdateDeleteMarks();
    void stepUploadStart();
    void stepUploadList();
    void stepUploadNext();
    void stepUploadAsk();
    void stepTransferStart();
    void stepTransferSend();
    void stepTransferClose();
    void stepTransferFailed();

    // Exits and transitions.
    void goOnToUpload();
    void endThePass();
    void continueAt(std::int32_t target);
    void commandStep(std::int32_t next);
    static std::int32_t mapCommandResult(std::int8_t result, std::uint16_t serverCode);
    void itemFailed(std::int32_t result);
    void clearItemStatus();
    void endUpdateCycle(std::int32_t result);
    // A cancel seen in an UPDATE cycle, or in an UPLOAD cycle or a file transfer, ends the pass.
    void cancelUpdateCycle();
    void cancelUploadCycle();
    // The UPLOAD cycle ends with its result, logged; the machine goes on at exit.
    void endUploadCycle(std::int32_t result, std::int32_t exit = EXIT_END_PASS);
    void startResultUpload(const IdUpdate& key, std::uint32_t fileDescriptor, std::uint32_t offset,
                           const AfterUpload& after);
    bool connectUpdate(std::int32_t& cycleResult);
    void closeUpdateTransport();
    void closeUploadTransport();
    void afterPendingResults();
    std::int8_t sendUpdateResult(const IdUpdate& key, ApplyCode code, std::uint32_t& descriptor, std::uint32_t& offset,
                                 std::uint16_t& serverCode);
    void logResultReported(const IdUpdate& key, ApplyCode code, std::uint32_t descriptor, std::uint32_t offset);
    void failTransfer(std::int32_t result);
    void transferFailed();

    // Marks.
    bool readMark(MarkId kind, const IdUpdate& key, void* data, std::uint32_t size);
    // Whether the key has a mark of the kind with the data size of its record (APPLY2 has two).
    bool hasMark(MarkId kind, const IdUpdate& key);
    bool storeMark(MarkId kind, const IdUpdate& key, const void* data, std::uint32_t size);
    bool readApplyRecord(const IdUpdate& key);
    // The name of a result file in an apply record: up to its NUL or the field's end.
    static std::string recordedFileName(const MarkApply3& record);
    bool storeApplyRecord(const IdUpdate& key);
    void setApplyRecord(ApplyCode code);
    bool downloadStillThere(const IdUpdate& key, const MarkDwld2& record, bool verified);
    // Logs why (the line so far), drops the key's download marks and the file they spoke of, so that the
    // update is fetched again.
    void dropDownloadMarks(const IdUpdate& key, CLogStream& why, bool verified);
    // Deletes a download that is not to be continued; one that stays is started again from its first byte.
    void deleteDownload(const IdUpdate& key);
    bool takeRestart(const IdUpdate& key);
    void markStoreRefused(MarkId kind, const IdUpdate& key);

    // Files and folders.
    std::string downloadPath(const IdUpdate& key) const;
    std::string updateFolder(const IdUpdate& key) const;
    std::string updatePath(const IdUpdate& key) const;
    void closeDownload();
    void closeUploadFile();
    bool readFragment(const std::string& path);
    // Writes all length bytes to the open file; false when a write takes nothing or fails.
    bool writeAll(std::int32_t handle, const std::uint8_t* data, std::uint32_t length);
    std::string uploadPath() const;

    // Log lines.
    void log(const CLogStream& line, std::uint8_t level = 0);
    static CLogStream line();
    static CLogStream errorLine();
    static void appendKey(CLogStream& out, const IdUpdate& key);
    static void appendEntry(CLogStream& out, const UpdateDescriptor& entry);
    void logKeyLine(const char* text, const IdUpdate& key, std::uint8_t level = 0);

    std::unique_ptr<CmdUpdater> cmd;
    UpdaterCoreConfig config;
    std::uint32_t lastUpdateStart = 0;
    std::uint32_t lastUploadStart = 0;
    CUpdaterInterfaz* interfaz;
    std::int32_t step = 1;
    bool cancel = false;
    bool updateRequested = false;
    bool uploadRequested = false;
    std::uint32_t passStart = 0;
    bool updateOpen = false;
    bool uploadOpen = false;
    std::int32_t workingUpdateResult = CYCLE_DONE;
    std::int32_t workingUploadResult = CYCLE_DONE;
    UpdaterStatus status;
    MarkApply3 applyRecord = {};
    ApplyCode reportCode = 0; // what SENDRESULTSAPPLIED or UPDATE reports for the current key
    std::uint32_t registerRefusals = 0;
    bool connectRefused = false; // the last pass could not connect: the next one waits for the pass period
    bool lastApplyStored = false;

    std::vector<IdUpdate> modules;
    std::vector<UpdateDescriptor> filtered;
    std::vector<UpdateDescriptor> serverList;
    std::vector<UploadFile> uploadList;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> refusedKinds;
    std::int32_t downloadFile = -1;
    std::uint32_t downloadBytes = 0;   // what the open download file holds: its size at open and every write
    std::vector<IdUpdate> restartKeys; // downloads that could not be deleted: written again from offset 0
    std::vector<std::uint8_t> fragment;
    std::vector<IdUpdate> resultKeys;
    std::size_t resultCursor = 0;
    std::vector<IdUpdate> pendingKeys;
    std::size_t pendingCursor = 0;
    std::vector<IdUpdate> batch;
    std::vector<UpdateDescriptor> answer;
    std::uint32_t timeStamp = 0;
    std::size_t moduleCursor = 0;
    std::size_t itemCursor = 0;
    std::size_t uploadCursor = 0;
    UpdateDescriptor item;
    IdUpdate itemKey;
    IdUpdate resultKey;          // the key of SENDRESULTSAPPLIED or SENDRESULTSPENDING being reported
    std::uint32_t lenBefore = 0; // LenFile of the cycle's items before the current one
    UploadFile currentUpload;
    std::int32_t uploadFileHandle = -1;
    std::uint32_t FileDescriptor = 0;
    std::uint32_t Offset = 0;
    std::uint32_t fragmentLength = 0;
    AfterUpload afterUpload;
    std::uint8_t FragmentoFlags = 0;
    std::uint32_t checkUpdateRequests = 0;
    std::uint32_t emptyFragments = 0;
};
