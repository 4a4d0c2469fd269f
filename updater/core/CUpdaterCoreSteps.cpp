// The step machine of the update core: start-up, the idle step and its passes, the two results
// cycles and the UPDATE cycle. The UPLOAD cycle and the sending of one file are in
// CUpdaterCoreUpload.cpp.

#include "updater/core/CUpdaterCore.h"

#include "updater/core/CLogStream.h"
#include "updater/core/CUpdaterInterfaz.h"
#include "updater/core/CmdUpdater.h"

#include <cctype>
#include <cstring>

namespace
{

// Reads a run of 1 to maxDigits hexadecimal digits; advances text past them.
bool readHex(const char*& text, int maxDigits, std::uint32_t& value)
{
    // Zeroed before the first digit, so a text without digits leaves 0 and returns false. Digits
    // beyond maxDigits stay in the text: with a limit of 2, "1F" gives 1 * 16 + 15 = 31, while
    // "1F0" stops before the 0, and the caller then fails on its '_' test.
    value = 0;
    int n = 0;
    while (n < maxDigits && std::isxdigit(static_cast<unsigned char>(*text))) {
        const char c = *text++;
        value = value * 16 +
                std::uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
        ++n;
    }
    return n > 0;
}

// Whether a name is a whole update file name "%2X_%4X_%8X", and its three numbers.
bool parseUpdateFileName(const std::string& name, std::uint32_t& disp, std::uint32_t& type, std::uint32_t& version)
{
    const char* p = name.c_str();
    // The terms must run from left to right, because each one moves p to where the next begins.
    // "01_0002_00000103" gives 1, 2 and 0x103; fewer digits per field also pass. The final test
    // for the end of the text rejects names with anything appended, such as an extension.
    return readHex(p, 2, disp) && *p++ == '_' && readHex(p, 4, type) && *p++ == '_' && readHex(p, 8, version) &&
           *p == '\0';
}

} // namespace

// A step that is still waiting returns without changing step, so the next call enters it again. A
// number without a case, such as 9 or 21, does nothing and would leave the machine standing there.
void CUpdaterCore::Task()
{
    if (!interfaz)
        return;
    switch (step) {
    case 1:
        stepStartUp();
        break;
    case 2:
        stepResultsList();
        break;
    case 3:
        stepResultsNext();
        break;
    case 4:
        stepResultsReport();
        break;
    case 5:
        stepPendingList();
        break;
    case 6:
        stepPendingNext();
        break;
    case 7:
        stepPendingReport();
        break;
    case 8:
        stepIdle();
        break;
    case 10:
        stepUpdateStart();
        break;
    case 11:
        stepUpdateBatch();
        break;
    case 12:
        stepUpdateQuery();
        break;
    case 13:
        stepUpdateFilter();
        break;
    case 14:
        stepUpdateNext();
        break;
    case 15:
        stepUpdatePrepare();
        break;
    case 16:
        stepUpdateDownload();
        break;
    case 17:
        stepUpdateVerify();
        break;
    case 18:
        stepUpdateApply();
        break;
    case 19:
        stepUpdateReport();
        break;
    case 20:
        stepUpdateDeleteMarks();
        break;
    case 22:
        stepUploadStart();
        break;
    case 23:
        stepUploadList();
        break;
    case 24:
        stepUploadNext();
        break;
    case 25:
        stepUploadAsk();
        break;
    case 26:
        stepTransferStart();
        break;
    case 27:
        stepTransferSend();
        break;
    case 28:
        stepTransferClose();
        break;
    case 29:
        stepTransferFailed();
        break;
    default:
        break;
    }
}

// ---- exits and transitions ----

void CUpdaterCore::endThePass()
{
    // Both requests are dropped, including one whose cycle was not reached in this pass. An UPDATE
    // cycle with a period comes back by itself: lastUpdateStart moves only when the cycle starts,
    // so stepIdle finds it still due.
    updateRequested = false;
    uploadRequested = false;
    step = 8;
}

// Leaves the update side of the pass, whatever remains of it. After a failed connection in a
// results cycle this also passes over a requested UPDATE cycle; with no upload requested, the pass
// ends.
void CUpdaterCore::goOnToUpload()
{
    if (uploadRequested)
        step = 22;
    else
        endThePass();
}

// Steps are positive and the exits negative, so one integer can carry either. The fields of
// AfterUpload use this: 14 means the next update item, EXIT_GO_ON_TO_UPLOAD leaves the cycle.
void CUpdaterCore::continueAt(std::int32_t target)
{
    if (target == EXIT_GO_ON_TO_UPLOAD)
        goOnToUpload();
    else if (target == EXIT_END_PASS)
        endThePass();
    else
        step = target;
}

// Every command starts with a new exchange.
void CUpdaterCore::commandStep(std::int32_t next)
{
    // The steps that poll a command (4, 7, 12, 16, 19) are entered through here. They call the
    // command again at each step until it stops running, so the reset belongs before the first
    // poll and not inside the step.
    cmd->NextCmd();
    step = next;
}

// A server code passes through unchanged, so 300 stays 300. The report and download steps compare
// the mapped value with CYCLE_NO_CONNECTION: that one leaves the cycle, while other failures cost
// just the current key or item.
std::int32_t CUpdaterCore::mapCommandResult(std::int8_t result, std::uint16_t serverCode)
{
    switch (result) {
    case CmdUpdater::CMD_NO_ANSWER:
        return CYCLE_NO_CONNECTION;
    case CmdUpdater::CMD_BAD_FRAME:
        return CYCLE_BAD_FRAME;
    case CmdUpdater::CMD_SERVER_CODE:
        return std::int32_t(serverCode);
    default:
        return CYCLE_OTHER;
    }
}

