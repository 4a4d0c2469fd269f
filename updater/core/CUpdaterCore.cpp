/*
 * Carries an update through its local stages: it checks a finished download, moves it into its own
 * folder, lets the application judge and apply it, and records the outcomes as marks under the
 * update's key. Files, marks and log lines go through the interface object. Verify leaves the file
 * where Apply looks for it, and Apply learns the result from the mark that ApplyResult stores, so
 * they depend on the same key and paths. The shared applyRecord is cleared first, then filled,
 * then stored. Start and stop requests only set state for a later pass.
 */
#include "updater/core/CUpdaterCore.h"

#include "updater/core/CLogStream.h"
#include "updater/core/CUpdaterInterfaz.h"
#include "updater/core/CmdUpdater.h"
#include "updater/core/UpdaterCrc32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string HexToString(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

std::string FirmaToString(const std::uint8_t (&firma)[LEN_FIRMA_FIELD])
{
    char text[16];
    // The last byte is printed first, so the bytes 78 56 34 12 read as 0x12345678.
    std::snprintf(text, sizeof text, "0x%02X%02X%02X%02X", unsigned(firma[3]), unsigned(firma[2]), unsigned(firma[1]),
                  unsigned(firma[0]));
    return text;
}

namespace
{

// An identity of zero is invalid and becomes all ones of its width; true when it was replaced.
template <typename T>
bool defaultIfZero(T& value)
{
    if (value != 0)
        return false;
    // The complement of a type narrower than int is computed as an int, so it is cut back to T: an
    // 8-bit identity becomes 255, a 16-bit one 65535.
    value = T(~T(0));
    return true;
}

} // namespace

CUpdaterCore::CUpdaterCore(const UpdaterCoreConfig& configuration, CUpdaterInterfaz* interfaz)
    : config(configuration)
    , interfaz(interfaz)
{
    // Below 8 bytes a query batch holds no key and a fragment hardly any data.
    const bool fragTooSmall = config.FragMaxSize < 8;
    // Replaced before CmdUpdater is built, so its constructor already finds the default. The
    // message has to wait until the interface is known to be there, which is why the finding is
    // kept in fragTooSmall.
    if (fragTooSmall)
        config.FragMaxSize = DEFAULT_FRAG_MAX_SIZE;
    // CmdUpdater gets the address of the core's own copy, not of the caller's configuration, so
    // the identities replaced below are changed in the very structure it was given.
    cmd.reset(new CmdUpdater(&config, interfaz));
    if (interfaz) {
        const auto invalid = [this](const char* name) {
            log(errorLine() << "en CUpdaterCore::CUpdaterCore. Se configuro " << name
                            << " con valor invalido. Tomando valor por default.");
        };
        if (defaultIfZero(config.IdSistema))
            invalid("IdSistema");
        if (defaultIfZero(config.IdJurisdiccion))
            invalid("IdJurisdiccion");
        if (defaultIfZero(config.IdEmpresa))
            invalid("IdEmpresa");
        if (defaultIfZero(config.TipoTerminal))
            invalid("TipoTerminal");
        if (defaultIfZero(config.IdTerminal))
            invalid("IdTerminal");
        if (fragTooSmall)
            invalid("FragMaxSize");
        log(line() << "Estructura de configuracion:");
        log(line() << "IdSistema: " << unsigned(config.IdSistema));
        log(line() << "IdJurisdiccion: " << unsigned(config.IdJurisdiccion));
        log(line() << "IdEmpresa: " << unsigned(config.IdEmpresa));
        log(line() << "TipoTerminal: " << unsigned(config.TipoTerminal));
        log(line() << "IdTerminal: " << unsigned(config.IdTerminal));
        log(line() << "CicloUpdate_Tout: " << unsigned(config.CicloUpdate_Tout));
        log(line() << "CicloUpload_Tout: " << unsigned(config.CicloUpload_Tout));
        log(line() << "Cmd_Reint: " << unsigned(config.Cmd_Reint));
        log(line() << "Cmd_Tout: " << unsigned(config.Cmd_Tout));
        log(line() << "FragMaxSize: " << unsigned(config.FragMaxSize));
        log(line() << "NroSecFrameIni: " << unsigned(config.NroSecFrameIni));
        log(line() << "DirDownload: " << config.DirDownload.c_str());
        log(line() << "DirUpdates: " << config.DirUpdates.c_str());
        log(line() << "DirResults: " << config.DirResults.c_str());
        // One clock reading serves as the start of both cycles, so their timing begins together at
        // construction.
        lastUpdateStart = interfaz->ElapsedSeconds();
        lastUploadStart = lastUpdateStart;
    }
}

