// The UPLOAD cycle of the update core and the sending of one file in fragments, which also carries the
// result file of an applied update after its UPDATERESULT.

#include "updater/core/CUpdaterCore.h"

#include "updater/core/CLogStream.h"
#include "updater/core/CUpdaterInterfaz.h"
#include "updater/core/CmdUpdater.h"
#include "updater/core/UpdaterCrc32.h"

#include <algorithm>
#include <cstring>

namespace
{

// The result file of an apply record: a path as recorded, or a bare name in the results folder.
void splitResultFile(const std::string& recorded, const std::string& resultsFolder, UploadFile& file)
{
    // The split is at the last slash, and uploadPath joins the two parts again with "/":
    // "out/7/r.txt" gives "out/7" and "r.txt". A file directly under the root gets an empty Folder
    // and still rejoins to "/r.txt".
    const std::size_t slash = recorded.rfind('/');
    if (slash == std::string::npos) {
        file.Folder = resultsFolder;
        file.Name = recorded;
    } else {
        file.Folder = recorded.substr(0, slash);
        file.Name = recorded.substr(slash + 1);
    }
}

} // namespace

// ---- steps 22 to 25: UPLOAD ----

void CUpdaterCore::endUploadCycle(std::int32_t result, std::int32_t exit)
{
    // UploadResult is stored before continueAt, so the cycle's outcome is in the status when
    // control moves on. A lost server during a transfer brings its own exit from afterUpload.
    status.UploadResult = result;
    log(line() << "Termino ciclo de UPLOAD. UploadResult: " << int(result));
    continueAt(exit);
}

// Ends the whole pass instead of continuing at an exit. It does not touch the file being sent, so
// a caller with an open file closes it first, and every caller returns right after.
void CUpdaterCore::cancelUploadCycle()
{
    status.UploadResult = CYCLE_CANCELLED;
    log(line() << "Termino ciclo de UPLOAD. Cancelado por usuario. UploadResult: " << int(CYCLE_CANCELLED));
    endThePass();
}

// Prepares a cycle: the update transport is closed before anything of the upload begins, and the
// item counters are cleared because the listing step adds to them.
void CUpdaterCore::stepUploadStart()
{
    closeUpdateTransport();
    log(line() << "Inicia ciclo de UPLOAD");
    clearItemStatus();
    uploadRequested = false;
    status.TipoCiclo = STATUS_UPLOADING;
    // Starts as success and is overwritten by failures only. A file that goes well later does not
    // reset it, so one failed file still shows in the result when the list is exhausted.
    workingUploadResult = CYCLE_DONE;
    lastUploadStart = interfaz->ElapsedSeconds();
    step = 23;
}

// Builds the whole list in one call, checking for cancellation before each name, and connects only
// afterwards. Kinds refused in an earlier cycle get a new chance because refusedKinds is emptied
// here.
void CUpdaterCore::stepUploadList()
{
    refusedKinds.clear();
    uploadList.clear();
    std::vector<UploadDir> dirs;
    interfaz->GetUploadDirs(dirs);
    std::uint32_t number = 0;
    for (const UploadDir& dir : dirs) {
        std::vector<std::string> names;
        interfaz->ListFiles(dir.Path.c_str(), names);
        if (names.empty())
            log(line() << "Directorio: " << dir.Path.c_str() << " sin files a subir", 5);
        for (const std::string& name : names) {
            if (cancel) {
                cancelUploadCycle();
                return;
            }
            const std::string path = dir.Path + "/" + name;
            if (interfaz->AcceptUploadFile(path.c_str(), dir.IdDisp, dir.IdTipoFile)) {
                UploadFile file;
                file.Folder = dir.Path;
                file.Name = name;
                file.IdDisp = dir.IdDisp;
                file.IdTipoFile = dir.IdTipoFile;
                file.Formato = dir.Formato;
                // Length and signature are taken now and later announced to the server by
                // stepUploadAsk; the transfer also uses this length to decide when the file is
                // complete.
                file.LenFile = std::uint32_t(interfaz->FileSizeByName(path.c_str()));
                CalculateFirmaOfFile(interfaz, path.c_str(), file.Firma);
                uploadList.push_back(file);
                ++status.CantItems;
                status.LenTotal += file.LenFile;
                log(line() << "Lista de files a subir (" << unsigned(number) << "). FileName: " << path.c_str()
                           << ". IdTipoFile: " << unsigned(file.IdTipoFile) << ". IdDisp: " << unsigned(file.IdDisp)
                           << ". Formato: " << file.Formato << ". LenFile: " << unsigned(file.LenFile)
                           << ". Firma: " << FirmaToString(file.Firma).c_str(),
                    5);
            }
            // Counts every name found, accepted or not, so the logged numbers can have gaps: with
            // three names and the second not accepted, the log shows 0 and 2.
            ++number;
        }
    }
    // With nothing to send the cycle ends as done without opening a connection.
    if (uploadList.empty()) {
        endUploadCycle(workingUploadResult);
        return;
    }
    if (!interfaz->ConnectUpload()) {
        log(errorLine() << "conectando servidor. Fallo ConnectUpload");
        status.UploadResult = CYCLE_NO_CONNECTION;
        endThePass();
        return;
    }
    uploadOpen = true;
    uploadCursor = 0;
    step = 24;
}