// The current UPDATE item ends with a failure; the cycle goes on with the next one.
void CUpdaterCore::itemFailed(std::int32_t result)
{
    // A later item that succeeds does not reset this value, so the cycle ends with the last
    // failure recorded in it.
    workingUpdateResult = result;
    status.ResultItem = result;
    step = 14;
}

// Runs at the start of an UPDATE cycle. CantItems and LenTotal have to be zero by then, because
// stepUpdateFilter adds to them instead of assigning them.
void CUpdaterCore::clearItemStatus()
{
    status.IdDisp = 0;
    status.IdTipoUpd = 0;
    status.IdTipoFile = 0;
    status.Version = 0;
    status.FileName.clear();
    status.OffsetItem = 0;
    status.LenItem = 0;
    status.ResultItem = CYCLE_RUNNING;
    status.NroItem = 0;
    status.CantItems = 0;
    status.OffsetTotal = 0;
    status.LenTotal = 0;
}

// Publishes the result and moves on to a requested upload. The update transport is not closed
// here; stepIdle closes it if it is still open.
void CUpdaterCore::endUpdateCycle(std::int32_t result)
{
    status.UpdateResult = result;
    log(line() << "Termino ciclo de UPDATE. UpdateResult: " << int(result));
    goOnToUpload();
}

// Unlike endUpdateCycle this ends the whole pass, so a requested UPLOAD cycle does not follow. The
// cancel flag stays set until stepIdle clears it.
void CUpdaterCore::cancelUpdateCycle()
{
    status.UpdateResult = CYCLE_CANCELLED;
    log(line() << "Termino ciclo de UPDATE. Cancelado por usuario. UpdateResult: " << int(CYCLE_CANCELLED));
    endThePass();
}

// Opens the update transport for a results or UPDATE cycle; a refusal ends that cycle with -10.
bool CUpdaterCore::connectUpdate(std::int32_t& cycleResult)
{
    if (!interfaz->ConnectUpdate()) {
        log(errorLine() << "conectando servidor. Fallo ConnectUpdate");
        cycleResult = CYCLE_NO_CONNECTION;
        // Makes stepIdle hold back the next pass until PASS_PERIOD_MS has gone by since this one
        // began, even when a cycle is requested meanwhile.
        connectRefused = true;
        goOnToUpload();
        return false;
    }
    updateOpen = true;
    return true;
}

// The flag makes a second call harmless, which matters because stepIdle calls this at every idle
// step.
void CUpdaterCore::closeUpdateTransport()
{
    if (updateOpen) {
        interfaz->DisconnectUpdate();
        updateOpen = false;
    }
}

void CUpdaterCore::closeUploadTransport()
{
    if (uploadOpen) {
        interfaz->DisconnectUpload();
        uploadOpen = false;
    }
}

// UPDATERESULT for a key with the apply record's Formato, LenFile and Firma.
std::int8_t CUpdaterCore::sendUpdateResult(const IdUpdate& key, ApplyCode code, std::uint32_t& descriptor,
                                           std::uint32_t& offset, std::uint16_t& serverCode)
{
    // The caller must have loaded applyRecord for this same key, with readApplyRecord or
    // setApplyRecord. The code is a separate argument because the reported one can differ from the
    // stored one, as with APPLY_REGISTER_REFUSED. On success, descriptor and offset tell whether
    // and from where the result file is to be sent.
    return cmd->CmdUpdateResult(key.IdDisp, key.IdTipoUpd, key.Version, code, applyRecord.Formato, applyRecord.LenFile,
                                applyRecord.Firma, descriptor, offset, serverCode);
}

void CUpdaterCore::logResultReported(const IdUpdate& key, ApplyCode code, std::uint32_t descriptor,
                                     std::uint32_t offset)
{
    CLogStream l = line();
    l << "UpdateResult informado. ";
    appendKey(l, key);
    log(l << ". ApplyCode: " << unsigned(code) << ". Formato: " << applyRecord.Formato
          << ". LenFile: " << unsigned(applyRecord.LenFile) << ". Firma: " << FirmaToString(applyRecord.Firma).c_str()
          << ". FileDescriptor: " << unsigned(descriptor) << ". Offset: " << unsigned(offset));
}

// ---- step 1: start-up ----

void CUpdaterCore::stepStartUp()
{
    interfaz->MakeDir(config.DirDownload.c_str());
    interfaz->MakeDir(config.DirUpdates.c_str());
    interfaz->MakeDir(config.DirResults.c_str());
    // A cycle with a period is requested at start-up without waiting for that period to run out. A
    // period of 0 turns off the automatic requests, leaving those made through StartCiclo.
    if (config.CicloUpdate_Tout != 0)
        updateRequested = true;
    if (config.CicloUpload_Tout != 0)
        uploadRequested = true;
    // Must come before resumeInterrupted, which skips keys that have APPLY3. In the other order,
    // an update whose result exists only as an older mark could be applied a second time.
    convertOlderMarks();
    resumeInterrupted();
    step = 8;
}

