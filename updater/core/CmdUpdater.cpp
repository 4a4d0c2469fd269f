/*
 * Runs each protocol command as a resumable request-response exchange, so that a caller polling it
 * does not block in a loop here. The command methods differ just in a fixed description and two
 * lambdas, one filling the request and one reading the response; exchange drives both through the
 * steps build, send, wait and pause. Step, retry count, time mark and receive buffer are members
 * shared by all commands, so one exchange must end before another starts, and NextCmd must come
 * between them. While an operation answers CMD_RUNNING, the caller has to repeat the same
 * operation with the same arguments.
 */
#include "updater/core/CmdUpdater.h"

#include "updater/core/CLogStream.h"
#include "updater/core/CUpdaterInterfaz.h"

#include <algorithm>
#include <cstring>

using LibUpdater::ProtocoloOrvan;
using LibUpdater::ProtocoloUpdater;

namespace
{

// What the getters of an accepted response made of it.
enum class Reading
{
    Accepted,
    Dropped, // a wrong offset: the frame is dropped and the wait goes on
    Refused, // a getter refused: the response cannot be read
};

// getter is set just for Refused, where exchange puts it in the log line; the two constants below
// carry null.
struct ReadResult
{
    Reading reading;
    const char* getter; // the refusing getter
};

constexpr ReadResult accepted{Reading::Accepted, nullptr};
constexpr ReadResult dropped{Reading::Dropped, nullptr};

ReadResult refused(const char* getter)
{
    return {Reading::Refused, getter};
}

// The name of the first setter that refused, where a build stops.
struct FirstRefusal
{
    const char* name = nullptr;
    // Hands ok back so that setters can be chained with &&. The chain stops at the first false, so
    // name keeps that setter and stays null when all of them accept. The pointer is stored as it
    // is, so pass string literals.
    bool operator()(bool ok, const char* setter)
    {
        if (!ok)
            name = setter;
        return ok;
    }
};

// The file descriptor and offset that UPDATERESULT and CHECKUPLOADFILE answer with.
ReadResult readDescriptor(const ProtocoloUpdater& r, std::uint32_t& fileDescriptor, std::uint32_t& offset)
{
    // The descriptor is already written when getOffset refuses, so a refused reading can leave one
    // output new and the other old.
    if (!r.getFileDescriptor(fileDescriptor))
        return refused("getFileDescriptor");
    if (!r.getOffset(offset))
        return refused("getOffset");
    return accepted;
}

} // namespace

// The fixed facts of one command operation.
struct CmdUpdater::Command
{
    const char* operation; // in the error lines, "CmdGetUpdate"
    const char* name;      // in the frame dumps, "CHECKUPDATE"; null when the frames are not logged
    std::uint8_t code;
    std::uint16_t* resultCode; // null when the operation has no result-code output
};

// config is dereferenced here for the starting sequence number, so it must not be null. Each
// protocol object is tied to one direction: request can build frames but not parse them, response
// the reverse.
CmdUpdater::CmdUpdater(const UpdaterCoreConfig* config, CUpdaterInterfaz* interfaz)
    : config(config)
    , interfaz(interfaz)
    , NroSecFrame(config->NroSecFrameIni)
    , request(ProtocoloOrvan::DIRECTION_REQUEST)
    , response(ProtocoloOrvan::DIRECTION_RESPONSE)
{
}

CmdUpdater::~CmdUpdater() = default;

void CmdUpdater::NextCmd()
{
    // A finished exchange leaves step where it ended, for example at STEP_WAIT after CMD_DONE.
    // Without this reset the next operation would skip its build and wait for an answer to the old
    // request.
    step = STEP_BUILD;
    if (++NroSecFrame == 0)
        NroSecFrame = 1;
}

bool CmdUpdater::IsTimeoutMs(std::uint32_t mark, std::uint32_t limit)
{
    // The difference is cut to 32 bits before the comparison. With mark 0xFFFFFFF0 and the clock
    // now at 0x10 it gives 0x20, so 32 ms have passed despite the wrap. A limit of 0 has always
    // expired.
    return std::uint32_t(interfaz->ElapsedMs() - mark) >= limit;
}

bool CmdUpdater::IsTimeoutSeconds(std::uint32_t mark, std::uint32_t limit)
{
    return std::uint32_t(interfaz->ElapsedSeconds() - mark) >= limit;
}

CLogStream CmdUpdater::errorLine(const Command& c) const
{
    CLogStream line;
    line << "CmdUpdater: **** Error en " << c.operation << ". ";
    return line;
}