// Takes the next file of the list. The cursor moves on here, before the outcome is known, so any
// later step that returns to 24 goes on with the following file and never repeats this one.
void CUpdaterCore::stepUploadNext()
{
    if (uploadCursor >= uploadList.size()) {
        endUploadCycle(workingUploadResult);
        return;
    }
    // The total is rebuilt from the lengths of all earlier files, so one that was refused or broke
    // off counts as passed. With lengths 100, 50 and 30, the third file starts at 150 even if the
    // second sent nothing.
    std::uint32_t before = 0;
    for (std::size_t i = 0; i < uploadCursor; ++i)
        before += uploadList[i].LenFile;
    currentUpload = uploadList[uploadCursor++];
    status.IdDisp = currentUpload.IdDisp;
    status.IdTipoFile = currentUpload.IdTipoFile;
    status.FileName = currentUpload.Name;
    ++status.NroItem;
    status.LenItem = currentUpload.LenFile;
    status.OffsetItem = 0;
    status.ResultItem = CYCLE_RUNNING;
    status.OffsetTotal = before;
    // Kinds refused earlier in this cycle are skipped without asking the server. The step is left
    // as it is, so the next call takes the next file.
    if (!IsUploadAccepted(currentUpload.IdTipoFile, currentUpload.IdDisp)) {
        status.ResultItem = CYCLE_UPLOAD_REFUSED;
        return;
    }
    commandStep(25);
}

// Polled until the command finishes: while it is running the step stays the same, and cancellation
// is looked at before each poll.
void CUpdaterCore::stepUploadAsk()
{
    if (cancel) {
        status.ResultItem = CYCLE_CANCELLED;
        cancelUploadCycle();
        return;
    }
    std::uint32_t descriptor = 0;
    std::uint32_t offset = 0;
    std::uint16_t code = 0;
    const std::int8_t r = cmd->CmdCheckUploadFile(currentUpload.IdDisp, currentUpload.IdTipoFile, currentUpload.Formato,
                                                  currentUpload.LenFile, currentUpload.Firma, currentUpload.Name,
                                                  descriptor, offset, code);
    switch (r) {
    case CmdUpdater::CMD_RUNNING:
        return;
    case CmdUpdater::CMD_DONE:
        afterUpload = AfterUpload();
        // In this cycle a lost server ends the pass, while success and any other failure both go
        // back to 24 for the next file.
        afterUpload.communicationFailure = EXIT_END_PASS;
        afterUpload.otherFailure = 24;
        afterUpload.success = 24;
        log(line() << "CheckUploadFile autorizado. FileName: " << currentUpload.Name.c_str() << ". IdTipoFile: "
                   << unsigned(currentUpload.IdTipoFile) << ". IdDisp: " << unsigned(currentUpload.IdDisp)
                   << ". FileDescriptor: " << unsigned(descriptor) << ". Offset: " << unsigned(offset));
        FileDescriptor = descriptor;
        Offset = offset;
        step = 26;
        return;
    case CmdUpdater::CMD_NO_ANSWER:
        status.ResultItem = CYCLE_NO_CONNECTION;
        workingUploadResult = CYCLE_NO_CONNECTION;
        // Without an answer the remaining files are given up; a bad frame, below, costs only the
        // current file.
        endUploadCycle(CYCLE_NO_CONNECTION);
        return;
    case CmdUpdater::CMD_BAD_FRAME:
        status.ResultItem = CYCLE_BAD_FRAME;
        workingUploadResult = CYCLE_BAD_FRAME;
        step = 24;
        return;
    default:
        // Code 2 bars this type and device for the rest of the cycle, code 1 refuses only this
        // file. Neither changes workingUploadResult, so refusals alone still end the cycle as
        // done; other codes mark it as failed.
        if (code == 2)
            AddRefusedUpload(currentUpload.IdTipoFile, currentUpload.IdDisp);
        if (code == 1 || code == 2) {
            status.ResultItem = CYCLE_UPLOAD_REFUSED;
        } else {
            status.ResultItem = CYCLE_OTHER;
            workingUploadResult = CYCLE_OTHER;
        }
        step = 24;
        return;
    }
}