// Result marks of older versions become APPLY3 for keys whose applying began.
void CUpdaterCore::convertOlderMarks()
{
    std::vector<IdUpdate> keys;
    interfaz->ListMarks(MarkId::APPLYSTART, keys);
    for (const IdUpdate& key : keys) {
        // An APPLY3 mark that is already there wins, so repeating the conversion at every start
        // does not overwrite a newer result.
        if (hasMark(MarkId::APPLY3, key))
            continue;
        std::uint8_t oldCode = 0;
        MarkApply3 oldRecord;
        const char* form;
        // APPLY2 exists in two sizes, a lone code byte and a whole record, and the size asked for
        // tells them apart. An APPLY mark supplies no code and counts as success. A key with none
        // of these has no known outcome and is left to resumeInterrupted, which handles it if it
        // also has a DWLD2 mark.
        if (readMark(MarkId::APPLY2, key, &oldCode, sizeof oldCode)) {
            setApplyRecord(oldCode);
            form = "APPLY2 (formato viejo)";
        } else if (readMark(MarkId::APPLY2, key, &oldRecord, sizeof oldRecord)) {
            applyRecord = oldRecord;
            form = "APPLY2 (formato nuevo)";
        } else if (hasMark(MarkId::APPLY, key)) {
            setApplyRecord(APPLY_OK);
            form = "APPLY";
        } else {
            continue;
        }
        storeApplyRecord(key);
        log(line() << "Se creo marca APPLY3 a partir de marca " << form
                   << " por compatibilidad. ApplyCode: " << unsigned(applyRecord.Code));
    }
}

// Downloads that finished before the last stop are verified and applied now.
void CUpdaterCore::resumeInterrupted()
{
    std::vector<IdUpdate> keys;
    interfaz->ListMarks(MarkId::DWLD2, keys);
    for (const IdUpdate& key : keys) {
        // The outcome is already recorded; SENDRESULTSAPPLIED will report it in the first pass.
        if (hasMark(MarkId::APPLY3, key))
            continue;
        logKeyLine("UPDATERCORE: Update pendiente para aplicar. ", key);
        MarkVerify2 verified;
        // VERIFY2 decides the way on. With VERIFY_OK the file must be in the update's own folder
        // and is applied; without the mark the file is still the plain download and is verified
        // first; with a failure code the file is no longer needed and the code becomes the result.
        // That is why a missing DWLD2 is logged as an error only in the first two cases.
        const bool haveVerify = readMark(MarkId::VERIFY2, key, &verified, sizeof verified);
        MarkDwld2 record;
        const bool haveDwld = readMark(MarkId::DWLD2, key, &record, sizeof record);
        if (!haveDwld && (!haveVerify || verified.Code == VERIFY_OK))
            logKeyLine("UPDATERCORE: **** Error leyendo marca DWLD2. ", key);
        if (haveVerify && verified.Code == VERIFY_OK) {
            // Applying needs the verified file, where verification left it.
            if (!haveDwld) {
                CLogStream why = errorLine();
                why << "archivo de marca DWLD2 sin marca legible: " << updatePath(key).c_str();
                dropDownloadMarks(key, why, true);
                continue;
            }
            if (!downloadStillThere(key, record, true))
                continue;
        } else if (!haveVerify && haveDwld) {
            if (!downloadStillThere(key, record, false))
                continue;
            Verify(key, record.Formato, record.Firma);
        }
        // Read again because Verify may have stored it just now. When it cannot be read, the key
        // is left with its marks as they are, neither applied nor reported in this run of the
        // loop.
        if (!readMark(MarkId::VERIFY2, key, &verified, sizeof verified)) {
            logKeyLine("UPDATERCORE: **** Error leyendo marca VERIFY2. ", key);
            continue;
        }
        if (verified.Code == VERIFY_OK) {
            // Stored before Apply, so that a process that stops in the middle of applying leaves a
            // trace that applying had begun.
            storeMark(MarkId::APPLYSTART, key, nullptr, 0);
            // True means that the application applies the update itself. There is no result to
            // read then; the EXTAPPLY mark has SENDRESULTSPENDING report the key.
            if (Apply(key)) {
                if (!lastApplyStored)
                    markStoreRefused(MarkId::EXTAPPLY, key);
                continue;
            }
            if (!readApplyRecord(key)) {
                // A refusal is not final here: the APPLY3 mark stays, and stepResultsNext
                // registers an APPLY_OK record again before reporting it.
                logKeyLine("UPDATERCORE: **** Error leyendo marca APPLY3. ", key);
            } else if (interfaz->RegisterApply(key.IdDisp, key.IdTipoUpd, key.Version)) {
                logKeyLine("UPDATERCORE: Aplicacion de actualizacion Registrada. ", key);
            }
        } else {
            // The verification code is stored as the apply result, so a file that failed its check
            // is reported to the server by the same route as an update that failed to apply.
            setApplyRecord(verified.Code);
            storeApplyRecord(key);
        }
    }
}

// ---- step 8: idle, and the start of a pass ----