void CmdUpdater::log(const CLogStream& line, std::uint8_t level)
{
    interfaz->LogText(line.c_str(), level);
}

// Empties the receive buffer so that the next bytes are stored from its start. It leaves timeMark
// alone, so dropping a frame does not lengthen the wait.
void CmdUpdater::dropFrame()
{
    std::memset(receiveBuffer, 0, sizeof receiveBuffer);
    receivedCount = 0;
}

// Advances the current exchange by one call. build returns the name of the setter that refused, or
// null; read turns a checked response into outputs and a Reading. build runs once per exchange,
// and resends reuse the finished frame, so changes to the input arguments after the first call do
// not reach the server.
template <typename Build, typename Read>
std::int8_t CmdUpdater::exchange(const Command& c, Build&& build, Read&& read)
{
    if (step == STEP_BUILD) {
        // Both objects are reused for all commands, so values left from the previous exchange must
        // go before the new header and payload are set.
        request.clear();
        response.clear();
        if (c.resultCode)
            *c.resultCode = 0;
        request.setHeader(config->IdSistema, config->IdJurisdiccion, config->IdEmpresa, c.code, config->TipoTerminal,
                          config->IdTerminal);
        request.setNroSecFrame(NroSecFrame);
        // The header has to be in place before build runs, because setHeader forgets the payload.
        const char* refusedSetter = build(request);
        // requestFrame points into memory owned by request. It stays valid for every resend
        // because request is not changed again until the next build.
        if (!refusedSetter && !request.Object2Buffer(requestFrame, requestFrameLength))
            refusedSetter = "Object2Buffer";
        // step is still STEP_BUILD here, so nothing was sent and a further call would build again.
        if (refusedSetter) {
            log(errorLine(c) << "Fallo " << refusedSetter, 0);
            return CMD_BAD_FRAME;
        }
        // Counts resends, not sends: with Cmd_Reint at 2 the frame can go out three times.
        // Time-outs and transport failures draw on the same count.
        retriesLeft = config->Cmd_Reint;
        // The switch below sees the new step, so the build and the first send happen in the same
        // call.
        step = STEP_SEND;
    }

    switch (step) {
    case STEP_SEND:
        return send(c);
    case STEP_WAIT: {
        const int collected = collect(c);
        if (collected != FRAME_READY)
            return std::int8_t(collected);
        // read runs only for a response that parsed, matched the request and carried no server
        // code to report.
        const ReadResult r = read(static_cast<const ProtocoloUpdater&>(response));
        if (r.reading == Reading::Accepted)
            return CMD_DONE;
        if (r.reading == Reading::Refused) {
            log(errorLine(c) << "Fallo " << r.getter, 0);
            return CMD_BAD_FRAME;
        }
        // The response was well formed but belongs to another offset. Emptying the buffer lets the
        // right one still arrive within the time left from the last send.
        dropFrame();
        return checkTimeout(c);
    }
    // Entered after a transport failure. When the pause is over only the step changes; the frame
    // goes out at the following call.
    case STEP_PAUSE:
        if (IsTimeoutMs(timeMark, config->Cmd_Tout))
            step = STEP_SEND;
        return CMD_RUNNING;
    default:
        return CMD_RUNNING;
    }
}

// Puts the stored frame on the transport, for the first attempt and for each resend, and starts
// the wait for its answer.
std::int8_t CmdUpdater::send(const Command& c)
{
    // Commands that move file fragments have a null name, which keeps their data out of the frame
    // dumps.
    if (c.name) {
        CLogStream line;
        line << "CmdUpdater: TX [" << c.name << "]. Data (" << unsigned(requestFrameLength) << "): ";
        interfaz->LogData(requestFrame, requestFrameLength, line.c_str(), 5);
    }
    // Input left from before this send would otherwise be taken as the start of the new response.
    interfaz->DiscardInput();
    if (!interfaz->SendFrame(requestFrame, requestFrameLength))
        return transportFailure(c, "Write");
    // Marked after SendFrame returns, so the time spent sending does not count against the wait
    // for the response.
    timeMark = interfaz->ElapsedMs();
    dropFrame();
    step = STEP_WAIT;
    return CMD_RUNNING;
}

