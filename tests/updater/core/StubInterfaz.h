/*
 * Gives derived tests a complete, instantiable interface in which two operations have an effect:
 * LogText and LogData append to one shared vector, and linesAt filters it. The other operations
 * return a constant or do nothing, so they keep no state and need no order of calls. A derived
 * class overrides the group it exercises, as ScriptedTransport does with the transport and the
 * clock, and still inherits the log. Output parameters stay untouched here, so a caller must look
 * at the return value before it reads them.
 */
#pragma once

// An application interface that does nothing but keep the log: every operation gives its neutral
// answer (false, a negative handle, nothing). Tests derive from it and replace what they exercise.

#include "updater/core/CUpdaterInterfaz.h"

#include <cstdint>
#include <string>
#include <vector>

namespace coretest
{

// The text is copied into a string, so a line outlives the buffer the caller formatted it in.
struct LogLine
{
    std::string text;
    std::uint8_t level;
    // Empty for a line that came through LogText.
    std::vector<std::uint8_t> data; // the bytes of a LogData line
};

class StubInterfaz : public CUpdaterInterfaz
{
public:
    // Lines stay in call order, and nothing here trims them; a test that wants one phase clears
    // the vector itself.
    std::vector<LogLine> log;

    // The texts of the lines at a level.
    std::vector<std::string> linesAt(std::uint8_t level) const
    {
        std::vector<std::string> out;
        // The level must match exactly; it is not a threshold, so asking for 2 leaves out lines of
        // level 1 and 3.
        for (const LogLine& l : log)
            if (l.level == level)
                out.push_back(l.text);
        return out;
    }

    bool GetUpdateVersionList(std::vector<IdUpdate>&) override { return false; }
    bool RegisterApply(std::uint8_t, std::uint16_t, std::uint32_t) override { return false; }
    // Leaving the list alone means that no update is filtered out.
    void FilterUpdateList(std::vector<UpdateDescriptor>&) override {}
    bool GetUploadDirs(std::vector<UploadDir>&) override { return false; }
    bool AcceptUploadFile(const char*, std::uint8_t, std::uint16_t) override { return false; }
    bool SetMark(MarkId, std::uint8_t, std::uint16_t, std::uint32_t, const void*, std::uint32_t) override
    {
        return false;
    }
    // Version, data and length are not written, so they still hold what the caller put there.
    bool GetMark(MarkId, std::uint8_t, std::uint16_t, std::uint32_t*, void*, std::uint32_t*) override { return false; }
    bool ListMarks(MarkId, std::vector<IdUpdate>&) override { return false; }
    void DeleteMark(MarkId, std::uint8_t, std::uint16_t, std::uint32_t) override {}
    void DeleteMarks(std::uint8_t, std::uint16_t, std::uint32_t) override {}
    std::int32_t OpenFile(const char*, bool, bool, bool, bool) override { return -1; }
    std::int32_t CloseFile(std::int32_t) override { return -1; }
    std::int32_t ReadFile(std::int32_t, void*, std::uint32_t) override { return -1; }
    std::int32_t WriteFile(std::int32_t, const void*, std::uint32_t) override { return -1; }
    std::int32_t FileSize(std::int32_t) override { return -1; }
    std::int32_t FileSizeByName(const char*) override { return -1; }
    std::int32_t SeekFile(std::int32_t, std::uint32_t, std::uint32_t) override { return -1; }
    bool MakeDir(const char*) override { return false; }
    bool RemoveDir(const char*) override { return false; }
    bool DirExists(const char*) override { return false; }
    bool DeleteFile(const char*) override { return false; }
    bool RenameFile(const char*, const char*) override { return false; }
    bool FileExists(const char*) override { return false; }
    bool ListFiles(const char*, std::vector<std::string>&) override { return false; }
    bool ConnectUpdate() override { return false; }
    void DisconnectUpdate() override {}
    bool ConnectUpload() override { return false; }
    void DisconnectUpload() override {}
    bool SendFrame(const std::uint8_t*, std::uint16_t) override { return false; }
    // Negative stands for a failed read; ScriptedTransport answers 0 when nothing has arrived yet.
    std::int32_t ReceiveData(std::uint8_t*, std::uint32_t) override { return -1; }
    void DiscardInput() override {}
    bool DataPending() override { return false; }
    void LogText(const char* text, std::uint8_t level) override { log.push_back({text, level, {}}); }
    void LogData(const std::uint8_t* data, std::uint16_t length, const char* text, std::uint8_t level) override
    {
        // The bytes are copied as well, since the pointer need only be valid during the call.
        log.push_back({text, level, std::vector<std::uint8_t>(data, data + length)});
    }
    // Time stands still, so a wait measured on this clock never runs out unless a derived class
    // replaces it.
    std::uint32_t ElapsedMs() override { return 0; }
    std::uint32_t ElapsedSeconds() override { return 0; }
    void ServerTime(std::uint32_t) override {}
    bool VerifyIntegrity(const char*, std::uint8_t, std::uint16_t, std::uint32_t, std::uint32_t*) override
    {
        return false;
    }
    void ApplyUpdate(const char*, std::uint8_t, std::uint16_t, std::uint32_t) override {}
    bool NeedExternalApply(const char*, std::uint8_t, std::uint16_t, std::uint32_t) override { return false; }
    void UploadReady(const char*, std::uint8_t, std::uint16_t) override {}
};

} // namespace coretest