void CUpdaterCore::stepIdle()
{
    // Cleared at each idle step, so a cancel that arrives between passes does not stop the next
    // cycle.
    cancel = false;
    closeUpdateTransport();
    closeUploadTransport();
    if (config.CicloUpdate_Tout != 0 && cmd->IsTimeoutSeconds(lastUpdateStart, config.CicloUpdate_Tout))
        updateRequested = true;
    if (config.CicloUpload_Tout != 0 && cmd->IsTimeoutSeconds(lastUploadStart, config.CicloUpload_Tout))
        uploadRequested = true;
    // A server that cannot be reached is tried again once the pass period has passed: a cycle that is due
    // again at once (its period counts from a start it never reached) would otherwise start a pass at
    // every other step.
    const bool withinPeriod = !cmd->IsTimeoutMs(passStart, PASS_PERIOD_MS);
    // A passStart of 0 means no pass has run yet, so the first one starts even without a request.
    // Later, with passStart 5000 and nothing requested, the machine idles at 40000 but starts a
    // pass at 66000, just to send results left over. A request cuts that wait short, unless the
    // last connection was refused.
    if (withinPeriod && (connectRefused || (!updateRequested && !uploadRequested && passStart != 0))) {
        status.TipoCiclo = STATUS_IDLE;
        return;
    }
    connectRefused = false;
    passStart = interfaz->ElapsedMs();
    status.SendResultAppliedResult = CYCLE_RUNNING;
    status.SendResultPendingResult = CYCLE_RUNNING;
    status.UpdateResult = updateRequested ? CYCLE_RUNNING : CYCLE_NOT_REQUESTED;
    status.UploadResult = uploadRequested ? CYCLE_RUNNING : CYCLE_NOT_REQUESTED;
    status.TipoCiclo = STATUS_STARTING;
    step = 2;
}

// ---- steps 2 to 4: SENDRESULTSAPPLIED ----

void CUpdaterCore::stepResultsList()
{
    resultKeys.clear();
    resultCursor = 0;
    interfaz->ListMarks(MarkId::APPLY3, resultKeys);
    // Without marks the cycle ends before connecting, so a pass with nothing to report does not
    // open the transport for it.
    if (resultKeys.empty()) {
        status.SendResultAppliedResult = CYCLE_DONE;
        step = 5;
        return;
    }
    log(line() << "SI hay UpdateResults para informar. Cantidad: " << unsigned(resultKeys.size()));
    if (!connectUpdate(status.SendResultAppliedResult))
        return;
    status.TipoCiclo = STATUS_SENDRESULTSAPPLIED;
    step = 3;
}

// The cursor moves before the record is read, so an unreadable mark is skipped for this pass and
// cannot hold up the keys behind it. The mark itself stays and is listed again next time. The
// update's folder can go before the report, since the outcome is held in APPLY3.
void CUpdaterCore::stepResultsNext()
{
    if (resultCursor >= resultKeys.size()) {
        status.SendResultAppliedResult = CYCLE_DONE;
        log(line() << "Termino ciclo de SENDRESULTSAPPLIED. SendResultAppliedResult: " << int(CYCLE_DONE));
        step = 5;
        return;
    }
    resultKey = resultKeys[resultCursor++];
    if (!readApplyRecord(resultKey)) {
        logKeyLine("UPDATERCORE: **** Error leyendo marca APPLY3. ", resultKey);
        return;
    }
    RemoveUpdateDir(resultKey);
    reportCode = applyRecord.Code;
    // Only a successful update is registered. A refusal changes the reported code but not the
    // stored mark, so if the report does not get through, the next pass tries to register again.
    if (applyRecord.Code == APPLY_OK) {
        if (interfaz->RegisterApply(resultKey.IdDisp, resultKey.IdTipoUpd, resultKey.Version)) {
            logKeyLine("UPDATERCORE: Se registro la aplicacion de la actualizacion. ", resultKey);
        } else {
            logKeyLine("UPDATERCORE: **** Error registrando aplicacion de la actualizacion. ", resultKey);
            reportCode = APPLY_REGISTER_REFUSED;
        }
    }
    commandStep(4);
}

void CUpdaterCore::stepResultsReport()
{
    std::uint32_t descriptor = 0;
    std::uint32_t offset = 0;
    std::uint16_t code = 0;
    const std::int8_t r = sendUpdateResult(resultKey, reportCode, descriptor, offset, code);
    if (r == CmdUpdater::CMD_RUNNING)
        return;
    if (r == CmdUpdater::CMD_DONE) {
        logResultReported(resultKey, reportCode, descriptor, offset);
        // The result file is sent only if the record has one and the server answered with a
        // nonzero descriptor. The marks then go after the transfer and not now: a transfer that
        // breaks off leaves APPLY3 in place, and the result is reported again in a later pass.
        if (applyRecord.LenFile != 0 && descriptor != 0) {
            AfterUpload after;
            after.communicationFailure = EXIT_GO_ON_TO_UPLOAD;
            after.otherFailure = 3;
            after.success = 3;
            after.deleteMarksOnSuccess = true;
            startResultUpload(resultKey, descriptor, offset, after);
            return;
        }
        interfaz->DeleteMarks(resultKey.IdDisp, resultKey.IdTipoUpd, resultKey.Version);
        step = 3;
        return;
    }
    // The mark is kept on failure, so this key is reported again in a later pass. Without a
    // connection the remaining keys would fail too, so the cycle is left at once.
    status.SendResultAppliedResult = mapCommandResult(r, code);
    if (status.SendResultAppliedResult == CYCLE_NO_CONNECTION) {
        log(line() << "Termino ciclo de SENDRESULTSAPPLIED. SendResultAppliedResult: "
                   << int(status.SendResultAppliedResult));
        goOnToUpload();
        return;
    }
    step = 3;
}

// ---- steps 5 to 7: SENDRESULTSPENDING ----