// The updater thread drops its core whenever it rebuilds it. What the core holds open through the
// interface goes with it: an open file would keep its slot in the application's table and write its
// buffered bytes later onto a file that has moved on meanwhile, and an open transport would let the
// answer to a request in flight reach the next core, which starts with the same frame number.
CUpdaterCore::~CUpdaterCore()
{
    if (!interfaz)
        return;
    closeDownload();
    closeUploadFile();
    closeUpdateTransport();
    closeUploadTransport();
}

void CUpdaterCore::GetStatus(UpdaterStatus& out) const
{
    out = status;
}

void CUpdaterCore::StartCiclo(std::int32_t flags)
{
    // The bits are independent: 3 requests both cycles, while a value such as 4 changes nothing at
    // all.
    if (flags & 1)
        updateRequested = true;
    if (flags & 2)
        uploadRequested = true;
    if (flags & 3) {
        // An explicit request is served at the next pass, also while refused connections are paced.
        connectRefused = false;
        // Only an idle status is changed, so a request made during a running cycle does not
        // overwrite the type that cycle is reporting.
        if (status.TipoCiclo == STATUS_IDLE)
            status.TipoCiclo = STATUS_STARTING;
    }
}

void CUpdaterCore::StopCiclo()
{
    // Only raises the flag; nothing is closed or undone in this call.
    cancel = true;
}

// ---- log lines ----

CLogStream CUpdaterCore::line()
{
    // Callers chain onto the returned temporary inside the call to log. It lives until that whole
    // expression ends, so the reference that << returns is still valid while log reads the text.
    CLogStream l;
    l << "UPDATERCORE: ";
    return l;
}

CLogStream CUpdaterCore::errorLine()
{
    CLogStream l;
    l << "UPDATERCORE: **** Error ";
    return l;
}

void CUpdaterCore::log(const CLogStream& text, std::uint8_t level)
{
    interfaz->LogText(text.c_str(), level);
}

void CUpdaterCore::appendKey(CLogStream& out, const IdUpdate& key)
{
    out << "IdDisp: " << unsigned(key.IdDisp) << ". IdTipoUpd: " << unsigned(key.IdTipoUpd)
        << ". Ver: " << HexToString(key.Version).c_str();
}

void CUpdaterCore::appendEntry(CLogStream& out, const UpdateDescriptor& entry)
{
    appendKey(out, IdUpdate{entry.IdDisp, entry.IdTipoUpd, entry.Version});
    out << ". Formato: " << entry.Formato << ". LenFile: " << unsigned(entry.LenFile)
        << ". Firma: " << FirmaToString(entry.Firma).c_str();
}

void CUpdaterCore::logKeyLine(const char* text, const IdUpdate& key, std::uint8_t level)
{
    CLogStream l;
    l << text;
    appendKey(l, key);
    log(l, level);
}

// ---- marks ----

bool CUpdaterCore::readMark(MarkId kind, const IdUpdate& key, void* data, std::uint32_t size)
{
    // GetMark takes version and length by pointer, so it gets copies and the caller's key stays as
    // it is; whatever comes back in version is ignored.
    std::uint32_t version = key.Version;
    std::uint32_t length = size;
    const bool found = interfaz->GetMark(kind, key.IdDisp, key.IdTipoUpd, &version, data, &length);
    // The length must agree exactly. A mark found with data of another size counts as absent, so a
    // record of a different layout is never interpreted as this one.
    return found && length == size;
}