// Handles a failed write or read: either ends the exchange or uses up one retry and starts a
// pause. The pause keeps a broken transport from consuming all retries in a few quick calls.
std::int8_t CmdUpdater::transportFailure(const Command& c, const char* what)
{
    if (retriesLeft == 0) {
        log(errorLine(c) << "Fallo " << what << ". Se agotaron los reintentos", 0);
        return CMD_NO_ANSWER;
    }
    // Logged before the decrement, so the number includes the retry about to be used: with two
    // retries the lines show 2, then 1, then the exhausted message.
    log(errorLine(c) << "Fallo " << what << ". Reintentos: " << unsigned(retriesLeft), 0);
    --retriesLeft;
    timeMark = interfaz->ElapsedMs();
    step = STEP_PAUSE;
    return CMD_RUNNING;
}

// Called on each path that ends a call without a usable response. On expiry it goes straight to
// STEP_SEND, with no pause, since the full Cmd_Tout has already been spent waiting.
std::int8_t CmdUpdater::checkTimeout(const Command& c)
{
    if (!IsTimeoutMs(timeMark, config->Cmd_Tout))
        return CMD_RUNNING;
    if (retriesLeft == 0) {
        log(errorLine(c) << "Tout esperando respuesta. Se agotaron los reintentos", 0);
        return CMD_NO_ANSWER;
    }
    log(errorLine(c) << "Tout esperando respuesta. Reintentos: " << unsigned(retriesLeft), 0);
    --retriesLeft;
    step = STEP_SEND;
    return CMD_RUNNING;
}

// Does at most one read per call and adds the bytes to those already held, so a response may
// arrive in pieces. The result is an int because FRAME_READY, 2, lies outside the CMD_ results,
// which run from -3 to 1; exchange passes those on unchanged.
int CmdUpdater::collect(const Command& c)
{
    if (!interfaz->DataPending())
        return checkTimeout(c);
    // At least 1 here: a full buffer either held a complete frame, which ends the exchange or is
    // dropped, or was emptied below.
    const std::uint32_t room = RECEIVE_BUFFER - receivedCount;
    const std::int32_t n = interfaz->ReceiveData(receiveBuffer + receivedCount, room);
    if (n < 0)
        return transportFailure(c, "Read");
    if (n == 0)
        return checkTimeout(c);
    // The clamp keeps receivedCount within the buffer even if the reported count is larger than
    // room.
    receivedCount = std::uint16_t(receivedCount + std::min<std::uint32_t>(std::uint32_t(n), room));

    if (!ProtocoloOrvan::isFrameComplete(receiveBuffer, receivedCount, true)) {
        // A frame that cannot fit the buffer never completes: drop what came and what still waits.
        const bool full = receivedCount == RECEIVE_BUFFER;
        // The length field ends the 16-byte response header, so it is read only once those bytes
        // are in. A payload of 2028 gives 2028 + 16 + 4 = 2048 and just fits; 2029 is rejected
        // without waiting for the rest.
        const bool tooLong = receivedCount >= ProtocoloOrvan::LEN_RESPONSE_HEADER &&
                             ProtocoloOrvan::announcedLength(receiveBuffer, true) > RECEIVE_BUFFER;
        if (full || tooLong) {
            log(errorLine(c) << "Respuesta mayor que el buffer de recepcion. Bytes: " << unsigned(receivedCount), 0);
            dropFrame();
            interfaz->DiscardInput();
        }
        return checkTimeout(c);
    }

    if (c.name) {
        CLogStream line;
        line << "CmdUpdater: RX [" << c.name << "]. Data (" << unsigned(receivedCount) << "): ";
        interfaz->LogData(receiveBuffer, receivedCount, line.c_str(), 5);
    }
    // Parsing comes first because the comparison with the request and the result code both rely on
    // values it stores in response.
    if (!response.Buffer2Object(receiveBuffer, receivedCount)) {
        log(errorLine(c) << "Fallo Buffer2Object", 0);
        dropFrame();
        return checkTimeout(c);
    }
    // Checked before the result code, so that an error code meant for another request cannot end
    // this exchange.
    if (response.differsFromRequest(request)) {
        log(errorLine(c) << "Header de respuesta distinto del requerimiento", 0);
        dropFrame();
        return checkTimeout(c);
    }
    if (c.resultCode) {
        std::uint16_t code = 0;
        response.getCodigoRespuesta(code);
        *c.resultCode = code;
        // A nonzero code ends the exchange before the getters run, so the outputs they would fill
        // are left as they were.
        if (code != 0) {
            // For this command a nonzero code is logged at level 5 and without the error prefix,
            // but the caller still gets CMD_SERVER_CODE.
            if (c.code == LibUpdater::CHECKUPLOADFILE) {
                CLogStream line;
                log(line << "CmdUpdater: Servidor indica codigo: " << code, 5);
            } else {
                log(errorLine(c) << "Servidor indica codigo de error: " << code, 0);
            }
            return CMD_SERVER_CODE;
        }
    }
    return FRAME_READY;
}

