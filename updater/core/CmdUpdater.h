#pragma once

#include "updater/core/IdUpdate.h"
#include "updater/core/ProtocoloUpdater.h"
#include "updater/core/UpdateDescriptor.h"
#include "updater/core/UpdaterCoreConfig.h"

#include <cstdint>
#include <string>
#include <vector>

class CLogStream;
class CUpdaterInterfaz;

// One request-response exchange of the update protocol at a time. The update core owns exactly one,
// calls NextCmd before every exchange and then the command's operation once per step of its own step
// machine until it stops answering 0. Each call does one small piece of work and returns at once:
// build and send the request, collect the response, check it, resend after a time-out or a transport
// failure. Transport, clock and log are reached through the interface. Used by one thread; no locks.
//
// A command is sent at most Cmd_Reint + 1 times. After a transport failure the next send waits
// Cmd_Tout milliseconds; after Cmd_Tout milliseconds without a usable response the request goes out
// again at the next call. Responses that do not parse, answer another request or carry a wrong offset
// are dropped and the wait goes on under the same time-out, so a late answer to an earlier send of the
// same request is still taken. Bytes that cannot become a frame within the receive buffer are dropped
// too, and the time-out is checked on every call, so a stream of junk cannot hold the wait open.
class CmdUpdater
{
public:
    // Results of a command operation.
    static constexpr std::int8_t CMD_RUNNING = 0;      // call again at the next step
    static constexpr std::int8_t CMD_DONE = 1;         // the outputs hold the response's values
    static constexpr std::int8_t CMD_NO_ANSWER = -1;   // retries exhausted
    static constexpr std::int8_t CMD_BAD_FRAME = -2;   // request not built, or response not readable
    static constexpr std::int8_t CMD_SERVER_CODE = -3; // a nonzero result code, in the result-code output

    static constexpr std::uint16_t RECEIVE_BUFFER = 2048;

    // Neither pointer is owned; both must outlive the object. The configuration is read at every
    // build for the identities, Cmd_Reint and Cmd_Tout.
    CmdUpdater(const UpdaterCoreConfig* config, CUpdaterInterfaz* interfaz);
    ~CmdUpdater();
    CmdUpdater(const CmdUpdater&) = delete;
    CmdUpdater& operator=(const CmdUpdater&) = delete;

    // Prepares the next exchange with a new sequence number; after 0xFFFFFFFF comes 1, never 0.
    void NextCmd();
    std::uint32_t getNroSecFrame() const { return NroSecFrame; }

    // Whether limit milliseconds (seconds) have passed since mark on the interface's clock, in
    // unsigned 32-bit arithmetic so that a wrapping clock is handled.
    bool IsTimeoutMs(std::uint32_t mark, std::uint32_t limit);
    bool IsTimeoutSeconds(std::uint32_t mark, std::uint32_t limit);

    // The command operations. Every result-code output is 0 from the build on and the response's code
    // once one is parsed. Outputs other than the result code are meaningful after CMD_DONE.

    // list is emptied and TimeStamp set to 0 at the build; FragmentoFlags goes out and comes back.
    std::int8_t CmdCheckUpdate(const std::vector<IdUpdate>& keys, std::uint16_t LenFrag, std::uint8_t& FragmentoFlags,
                               std::vector<UpdateDescriptor>& list, std::uint32_t& TimeStamp,
                               std::uint16_t& resultCode);
    // length: in the bytes wanted, out the bytes received into data (which has room for length).
    std::int8_t CmdGetUpdate(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version, std::uint32_t Offset,
                             std::uint16_t& length, std::uint8_t* data, std::uint16_t& resultCode);
    std::int8_t CmdUpdateResult(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version,
                                std::uint32_t ResultCode, std::uint16_t Formato, std::uint32_t LenFile,
                                const std::uint8_t (&Firma)[LEN_FIRMA_FIELD], std::uint32_t& FileDescriptor,
                                std::uint32_t& Offset, std::uint16_t& resultCode);
    // Taken whatever the response's result code.
    std::int8_t CmdGetToken(std::uint8_t TipoCiclo, std::uint8_t (&token)[LibUpdater::LEN_TOKEN]);
    std::int8_t CmdCheckUploadFile(std::uint8_t IdDisp, std::uint16_t IdTipoFile, std::uint16_t Formato,
                                   std::uint32_t LenFile, const std::uint8_t (&Firma)[LEN_FIRMA_FIELD],
                                   const std::string& FileName, std::uint32_t& FileDescriptor, std::uint32_t& Offset,
                                   std::uint16_t& resultCode);
    // Offset: in where the fragment starts, out where the next one starts.
    std::int8_t CmdSendFile(std::uint32_t FileDescriptor, std::uint32_t& Offset, std::uint16_t length,
                            const std::uint8_t* data, std::uint16_t& resultCode);
    std::int8_t CmdUploadResult(std::uint32_t FileDescriptor, std::uint16_t& resultCode);

private:
    enum Step : std::int32_t
    {
        STEP_BUILD = 0,
        STEP_SEND = 1,
        STEP_WAIT = 2,
        STEP_PAUSE = 3,
    };
    struct Command;
    static constexpr int FRAME_READY = 2;

    template <typename Build, typename Read>
    std::int8_t exchange(const Command& c, Build&& build, Read&& read);
    std::int8_t send(const Command& c);
    // The wait: collects bytes and checks a complete frame up to its result code. FRAME_READY when a
    // response to this request waits for its getters, otherwise the operation's result.
    int collect(const Command& c);
    std::int8_t transportFailure(const Command& c, const char* what);
    std::int8_t checkTimeout(const Command& c);
    void dropFrame();
    CLogStream errorLine(const Command& c) const;
    void log(const CLogStream& line, std::uint8_t level);

    std::int32_t step = STEP_BUILD;
    std::uint8_t retriesLeft = 0;
    std::uint32_t timeMark = 0;
    std::uint8_t receiveBuffer[RECEIVE_BUFFER] = {};
    std::uint16_t receivedCount = 0;
    const UpdaterCoreConfig* config;
    CUpdaterInterfaz* interfaz;
    std::uint32_t NroSecFrame;
    LibUpdater::ProtocoloUpdater request;
    LibUpdater::ProtocoloUpdater response;
    const std::uint8_t* requestFrame = nullptr;
    std::uint16_t requestFrameLength = 0;
};