bool CUpdaterCore::hasMark(MarkId kind, const IdUpdate& key)
{
    // Serves as the buffer for each kind with data, whose content is thrown away. A kind added to
    // the switch must not be larger than MarkApply3, or GetMark would be offered more room than
    // there is.
    MarkApply3 largest;
    std::uint32_t size = 0;
    switch (kind) {
    case MarkId::APPLY3:
        size = sizeof(MarkApply3);
        break;
    case MarkId::DWLD2:
        size = sizeof(MarkDwld2);
        break;
    case MarkId::VERIFY2:
        size = sizeof(MarkVerify2);
        break;
    default:
        break;
    }
    // Kinds outside the switch are read with a null buffer and size 0, and so count as present
    // only when the length comes back as 0.
    return readMark(kind, key, size ? &largest : nullptr, size);
}

bool CUpdaterCore::storeMark(MarkId kind, const IdUpdate& key, const void* data, std::uint32_t size)
{
    return interfaz->SetMark(kind, key.IdDisp, key.IdTipoUpd, key.Version, data, size);
}

bool CUpdaterCore::readApplyRecord(const IdUpdate& key)
{
    // Read into a local first, so that a missing or unsuitable mark leaves applyRecord untouched.
    MarkApply3 record;
    if (!readMark(MarkId::APPLY3, key, &record, sizeof record))
        return false;
    applyRecord = record;
    return true;
}

std::string CUpdaterCore::recordedFileName(const MarkApply3& record)
{
    const char* name = record.FileName;
    // The search is bounded by the field, so a stored name that fills it without a terminator is
    // still read correctly.
    return std::string(name, std::find(name, name + MARK_FILENAME_SIZE, '\0'));
}

bool CUpdaterCore::storeApplyRecord(const IdUpdate& key)
{
    return storeMark(MarkId::APPLY3, key, &applyRecord, sizeof applyRecord);
}

void CUpdaterCore::setApplyRecord(ApplyCode code)
{
    // Clearing the whole record removes the file details of an earlier result and leaves zero
    // bytes behind the name, which the later strncpy calls rely on. It must therefore come before
    // any field is filled.
    std::memset(&applyRecord, 0, sizeof applyRecord);
    applyRecord.Code = code;
}

void CUpdaterCore::markStoreRefused(MarkId kind, const IdUpdate& key)
{
    // The position in the table is the numeric value of the kind, so APPLYSTART has to be 3 and
    // VERIFY2 9. A value beyond the table is logged with an empty name.
    static const char* const names[] = {"",       "",         "",       "APPLYSTART", "APPLY",
                                        "APPLY2", "EXTAPPLY", "APPLY3", "DWLD2",      "VERIFY2"};
    const auto index = std::size_t(kind);
    CLogStream l = errorLine();
    l << "guardando marca " << (index < sizeof names / sizeof names[0] ? names[index] : "") << ". ";
    appendKey(l, key);
    log(l << ". Finaliza item con resultado erroneo");
}