// ---- the seven commands ----

std::int8_t CmdUpdater::CmdCheckUpdate(const std::vector<IdUpdate>& keys, std::uint16_t LenFrag,
                                       std::uint8_t& FragmentoFlags, std::vector<UpdateDescriptor>& list,
                                       std::uint32_t& TimeStamp, std::uint16_t& resultCode)
{
    const Command c{"CmdCheckUpdate", "CHECKUPDATE", LibUpdater::CHECKUPDATE, &resultCode};
    return exchange(
        c,
        [&](ProtocoloUpdater& r) {
            // Cleared in the build, which runs once, so resends do not touch the outputs and the
            // reader starts from an empty list.
            list.clear();
            TimeStamp = 0;
            FirstRefusal f;
            // The index places each key in the request in the order of keys. An empty keys vector
            // adds none and is not a refusal.
            if (f(r.setFragmentoFlags(FragmentoFlags), "setFragmentoFlags") && f(r.setLenFrag(LenFrag), "setLenFrag"))
                for (std::size_t i = 0; i < keys.size(); ++i)
                    if (!f(r.setIdUpdate(keys[i].IdTipoUpd, keys[i].IdDisp, keys[i].Version, std::uint16_t(i)),
                           "setIdUpdate"))
                        break;
            return f.name;
        },
        [&](const ProtocoloUpdater& r) {
            if (!r.getTimeStamp(TimeStamp))
                return refused("getTimeStamp");
            if (!r.getFragmentoFlags(FragmentoFlags))
                return refused("getFragmentoFlags");
            UpdateDescriptor d;
            // getIdUpdate returning false is the normal end of the list, so a response without
            // entries is accepted with list empty. Once an entry has a key its other three fields
            // are required; if one is refused, the entries before it remain in list.
            for (std::uint16_t i = 0; r.getIdUpdate(d.IdTipoUpd, d.IdDisp, d.Version, i); ++i) {
                if (!r.getFormato(d.Formato, i))
                    return refused("getFormato");
                if (!r.getLenFile(d.LenFile, i))
                    return refused("getLenFile");
                if (!r.getFirmaFile(d.Firma, i))
                    return refused("getFirmaFile");
                list.push_back(d);
            }
            return accepted;
        });
}

std::int8_t CmdUpdater::CmdGetUpdate(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version,
                                     std::uint32_t Offset, std::uint16_t& length, std::uint8_t* data,
                                     std::uint16_t& resultCode)
{
    const Command c{"CmdGetUpdate", nullptr, LibUpdater::GETUPDATE, &resultCode};
    return exchange(
        c,
        [&](ProtocoloUpdater& r) {
            FirstRefusal f;
            // length is read here as the wanted size and overwritten by getDatos once the response
            // is accepted.
            f(r.setIdUpdate(IdTipoUpd, IdDisp, Version, 0), "setIdUpdate") && f(r.setOffset(Offset), "setOffset") &&
                f(r.setLenFrag(length), "setLenFrag");
            return f.name;
        },
        [&](const ProtocoloUpdater& r) {
            std::uint32_t answered = 0;
            if (!r.getOffset(answered))
                return refused("getOffset");
            // Compared before getDatos, so a late fragment from another offset leaves data and
            // length untouched.
            if (answered != Offset) {
                log(errorLine(c) << "Offset de respuesta disntinto al solicitado. OffsetReq: " << Offset
                                 << ". OffsetResp: " << answered,
                    0);
                return dropped;
            }
            if (!r.getDatos(data, length))
                return refused("getDatos");
            return accepted;
        });
}

std::int8_t CmdUpdater::CmdUpdateResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version,
                                        std::uint32_t ResultCode, std::uint16_t Formato, std::uint32_t LenFile,
                                        const std::uint8_t (&Firma)[LEN_FIRMA_FIELD], std::uint32_t& FileDescriptor,
                                        std::uint32_t& Offset, std::uint16_t& resultCode)
{
    const Command c{"CmdUpdateResult", "UPDATERESULT", LibUpdater::UPDATERESULT, &resultCode};
    return exchange(
        c,
        [&](ProtocoloUpdater& r) {
            FirstRefusal f;
            f(r.setIdUpdate(IdTipoUpd, IdDisp, Version, 0), "setIdUpdate") &&
                f(r.setResultCode(ResultCode), "setResultCode") && f(r.setFormato(Formato), "setFormato") &&
                f(r.setLenFile(LenFile), "setLenFile") && f(r.setFirmaFile(Firma), "setFirmaFile");
            return f.name;
        },
        [&](const ProtocoloUpdater& r) { return readDescriptor(r, FileDescriptor, Offset); });
}