void CUpdaterCore::stepPendingList()
{
    pendingKeys.clear();
    pendingCursor = 0;
    interfaz->ListMarks(MarkId::EXTAPPLY, pendingKeys);
    if (pendingKeys.empty()) {
        status.SendResultPendingResult = CYCLE_DONE;
        afterPendingResults();
        return;
    }
    log(line() << "SI hay UpdateResults (pending) para informar. Cantidad: " << unsigned(pendingKeys.size()));
    if (!connectUpdate(status.SendResultPendingResult))
        return;
    status.TipoCiclo = STATUS_SENDRESULTSPENDING;
    step = 6;
}

// The way into an UPDATE cycle, taken after both results cycles so that older outcomes are
// reported before new updates are fetched.
void CUpdaterCore::afterPendingResults()
{
    if (updateRequested)
        step = 10;
    else
        goOnToUpload();
}

// These keys have no stored result to load, so the record is built in memory. sendUpdateResult
// takes its fields from applyRecord, which could otherwise still hold those of a key reported
// earlier.
void CUpdaterCore::stepPendingNext()
{
    if (pendingCursor >= pendingKeys.size()) {
        status.SendResultPendingResult = CYCLE_DONE;
        log(line() << "Termino ciclo de SENDRESULTSPENDING. SendResultPendingResult: " << int(CYCLE_DONE));
        afterPendingResults();
        return;
    }
    resultKey = pendingKeys[pendingCursor++];
    setApplyRecord(APPLY_EXTERNAL);
    commandStep(7);
}

// Descriptor and offset are received but not used, since no result file follows here. After a
// failure the EXTAPPLY mark remains, and the key is listed again in the next pass.
void CUpdaterCore::stepPendingReport()
{
    std::uint32_t descriptor = 0;
    std::uint32_t offset = 0;
    std::uint16_t code = 0;
    const std::int8_t r = sendUpdateResult(resultKey, applyRecord.Code, descriptor, offset, code);
    if (r == CmdUpdater::CMD_RUNNING)
        return;
    if (r == CmdUpdater::CMD_DONE) {
        CLogStream l = line();
        l << "UpdateResult (pending) informado. ";
        appendKey(l, resultKey);
        log(l << ". ApplyCode: " << unsigned(APPLY_EXTERNAL));
        // The application has the update: nothing of the core's remains for the key, so that it is
        // neither applied again at the next start nor kept from a later download.
        for (MarkId kind : {MarkId::DWLD2, MarkId::VERIFY2, MarkId::APPLYSTART, MarkId::EXTAPPLY})
            interfaz->DeleteMark(kind, resultKey.IdDisp, resultKey.IdTipoUpd, resultKey.Version);
        step = 6;
        return;
    }
    status.SendResultPendingResult = mapCommandResult(r, code);
    log(line() << "Termino ciclo de SENDRESULTSPENDING. SendResultPendingResult: "
               << int(status.SendResultPendingResult));
    if (status.SendResultPendingResult == CYCLE_NO_CONNECTION)
        goOnToUpload();
    else
        step = 6;
}

// ---- steps 10 to 20: UPDATE ----

void CUpdaterCore::stepUpdateStart()
{
    closeUploadTransport();
    log(line() << "Inicia ciclo de UPDATE");
    clearItemStatus();
    updateRequested = false;
    status.TipoCiclo = STATUS_UPDATING;
    workingUpdateResult = CYCLE_DONE;
    // Set before connecting, so the period counts from the attempt: a refused connection here also
    // moves the next automatic cycle on by a full period.
    lastUpdateStart = interfaz->ElapsedSeconds();
    modules.clear();
    // A failure is only logged. The cycle goes on with whatever the list holds, even nothing, and
    // still asks the server.
    if (!interfaz->GetUpdateVersionList(modules))
        log(errorLine() << "en Task. Fallo GetUpdateVersionList.");
    moduleCursor = 0;
    serverList.clear();
    filtered.clear();
    checkUpdateRequests = 0;
    if (connectUpdate(status.UpdateResult))
        step = 11;
}

void CUpdaterCore::stepUpdateBatch()
{
    // A server that keeps asking for more, or keeps starting its list again, would hold the cycle.
    if (checkUpdateRequests >= MAX_CHECKUPDATE_REQUESTS) {
        log(errorLine() << "en CmdCheckUpdate. Se alcanzo el maximo de requerimientos por ciclo: "
                        << unsigned(MAX_CHECKUPDATE_REQUESTS));
        workingUpdateResult = CYCLE_OTHER;
        endUpdateCycle(CYCLE_OTHER);
        return;
    }
    // With FragMaxSize 1024 a request takes 128 modules. For 300 modules the batches are 128, 128
    // and 44 with flags 3, 2 and 0. With exactly 128 the flags are 1, because bit 1 also needs
    // modules that are still to be sent.
    const std::size_t room = config.FragMaxSize / 8;
    batch.clear();
    // Bit 0 tells the server that the list starts: only on the cycle's first request, also when there
    // are no modules, so that a follow-up asking for the rest of the server's list never restarts it.
    FragmentoFlags = checkUpdateRequests == 0 ? 1 : 0;
    while (batch.size() < room && moduleCursor < modules.size())
        batch.push_back(modules[moduleCursor++]);
    if (batch.size() == room && moduleCursor < modules.size())
        FragmentoFlags |= 2;
    ++checkUpdateRequests;
    commandStep(12);
}