// A DWLD2 mark stands for a complete download only while the file it speaks of is still there, as
// long as recorded and with the recorded signature: before verification in the download folder,
// after it in the update's own folder. A firmware kept in memory is gone after a restart, an installer
// the application took is gone from its folder, a file may have been changed; such a key's download
// marks and file are dropped and the update is fetched again. Once a verification failed or a result
// waits, the file is no longer needed.
bool CUpdaterCore::downloadStillThere(const IdUpdate& key, const MarkDwld2& record, bool verified)
{
    const std::string path = verified ? updatePath(key) : downloadPath(key);
    // The reason is put together as the checks proceed and is logged only by dropDownloadMarks;
    // when the file passes, the text is discarded.
    CLogStream why = errorLine();
    why << "archivo de marca DWLD2 ";
    if (!interfaz->FileExists(path.c_str())) {
        why << "ausente: " << path.c_str();
        dropDownloadMarks(key, why, verified);
        return false;
    }
    // The size is compared before the signature because that needs no reading of the content. A
    // negative size means failure and is sorted out before the cast, which would turn -1 into
    // 4294967295.
    const std::int32_t size = interfaz->FileSizeByName(path.c_str());
    if (size < 0 || std::uint32_t(size) != record.LenFile) {
        why << "de largo distinto: " << path.c_str() << ". Largo: " << int(size)
            << ". LenFile: " << unsigned(record.LenFile);
        dropDownloadMarks(key, why, verified);
        return false;
    }
    std::uint8_t firma[LEN_FIRMA_FIELD];
    if (!CalculateFirmaOfFile(interfaz, path.c_str(), firma) || std::memcmp(firma, record.Firma, sizeof firma) != 0) {
        why << "con firma distinta: " << path.c_str() << ". Firma calculada: " << FirmaToString(firma).c_str()
            << ". Firma esperada: " << FirmaToString(record.Firma).c_str();
        dropDownloadMarks(key, why, verified);
        return false;
    }
    return true;
}

void CUpdaterCore::dropDownloadMarks(const IdUpdate& key, CLogStream& why, bool verified)
{
    const std::string path = verified ? updatePath(key) : downloadPath(key);
    // The wording depends on whether the file exists, so the line is completed before anything is
    // deleted.
    why << (interfaz->FileExists(path.c_str()) ? ". Se borran el archivo y las marcas y se baja nuevamente. "
                                               : ". Se borran las marcas y se baja nuevamente. ");
    appendKey(why, key);
    log(why);
    // The marks go before the file. An interruption in between leaves a file without marks rather
    // than marks that vouch for a missing file.
    interfaz->DeleteMark(MarkId::DWLD2, key.IdDisp, key.IdTipoUpd, key.Version);
    interfaz->DeleteMark(MarkId::VERIFY2, key.IdDisp, key.IdTipoUpd, key.Version);
    interfaz->DeleteMark(MarkId::APPLYSTART, key.IdDisp, key.IdTipoUpd, key.Version);
    // After verification the file lies in a folder of its own, which goes as a whole; before it,
    // only the single file in the shared download folder may be touched.
    if (verified)
        RemoveUpdateDir(key);
    else
        deleteDownload(key);
}

void CUpdaterCore::deleteDownload(const IdUpdate& key)
{
    const std::string path = downloadPath(key);
    if (!interfaz->FileExists(path.c_str()))
        return;
    interfaz->DeleteFile(path.c_str());
    // Success is judged by whether the file is gone, not by what DeleteFile returns. If it is
    // still there, the key is remembered so that the next download begins at the start instead of
    // building on the leftover.
    if (!interfaz->FileExists(path.c_str()))
        return;
    log(errorLine() << "borrando archivo: " << path.c_str() << ". Se baja nuevamente desde el inicio");
    takeRestart(key); // kept once
    restartKeys.push_back(key);
}

// Consumes the request: a remembered key yields true once and is then forgotten. Erasing a single
// entry is enough, because deleteDownload calls this before adding a key and so keeps no
// duplicates.
bool CUpdaterCore::takeRestart(const IdUpdate& key)
{
    const auto same = [&](const IdUpdate& k) {
        return k.IdDisp == key.IdDisp && k.IdTipoUpd == key.IdTipoUpd && k.Version == key.Version;
    };
    const auto it = std::find_if(restartKeys.begin(), restartKeys.end(), same);
    if (it == restartKeys.end())
        return false;
    restartKeys.erase(it);
    return true;
}

// ---- files and folders ----

std::string CUpdaterCore::downloadPath(const IdUpdate& key) const
{
    return config.DirDownload + "/" + UpdateFileName(key.IdDisp, key.IdTipoUpd, key.Version);
}