// ---- steps 26 to 29: sending one file ----

void CUpdaterCore::startResultUpload(const IdUpdate& key, std::uint32_t fileDescriptor, std::uint32_t offset,
                                     const AfterUpload& after)
{
    // Enters the transfer at step 26 without the CheckUploadFile question, since the caller
    // already has a descriptor and an offset. The key is kept for deleting the marks once the
    // server has accepted the file.
    currentUpload = UploadFile();
    splitResultFile(recordedFileName(applyRecord), config.DirResults, currentUpload);
    currentUpload.Formato = applyRecord.Formato;
    currentUpload.LenFile = applyRecord.LenFile;
    afterUpload = after;
    resultKey = key;
    FileDescriptor = fileDescriptor;
    Offset = offset;
    step = 26;
}

std::string CUpdaterCore::uploadPath() const
{
    return currentUpload.Folder + "/" + currentUpload.Name;
}

// May be called when no file is open, because the handle is negative then and is reset to -1 after
// each close. clear alone would keep the buffer's capacity, hence shrink_to_fit.
void CUpdaterCore::closeUploadFile()
{
    fragment.clear();
    fragment.shrink_to_fit();
    if (uploadFileHandle >= 0)
        interfaz->CloseFile(uploadFileHandle);
    uploadFileHandle = -1;
}

// The transfer cannot go on: the file is closed and its buffer released, and step 29 ends it with
// the result.
void CUpdaterCore::failTransfer(std::int32_t result)
{
    closeUploadFile();
    workingUploadResult = result;
    step = 29;
}

// Positions the file at Offset and reads the next fragment. A file that ends before its announced
// length cannot give the fragment either: a SENDFILE without data would never move on.
bool CUpdaterCore::readFragment(const std::string& path)
{
    // Seeks from the start of the file each time, so the data always match Offset, including when
    // a transfer resumes in the middle.
    if (interfaz->SeekFile(uploadFileHandle, Offset, 0) < 0) {
        log(errorLine() << "Fallo lseek. FileName: " << path.c_str());
        return false;
    }
    const std::int32_t n = interfaz->ReadFile(uploadFileHandle, fragment.data(), config.FragMaxSize);
    if (n <= 0) {
        log(errorLine() << "Fallo read. FileName: " << path.c_str());
        return false;
    }
    // The last fragment is usually shorter: 2500 bytes with a FragMaxSize of 1000 go out as 1000,
    // 1000 and 500.
    fragmentLength = std::min<std::uint32_t>(std::uint32_t(n), config.FragMaxSize);
    return true;
}