void CUpdaterCore::stepUpdateQuery()
{
    // Checked before each poll, so a cancel also takes effect while an answer is awaited.
    if (cancel) {
        cancelUpdateCycle();
        return;
    }
    std::uint16_t code = 0;
    const std::int8_t r = cmd->CmdCheckUpdate(batch, config.FragMaxSize, FragmentoFlags, answer, timeStamp, code);
    if (r == CmdUpdater::CMD_RUNNING)
        return;
    if (r != CmdUpdater::CMD_DONE) {
        workingUpdateResult = mapCommandResult(r, code);
        endUpdateCycle(workingUpdateResult);
        return;
    }
    // Bit 0 marks the start of the list: entries gathered from earlier answers are thrown away
    // before this answer is added. Without it the answer is appended.
    if (FragmentoFlags & 1) {
        interfaz->ServerTime(timeStamp);
        serverList.clear();
    }
    serverList.insert(serverList.end(), answer.begin(), answer.end());
    // Filtering waits until bit 1 is clear and the last module has been sent. Otherwise
    // stepUpdateBatch runs again, with an empty batch if only the server has more to give.
    if (!(FragmentoFlags & 2) && moduleCursor >= modules.size())
        step = 13;
    else
        step = 11;
}

void CUpdaterCore::stepUpdateFilter()
{
    // The application filters a copy, so that both lists can be logged below.
    filtered = serverList;
    interfaz->FilterUpdateList(filtered);
    // Entries with version 0 or length 0 are not downloads. stepUpdateNext skips them by the same
    // test; the two must stay alike, or NroItem and the total offset would no longer match
    // CantItems and LenTotal.
    for (const UpdateDescriptor& d : filtered)
        if (d.Version != 0 && d.LenFile != 0) {
            ++status.CantItems;
            status.LenTotal += d.LenFile;
        }
    const std::uint8_t level = status.CantItems != 0 ? 0 : 5;
    log(line() << "Modulos actuales: " << unsigned(modules.size()), level);
    for (const IdUpdate& m : modules)
        logKeyLine("UPDATERCORE: ", m, level);
    log(line() << "Modulos informados por el servidor: " << unsigned(serverList.size()), level);
    for (const UpdateDescriptor& d : serverList) {
        CLogStream l = line();
        appendEntry(l, d);
        log(l, level);
    }
    log(line() << "Modulos informados por el servidor y filtrados por la implementacion: " << unsigned(filtered.size()),
        level);
    for (const UpdateDescriptor& d : filtered) {
        CLogStream l = line();
        appendEntry(l, d);
        log(l, level);
    }
    itemCursor = 0;
    lenBefore = 0;
    step = 14;
}

void CUpdaterCore::stepUpdateNext()
{
    if (itemCursor >= filtered.size()) {
        endUpdateCycle(workingUpdateResult);
        return;
    }
    item = filtered[itemCursor++];
    // The step stays at 14, so the next call looks at the following entry.
    if (item.Version == 0 || item.LenFile == 0)
        return;
    itemKey = IdUpdate{item.IdDisp, item.IdTipoUpd, item.Version};
    logKeyLine("UPDATERCORE: Inicia actualizacion. ", itemKey);
    step = 15;
}

void CUpdaterCore::stepUpdatePrepare()
{
    // Older downloads of the same module go.
    std::vector<std::string> names;
    interfaz->ListFiles(config.DirDownload.c_str(), names);
    // The numbers are compared, not the text, and names of another form are left alone. For
    // version 0x103 of module 1/2, "01_0002_00000102" is deleted, as a higher version would be,
    // while a partial file of 0x103 stays to be continued.
    for (const std::string& name : names) {
        std::uint32_t disp = 0, type = 0, version = 0;
        if (parseUpdateFileName(name, disp, type, version) && disp == item.IdDisp && type == item.IdTipoUpd &&
            version != item.Version) {
            const std::string path = config.DirDownload + "/" + name;
            interfaz->DeleteFile(path.c_str());
            log(line() << "Archivo en directorio DWLD borrado: " << path.c_str());
        }
    }

    status.IdDisp = item.IdDisp;
    status.IdTipoUpd = item.IdTipoUpd;
    status.Version = item.Version;
    status.FileName = UpdateFileName(item.IdDisp, item.IdTipoUpd, item.Version);
    ++status.NroItem;
    status.OffsetItem = 0;
    status.ResultItem = CYCLE_RUNNING;
    status.LenItem = item.LenFile;
    // Starts from the full lengths of the items before, however much of them arrived. After an
    // item of 1000 bytes that failed at 300, the next one still begins at 1000, so the total can
    // reach LenTotal.
    status.OffsetTotal = lenBefore;
    lenBefore += item.LenFile;
    emptyFragments = 0;

    MarkDwld2 record;
    if (readMark(MarkId::DWLD2, itemKey, &record, sizeof record)) {
        MarkVerify2 verified;
        const bool haveVerify = readMark(MarkId::VERIFY2, itemKey, &verified, sizeof verified);
        // Once a result or a failed verification is on record, the following steps need the marks
        // and not the file. Its absence must not matter then: downloadStillThere would drop the
        // marks and have the update fetched again.
        const bool fileNeeded = !hasMark(MarkId::APPLY3, itemKey) && (!haveVerify || verified.Code == VERIFY_OK);
        if (!fileNeeded || downloadStillThere(itemKey, record, haveVerify)) {
            // Nothing is left to fetch, so the progress counts the whole file as received.
            status.OffsetItem = item.LenFile;
            status.OffsetTotal += item.LenFile;
            step = 17;
            return;
        }
    }

    const std::string path = downloadPath(itemKey);
    // A download that had to be dropped but could not be deleted is written again from its first byte.
    const bool restart = takeRestart(itemKey);
    if (!restart && interfaz->FileExists(path.c_str())) {
        log(line() << "Abre archivo modo APPEND");
        downloadFile = interfaz->OpenFile(path.c_str(), false, false, false, true);
    } else {
        log(line() << "Abre archivo modo TRUNC");
        downloadFile = interfaz->OpenFile(path.c_str(), false, true, true, false);
    }
    if (downloadFile < 0) {
        log(errorLine() << "Fallo open file. FileName: " << path.c_str());
        downloadFile = -1;
        itemFailed(CYCLE_FILE_ERROR);
        return;
    }
    const std::int32_t size = interfaz->FileSize(downloadFile);
    if (size < 0) {
        log(errorLine() << "Fallo size de archivo. FileName: " << path.c_str());
        closeDownload();
        itemFailed(CYCLE_FILE_ERROR);
        return;
    }
    // The size found at opening is where the download goes on: a partial file of 4096 bytes is
    // continued from offset 4096, a truncated one from 0. stepUpdateDownload compares the file
    // with this count at every call.
    downloadBytes = std::uint32_t(size);
    status.OffsetItem = std::uint32_t(size);
    status.OffsetTotal += std::uint32_t(size);
    fragment.assign(config.FragMaxSize, 0);
    CLogStream l = line();
    l << "Inicia bajada de actualizacion. ";
    appendEntry(l, item);
    log(l << ". Offset ini: " << int(size));
    commandStep(16);
}