std::string CUpdaterCore::updateFolder(const IdUpdate& key) const
{
    return config.DirUpdates + "/" + UpdateFileName(key.IdDisp, key.IdTipoUpd, key.Version);
}

std::string CUpdaterCore::updatePath(const IdUpdate& key) const
{
    // Folder and file carry the same name, so an update named N lies at DirUpdates/N/N, whereas
    // its download was DirDownload/N.
    return updateFolder(key) + "/" + UpdateFileName(key.IdDisp, key.IdTipoUpd, key.Version);
}

void CUpdaterCore::RemoveUpdateDir(const IdUpdate& key)
{
    // An update's folder may exist under the legacy name as well, so both are looked for and
    // either is removed if present.
    const std::string folders[] = {
        config.DirUpdates + "/" + LegacyUpdateFileName(key.IdDisp, key.IdTipoUpd, key.Version),
        updateFolder(key),
    };
    for (const std::string& folder : folders)
        if (interfaz->DirExists(folder.c_str()))
            interfaz->RemoveDir(folder.c_str());
}

bool CUpdaterCore::GetFirmaOfFile(const char* path, std::uint8_t (&firma)[LEN_FIRMA_FIELD])
{
    return CalculateFirmaOfFile(interfaz, path, firma);
}

// Each write continues after the bytes the last one took; a write that takes nothing or fails ends it.
bool CUpdaterCore::writeAll(std::int32_t handle, const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t written = 0;
    while (written < length) {
        const std::int32_t n = interfaz->WriteFile(handle, data + written, length - written);
        if (n <= 0)
            return false;
        // The clamp keeps written within length: with 2 bytes left, a reported count of 5 adds
        // only 2, so the sum cannot wrap round. A length of 0 never enters the loop and counts as
        // success.
        written += std::min(std::uint32_t(n), length - written);
    }
    return true;
}

// ---- verification and applying ----

bool CUpdaterCore::Verify(const IdUpdate& key, std::uint16_t, const std::uint8_t (&Firma)[LEN_FIRMA_FIELD])
{
    // Checks run from signature to move to the application's own judgement, and the first failure
    // decides the code. The return value tells only whether the VERIFY2 mark was stored; whether
    // the update passed has to be read from the code in that mark.
    logKeyLine("UPDATERCORE: Inicia verificacion de actualizacion. ", key);
    const std::string path = downloadPath(key);
    std::uint8_t computed[LEN_FIRMA_FIELD];
    // A file that cannot be read has no signature at all, whatever the server announced.
    const bool readable = CalculateFirmaOfFile(interfaz, path.c_str(), computed);
    VerifyIntegrityCode code = VERIFY_OK;
    if (!readable || std::memcmp(computed, Firma, sizeof computed) != 0) {
        log(errorLine() << "en firma de archivo bajado: " << path.c_str() << ". Firma calculada: "
                        << FirmaToString(computed).c_str() << ". Firma esperada: " << FirmaToString(Firma).c_str());
        // Goes through deleteDownload rather than a plain DeleteFile, so that a bad file that
        // cannot be deleted is remembered for a fresh start.
        deleteDownload(key);
        code = VERIFY_SIGNATURE_DIFFERS;
        workingUpdateResult = CYCLE_BAD_SIGNATURE;
    } else {
        const std::string folder = updateFolder(key);
        const std::string moved = updatePath(key);
        if (!interfaz->MakeDir(folder.c_str())) {
            log(errorLine() << "creando directorio: " << folder.c_str() << ". Finaliza item con resultado erroneo");
            interfaz->DeleteFile(path.c_str());
            code = VERIFY_MAKEDIR_FAILED;
            workingUpdateResult = CYCLE_FILE_ERROR;
        } else if (!interfaz->RenameFile(path.c_str(), moved.c_str())) {
            log(errorLine() << "moviendo archivo: " << path.c_str() << " -> " << moved.c_str()
                            << ". Finaliza item con resultado erroneo");
            // The file is still in the download folder after a failed move and the new folder has
            // already been made, so both are cleared away.
            interfaz->DeleteFile(path.c_str());
            RemoveUpdateDir(key);
            code = VERIFY_MOVE_FAILED;
            workingUpdateResult = CYCLE_FILE_ERROR;
        } else {
            std::uint32_t appCode = 0;
            // The application is asked after the move, so the path it sees is the one Apply will
            // hand it later.
            if (!interfaz->VerifyIntegrity(moved.c_str(), key.IdDisp, key.IdTipoUpd, key.Version, &appCode)) {
                RemoveUpdateDir(key);
                // The application's code is shifted by the base to stay apart from the library's
                // own: 7 is recorded as the base plus 7. Unlike the earlier failures, a refusal
                // here leaves workingUpdateResult alone.
                code = VERIFY_APP_CODE_BASE + appCode;
            }
        }
    }
    // Stored for failures too, so the outcome of the verification is on record even when the file
    // has been deleted.
    const MarkVerify2 record{code};
    const bool stored = storeMark(MarkId::VERIFY2, key, &record, sizeof record);
    CLogStream l = line();
    l << "Termino verificacion de actualizacion. ";
    appendKey(l, key);
    log(l << ". VerifyIntegrityCode: " << unsigned(code));
    return stored;
}