void CUpdaterCore::stepTransferStart()
{
    log(line() << "Inicia subida de file. FileDescriptor: " << unsigned(FileDescriptor));
    // The server already has everything, or the file is empty (0 >= 0). The file is not opened and
    // only the result is asked for.
    if (Offset >= currentUpload.LenFile) {
        log(line() << "Termino subida de file. FileDescriptor: " << unsigned(FileDescriptor));
        commandStep(28);
        return;
    }
    const std::string path = uploadPath();
    uploadFileHandle = interfaz->OpenFile(path.c_str(), true, false, false, false);
    if (uploadFileHandle < 0) {
        log(errorLine() << "Fallo open file. FileName: " << path.c_str());
        failTransfer(CYCLE_FILE_ERROR);
        return;
    }
    fragment.assign(config.FragMaxSize, 0);
    if (!readFragment(path)) {
        failTransfer(CYCLE_FILE_ERROR);
        return;
    }
    status.OffsetItem = Offset;
    // A resumed transfer counts the bytes the server already holds: with 150 bytes of earlier
    // files and an Offset of 400, the total starts at 550.
    status.OffsetTotal += Offset;
    commandStep(27);
}

// Sends one fragment per command and is polled while it runs. The buffer is passed again on each
// poll, so it is refilled only after the command is done.
void CUpdaterCore::stepTransferSend()
{
    if (cancel) {
        status.ResultItem = CYCLE_CANCELLED;
        // Cancelling bypasses step 29 and failTransfer, so the file has to be closed here.
        closeUploadFile();
        cancelUploadCycle();
        return;
    }
    std::uint16_t code = 0;
    const std::int8_t r =
        cmd->CmdSendFile(FileDescriptor, Offset, std::uint16_t(fragmentLength), fragment.data(), code);
    if (r == CmdUpdater::CMD_RUNNING)
        return;
    if (r != CmdUpdater::CMD_DONE) {
        failTransfer(mapCommandResult(r, code));
        return;
    }
    // Must come before OffsetItem is updated, as it adds only the progress since the last
    // fragment: from 1000 to 2000 adds 1000.
    status.OffsetTotal += Offset - status.OffsetItem;
    status.OffsetItem = Offset;
    if (Offset < currentUpload.LenFile) {
        if (!readFragment(uploadPath())) {
            failTransfer(CYCLE_FILE_ERROR);
            return;
        }
        // The step stays at 27 for the next fragment, so its data and length must be in place
        // before the command is restarted.
        cmd->NextCmd();
        return;
    }
    log(line() << "Termino subida de file. FileDescriptor: " << unsigned(FileDescriptor));
    closeUploadFile();
    commandStep(28);
}

// Asks for the server's verdict on the whole file. Cancellation is not checked here, unlike in the
// sending step. The file is already closed or was never opened, so a failure goes straight to
// transferFailed.
void CUpdaterCore::stepTransferClose()
{
    std::uint16_t code = 0;
    const std::int8_t r = cmd->CmdUploadResult(FileDescriptor, code);
    if (r == CmdUpdater::CMD_RUNNING)
        return;
    if (r == CmdUpdater::CMD_DONE) {
        log(line() << "Resultado de subida informado: FileDescriptor: " << unsigned(FileDescriptor)
                   << ". CodResp: " << unsigned(0));
        interfaz->UploadReady(uploadPath().c_str(), currentUpload.IdDisp, currentUpload.IdTipoFile);
        status.ResultItem = CYCLE_DONE;
        // Reached only after the server's acceptance; on a failure the marks remain.
        if (afterUpload.deleteMarksOnSuccess)
            interfaz->DeleteMarks(resultKey.IdDisp, resultKey.IdTipoUpd, resultKey.Version);
        continueAt(afterUpload.success);
        return;
    }
    workingUploadResult = mapCommandResult(r, code);
    transferFailed();
}

void CUpdaterCore::stepTransferFailed()
{
    log(line() << "Termino subida de file. FileDescriptor: " << unsigned(FileDescriptor));
    transferFailed();
}

// The transfer ended with the working upload result; a lost server also ends the UPLOAD cycle.
void CUpdaterCore::transferFailed()
{
    // The result was set by whoever detected the failure. Returning to otherFailure leaves
    // workingUploadResult in place, so an UPLOAD cycle that continues with other files still
    // reports it at its end.
    status.ResultItem = workingUploadResult;
    if (workingUploadResult == CYCLE_NO_CONNECTION)
        endUploadCycle(CYCLE_NO_CONNECTION, afterUpload.communicationFailure);
    else
        continueAt(afterUpload.otherFailure);
}