// Resetting the handle to -1 makes a repeated call harmless. The buffer goes too, so a download
// step must not run again until stepUpdatePrepare has allocated it.
void CUpdaterCore::closeDownload()
{
    fragment.clear();
    fragment.shrink_to_fit();
    if (downloadFile >= 0)
        interfaz->CloseFile(downloadFile);
    downloadFile = -1;
}

// Checks the file, then completion, then cancel, and only then polls the server. The file size is
// the offset requested, so progress lives in the file itself and outlasts a restart.
void CUpdaterCore::stepUpdateDownload()
{
    const std::int32_t size = interfaz->FileSize(downloadFile);
    if (size < 0) {
        log(errorLine() << "Fallo size de archivo. FileName: " << downloadPath(itemKey).c_str());
        closeDownload();
        itemFailed(CYCLE_FILE_ERROR);
        return;
    }
    // The file must hold what was written to it: a size that disagrees (a disk that filled up behind
    // buffered writes) would have the download continued at a wrong offset.
    if (std::uint32_t(size) != downloadBytes) {
        log(errorLine() << "tamanio de archivo distinto de lo escrito. FileName: " << downloadPath(itemKey).c_str()
                        << ". Tamanio: " << unsigned(size) << ". Escrito: " << unsigned(downloadBytes)
                        << ". Finaliza item con resultado erroneo");
        closeDownload();
        itemFailed(CYCLE_FILE_ERROR);
        return;
    }
    // Tested before cancel, so a file that is complete still gets its mark. A file longer than
    // announced counts as complete too and is left for Verify to judge. One that was whole when
    // opened ends here without a request.
    if (std::uint32_t(size) >= item.LenFile) {
        MarkDwld2 record = {};
        record.Formato = item.Formato;
        record.LenFile = item.LenFile;
        std::memcpy(record.Firma, item.Firma, sizeof record.Firma);
        // Only this mark tells a later start-up or cycle that the download is complete; an item whose
        // mark cannot be stored ends here.
        if (!storeMark(MarkId::DWLD2, itemKey, &record, sizeof record)) {
            markStoreRefused(MarkId::DWLD2, itemKey);
            closeDownload();
            itemFailed(CYCLE_FILE_ERROR);
            return;
        }
        logKeyLine("UPDATERCORE: Termino bajada de actualizacion. ", itemKey);
        // Verification follows at once: the mark was stored just now and is not read back.
        closeDownload();
        step = 17;
        return;
    }
    if (cancel) {
        status.ResultItem = CYCLE_CANCELLED;
        closeDownload();
        cancelUpdateCycle();
        return;
    }
    // Goes in as the room in the buffer and comes back as the bytes received, hence set anew for
    // each poll. With LenFile 2500, full fragments of 1024 are asked from offsets 0, 1024 and
    // 2048; the last brings 452, and the next call sees the file complete.
    std::uint16_t length = config.FragMaxSize;
    std::uint16_t code = 0;
    const std::int8_t r = cmd->CmdGetUpdate(item.IdDisp, item.IdTipoUpd, item.Version, std::uint32_t(size), length,
                                            fragment.data(), code);
    if (r == CmdUpdater::CMD_RUNNING)
        return;
    if (r != CmdUpdater::CMD_DONE) {
        const std::int32_t result = mapCommandResult(r, code);
        workingUpdateResult = result;
        status.ResultItem = result;
        closeDownload();
        // The partial file stays in both cases, and a later cycle continues it from its size.
        if (result == CYCLE_NO_CONNECTION)
            endUpdateCycle(result);
        else
            step = 14;
        return;
    }
    if (length == 0) {
        // An answer without data makes no progress; the same offset is asked again, a few times.
        if (++emptyFragments >= MAX_EMPTY_FRAGMENTS) {
            log(errorLine() << "en CmdGetUpdate. Respuestas sin datos: " << unsigned(emptyFragments)
                            << ". Offset: " << unsigned(size) << ". Finaliza item con resultado erroneo");
            closeDownload();
            itemFailed(CYCLE_OTHER);
            return;
        }
        cmd->NextCmd();
        return;
    }
    // Only empty answers in a row count towards the limit.
    emptyFragments = 0;
    if (!writeAll(downloadFile, fragment.data(), length)) {
        log(errorLine() << "Fallo write. FileName: " << downloadPath(itemKey).c_str());
        closeDownload();
        itemFailed(CYCLE_FILE_ERROR);
        return;
    }
    downloadBytes += length;
    status.OffsetItem += length;
    status.OffsetTotal += length;
    cmd->NextCmd();
}