// Returns true when the application applies the update externally, with the result still to come
// through ApplyResult, and false when the attempt is over and applyRecord holds its result. In
// both cases lastApplyStored tells whether the matching mark is in the store.
bool CUpdaterCore::Apply(const IdUpdate& key)
{
    logKeyLine("UPDATERCORE: Inicia aplicacion de actualizacion. ", key);
    const std::string file = updatePath(key);
    const bool external = interfaz->NeedExternalApply(file.c_str(), key.IdDisp, key.IdTipoUpd, key.Version);
    log(line() << "pUpdaterInterfaz->NeedExternalApply ejecutado. Resultado: " << unsigned(external ? 1 : 0));
    if (external) {
        lastApplyStored = storeMark(MarkId::EXTAPPLY, key, nullptr, 0);
        return true;
    }
    interfaz->ApplyUpdate(file.c_str(), key.IdDisp, key.IdTipoUpd, key.Version);
    // The application reports by calling ApplyResult from inside ApplyUpdate. Reading the mark
    // back confirms that the result was really stored, and under this key; the content of
    // applyRecord alone would not show that.
    lastApplyStored = readApplyRecord(key);
    if (!lastApplyStored) {
        // No readable result for this key, so a substitute record is stored. Without it the
        // attempt would leave no APPLY3 mark.
        setApplyRecord(APPLY_NOT_REPORTED);
        lastApplyStored = storeApplyRecord(key);
    }
    log(line() << "pUpdaterInterfaz->ApplyUpdate ejecutado. ApplyCode: " << unsigned(applyRecord.Code)
               << ". Formato: " << applyRecord.Formato << ". LenFile: " << unsigned(applyRecord.LenFile)
               << ". FileName: " << recordedFileName(applyRecord).c_str()
               << ". Firma: " << FirmaToString(applyRecord.Firma).c_str());
    logKeyLine("UPDATERCORE: Termino aplicacion de actualizacion. ", key);
    return false;
}

bool CUpdaterCore::SetApplyMark(const IdUpdate& key)
{
    logKeyLine("UPDATERCORE: SetApplyMark. ", key);
    return storeApplyRecord(key);
}

void CUpdaterCore::ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code)
{
    // Code 0 becomes APPLY_OK and 5 becomes the base plus 5. Without a result file, the format,
    // length, signature and name stay zero.
    setApplyRecord(code == 0 ? APPLY_OK : APPLY_APP_CODE_BASE + code);
    SetApplyMark(IdUpdate{IdDisp, IdTipoUpd, Version});
}