std::int8_t CmdUpdater::CmdGetToken(std::uint8_t TipoCiclo, std::uint8_t (&token)[LibUpdater::LEN_TOKEN])
{
    // The null result code makes collect skip the server code altogether, so the reader tries to
    // get the token even from a response with a nonzero one.
    const Command c{"CmdGetToken", "GETTOKEN", LibUpdater::GETTOKEN, nullptr};
    return exchange(
        c,
        [&](ProtocoloUpdater& r) {
            FirstRefusal f;
            f(r.setTipoCiclo(TipoCiclo), "setTipoCiclo");
            return f.name;
        },
        [&](const ProtocoloUpdater& r) { return r.getToken(token) ? accepted : refused("getToken"); });
}

std::int8_t CmdUpdater::CmdCheckUploadFile(std::uint8_t IdDisp, std::uint16_t IdTipoFile, std::uint16_t Formato,
                                           std::uint32_t LenFile, const std::uint8_t (&Firma)[LEN_FIRMA_FIELD],
                                           const std::string& FileName, std::uint32_t& FileDescriptor,
                                           std::uint32_t& Offset, std::uint16_t& resultCode)
{
    const Command c{"CmdCheckUploadFile", "CHECKUPLOADFILE", LibUpdater::CHECKUPLOADFILE, &resultCode};
    return exchange(
        c,
        [&](ProtocoloUpdater& r) {
            FirstRefusal f;
            f(r.setIdUpload(IdTipoFile, IdDisp), "setIdUpload") && f(r.setFormato(Formato), "setFormato") &&
                f(r.setLenFile(LenFile), "setLenFile") && f(r.setFirmaFile(Firma), "setFirmaFile") &&
                f(r.setFileName(FileName), "setFileName");
            return f.name;
        },
        [&](const ProtocoloUpdater& r) { return readDescriptor(r, FileDescriptor, Offset); });
}

std::int8_t CmdUpdater::CmdSendFile(std::uint32_t FileDescriptor, std::uint32_t& Offset, std::uint16_t length,
                                    const std::uint8_t* data, std::uint16_t& resultCode)
{
    const Command c{"CmdSendFile", nullptr, LibUpdater::SENDFILE, &resultCode};
    return exchange(
        c,
        [&](ProtocoloUpdater& r) {
            FirstRefusal f;
            f(r.setFileDescriptor(FileDescriptor), "setFileDescriptor") && f(r.setOffset(Offset), "setOffset") &&
                f(r.setDatos(data, length), "setDatos");
            return f.name;
        },
        [&](const ProtocoloUpdater& r) {
            std::uint32_t next = 0;
            if (!r.getOffset(next))
                return refused("getOffset");
            // The answer must move forward. For a fragment sent at 1000, an answer of 1500 is
            // taken as the next offset, while 1000 or 500 is dropped and the wait continues.
            if (next == Offset) {
                log(errorLine(c) << "Offset proximo igual al enviado. Offset: " << Offset, 0);
                return dropped;
            }
            // A server that goes back would have the same fragments sent again and again.
            if (next < Offset) {
                log(errorLine(c) << "Offset proximo menor al enviado. Offset: " << Offset << ". OffsetResp: " << next,
                    0);
                return dropped;
            }
            // Changed only on acceptance. Until then the checks above need the offset that was
            // sent, and a failed operation leaves the caller's position as it was.
            Offset = next;
            return accepted;
        });
}

std::int8_t CmdUpdater::CmdUploadResult(std::uint32_t FileDescriptor, std::uint16_t& resultCode)
{
    const Command c{"CmdUploadResult", "UPLOADRESULT", LibUpdater::UPLOADRESULT, &resultCode};
    return exchange(
        c,
        [&](ProtocoloUpdater& r) {
            FirstRefusal f;
            f(r.setFileDescriptor(FileDescriptor), "setFileDescriptor");
            return f.name;
        },
        [](const ProtocoloUpdater&) { return accepted; });
}