// Takes two calls for a new download: the first verifies and stores the code, the second reads it
// and chooses the way on. An item verified in an earlier cycle goes straight to the choice.
void CUpdaterCore::stepUpdateVerify()
{
    MarkVerify2 verified;
    if (!readMark(MarkId::VERIFY2, itemKey, &verified, sizeof verified)) {
        // The next call reads the code stored now; without it the file would be verified for ever.
        if (!Verify(itemKey, item.Formato, item.Firma)) {
            markStoreRefused(MarkId::VERIFY2, itemKey);
            itemFailed(CYCLE_FILE_ERROR);
        }
        return;
    }
    if (verified.Code == VERIFY_OK) {
        storeMark(MarkId::APPLYSTART, itemKey, nullptr, 0);
        registerRefusals = 0;
        step = 18;
        return;
    }
    // Stored before reporting, so that if the report fails, SENDRESULTSAPPLIED can send it in a
    // later pass.
    setApplyRecord(verified.Code);
    storeApplyRecord(itemKey);
    status.ResultItem = CYCLE_VERIFY_FAILED;
    reportCode = verified.Code;
    commandStep(19);
}

// Reading the record first is what keeps an update with a stored result from being applied again.
// A new one takes two calls: Apply leaves the record, and the next call reads, registers and
// reports it.
void CUpdaterCore::stepUpdateApply()
{
    if (!readApplyRecord(itemKey)) {
        if (Apply(itemKey)) {
            // Without its EXTAPPLY mark the result would never be reported.
            if (!lastApplyStored) {
                markStoreRefused(MarkId::EXTAPPLY, itemKey);
                itemFailed(CYCLE_FILE_ERROR);
                return;
            }
            // Nothing is reported here; the EXTAPPLY mark has SENDRESULTSPENDING do it in a later
            // pass.
            status.ResultItem = CYCLE_DONE;
            step = 14;
            return;
        }
        // The next call reads the APPLY3 record stored now; without it the update would be applied again
        // at every step.
        if (!lastApplyStored) {
            markStoreRefused(MarkId::APPLY3, itemKey);
            itemFailed(CYCLE_FILE_ERROR);
        }
        return;
    }
    RemoveUpdateDir(itemKey);
    status.ResultItem = applyRecord.Code == APPLY_OK ? CYCLE_DONE : CYCLE_APPLY_FAILED;
    reportCode = applyRecord.Code;
    if (interfaz->RegisterApply(itemKey.IdDisp, itemKey.IdTipoUpd, itemKey.Version)) {
        logKeyLine("UPDATERCORE: Aplicacion de actualizacion Registrada. ", itemKey);
        commandStep(19);
        return;
    }
    // Asked again at the next steps, a few times; then the result is reported as not registered, as
    // SENDRESULTSAPPLIED does (the stored mark keeps its code).
    if (++registerRefusals < MAX_REGISTER_REFUSALS)
        return;
    // Reached at the third refusal; the first two return and leave the step at 18. An update that
    // failed to apply keeps its own code, which tells the server more than the refused
    // registration.
    logKeyLine("UPDATERCORE: **** Error registrando aplicacion de la actualizacion. ", itemKey);
    if (applyRecord.Code == APPLY_OK)
        reportCode = APPLY_REGISTER_REFUSED;
    commandStep(19);
}

void CUpdaterCore::stepUpdateReport()
{
    std::uint32_t descriptor = 0;
    std::uint32_t offset = 0;
    std::uint16_t code = 0;
    const std::int8_t r = sendUpdateResult(itemKey, reportCode, descriptor, offset, code);
    if (r == CmdUpdater::CMD_RUNNING)
        return;
    if (r == CmdUpdater::CMD_DONE) {
        logResultReported(itemKey, reportCode, descriptor, offset);
        // As in SENDRESULTSAPPLIED, the marks outlive the transfer. Success leads to step 20,
        // which deletes them; after a failure they remain, and a later pass reports the result
        // again.
        if (applyRecord.LenFile != 0 && descriptor != 0) {
            AfterUpload after;
            after.communicationFailure = EXIT_GO_ON_TO_UPLOAD;
            after.otherFailure = 14;
            after.success = 20;
            startResultUpload(itemKey, descriptor, offset, after);
            return;
        }
        interfaz->DeleteMarks(itemKey.IdDisp, itemKey.IdTipoUpd, itemKey.Version);
        step = 14;
        return;
    }
    // The marks are kept here as well, so the outcome is not lost with the failed report.
    workingUpdateResult = mapCommandResult(r, code);
    if (workingUpdateResult == CYCLE_NO_CONNECTION)
        endUpdateCycle(workingUpdateResult);
    else
        step = 14;
}

// Entered once the result file has been sent. itemKey still names that item, because
// stepUpdateNext replaces it only afterwards.
void CUpdaterCore::stepUpdateDeleteMarks()
{
    interfaz->DeleteMarks(itemKey.IdDisp, itemKey.IdTipoUpd, itemKey.Version);
    step = 14;
}