void CUpdaterCore::ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                               std::uint16_t Formato, const char* resultFile)
{
    setApplyRecord(code == 0 ? APPLY_OK : APPLY_APP_CODE_BASE + code);
    // A null path reports the code alone. Otherwise the file stays where it is and only its
    // details are recorded, with a length of 0 when its size cannot be determined.
    if (resultFile) {
        applyRecord.Formato = Formato;
        const std::int32_t size = interfaz->FileSizeByName(resultFile);
        applyRecord.LenFile = size < 0 ? 0 : std::uint32_t(size);
        CalculateFirmaOfFile(interfaz, resultFile, applyRecord.Firma);
        // At most MARK_FILENAME_SIZE - 1 characters are copied, and the last byte is still zero
        // from setApplyRecord, so the name is terminated even when the path is cut.
        std::strncpy(applyRecord.FileName, resultFile, MARK_FILENAME_SIZE - 1);
    }
    SetApplyMark(IdUpdate{IdDisp, IdTipoUpd, Version});
}

void CUpdaterCore::ApplyResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t code,
                               std::uint16_t Formato, std::uint32_t length, const std::uint8_t* data)
{
    const IdUpdate key{IdDisp, IdTipoUpd, Version};
    setApplyRecord(code == 0 ? APPLY_OK : APPLY_APP_CODE_BASE + code);
    // With a length of 0 or null data no file is written, and the result is stored with its code
    // alone.
    if (length > 0 && data) {
        const std::string path = config.DirResults + "/" + UpdateFileName(IdDisp, IdTipoUpd, Version);
        const std::int32_t handle = interfaz->OpenFile(path.c_str(), false, true, true, false);
        if (handle < 0) {
            log(errorLine() << "en ApplyResult. Fallo open. FileName: " << path.c_str());
            // Leaves without storing a mark, as does a failed write below. When this happens
            // inside ApplyUpdate and the key has no earlier APPLY3 mark, Apply finds none and
            // records APPLY_NOT_REPORTED.
            return;
        }
        const bool whole = writeAll(handle, data, length);
        // Closed before the outcome is examined, so the handle is released on both paths, and
        // before the signature is calculated, so that buffered bytes have been handed to the file
        // by then.
        interfaz->CloseFile(handle);
        if (!whole) {
            log(errorLine() << "en ApplyResult. Fallo write. FileName: " << path.c_str());
            return;
        }
        applyRecord.Formato = Formato;
        applyRecord.LenFile = length;
        CalculateFirmaOfFile(interfaz, path.c_str(), applyRecord.Firma);
        std::strncpy(applyRecord.FileName, path.c_str(), MARK_FILENAME_SIZE - 1);
    }
    SetApplyMark(key);
}

// ---- upload kinds and modules ----

void CUpdaterCore::AddRefusedUpload(std::uint16_t IdTipoFile, std::uint8_t IdDisp)
{
    // The check keeps a pair from entering the list twice. The list holds the device first and the
    // file type second, the reverse of the parameter order.
    if (IsUploadAccepted(IdTipoFile, IdDisp))
        refusedKinds.emplace_back(IdDisp, IdTipoFile);
}

bool CUpdaterCore::IsUploadAccepted(std::uint16_t IdTipoFile, std::uint8_t IdDisp) const
{
    return std::find(refusedKinds.begin(), refusedKinds.end(), std::make_pair(IdDisp, IdTipoFile)) ==
           refusedKinds.end();
}

bool CUpdaterCore::GetModuleVersion(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t* Version) const
{
    // The first entry for the device and type wins. Version may be null when only the presence
    // matters.
    for (const IdUpdate& m : modules)
        if (m.IdDisp == IdDisp && m.IdTipoUpd == IdTipoUpd) {
            if (Version)
                *Version = m.Version;
            return true;
        }
    // The output is set to 0 for an unknown module, so only the return value tells it from a
    // module whose version is 0.
    if (Version)
        *Version = 0;
    return false;
}
