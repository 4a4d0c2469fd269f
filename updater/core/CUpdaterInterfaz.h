#pragma once

#include "updater/core/IdUpdate.h"
#include "updater/core/UpdateDescriptor.h"
#include "updater/core/UpdateMarks.h"

#include <cstdint>
#include <string>
#include <vector>

// Everything the update library reaches outside itself: update lists, marks, files and folders, the
// update-server transport, the log, the clock, and the application's decisions about verifying and
// applying updates. The application implements it and owns the object; the library never destroys
// it. Every call comes from the one thread that runs the library.
//
// Paths are NUL-terminated UTF-8 byte strings built from the configured folders and "/". Keys are
// passed as device (IdDisp), update type (IdTipoUpd) and version. The order of the operations is
// part of the library's binary interface; add nothing in between.
class CUpdaterInterfaz
{
public:
    // The installed modules, sent at the start of each UPDATE cycle; given empty.
    virtual bool GetUpdateVersionList(std::vector<IdUpdate>& list) = 0;
    // An update has been applied.
    virtual bool RegisterApply(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) = 0;
    // A copy of the server's list, to edit in place; entries left with a version and a length are
    // downloaded in list order.
    virtual void FilterUpdateList(std::vector<UpdateDescriptor>& list) = 0;
    virtual bool GetUploadDirs(std::vector<UploadDir>& dirs) = 0;
    // True puts the file on the upload list.
    virtual bool AcceptUploadFile(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoFile) = 0;

    // Stores the mark, replacing one of the same kind and key; data may be null.
    virtual bool SetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version,
                         const void* data, std::uint32_t length) = 0;
    // True only when a mark of the kind exists for the key and its data are exactly *length bytes
    // long; they are then copied into data. A version of 0 asks for the newest mark and receives its
    // version.
    virtual bool GetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t* Version, void* data,
                         std::uint32_t* length) = 0;
    // The keys with a mark of this kind; given empty.
    virtual bool ListMarks(MarkId kind, std::vector<IdUpdate>& list) = 0;
    virtual void DeleteMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) = 0;
    virtual void DeleteMarks(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) = 0;

    // Files by handle; a negative handle or count is a failure.
    virtual std::int32_t OpenFile(const char* path, bool readOnly, bool create, bool truncate, bool append) = 0;
    virtual std::int32_t CloseFile(std::int32_t handle) = 0;
    // Bytes read from the current position, 0 at the end.
    virtual std::int32_t ReadFile(std::int32_t handle, void* buffer, std::uint32_t count) = 0;
    // Bytes written at the current position (at the end for a file opened to append).
    virtual std::int32_t WriteFile(std::int32_t handle, const void* data, std::uint32_t count) = 0;
    virtual std::int32_t FileSize(std::int32_t handle) = 0;
    virtual std::int32_t FileSizeByName(const char* path) = 0;
    // Positions the next read; origin 0 is the start of the file.
    virtual std::int32_t SeekFile(std::int32_t handle, std::uint32_t offset, std::uint32_t origin) = 0;

    // Creates the folder with any missing parents; true when it exists afterwards.
    virtual bool MakeDir(const char* path) = 0;
    // Removes the folder with its contents.
    virtual bool RemoveDir(const char* path) = 0;
    virtual bool DirExists(const char* path) = 0;
    virtual bool DeleteFile(const char* path) = 0;
    // Moves a file, replacing an existing one.
    virtual bool RenameFile(const char* oldPath, const char* newPath) = 0;
    virtual bool FileExists(const char* path) = 0;
    // Names of the folder's files, relative to the folder; given empty.
    virtual bool ListFiles(const char* folder, std::vector<std::string>& names) = 0;

    // The update-server transport: opened before a results or UPDATE cycle and for an UPLOAD cycle.
    virtual bool ConnectUpdate() = 0;
    virtual void DisconnectUpdate() = 0;
    virtual bool ConnectUpload() = 0;
    virtual void DisconnectUpload() = 0;
    // Sends one request frame whole.
    virtual bool SendFrame(const std::uint8_t* frame, std::uint16_t length) = 0;
    // Never blocks: up to room received bytes in order, 0 when none, negative on failure.
    virtual std::int32_t ReceiveData(std::uint8_t* buffer, std::uint32_t room) = 0;
    // Drops whatever was received and not yet read.
    virtual void DiscardInput() = 0;
    virtual bool DataPending() = 0;

    // One line of the update library's log: level 0 for events and errors, 5 for detail.
    virtual void LogText(const char* text, std::uint8_t level) = 0;
    // One line of the text followed by the bytes in hexadecimal.
    virtual void LogData(const std::uint8_t* data, std::uint16_t length, const char* text, std::uint8_t level) = 0;

    // The application's uptime clock; the library takes differences modulo 2^32.
    virtual std::uint32_t ElapsedMs() = 0;
    virtual std::uint32_t ElapsedSeconds() = 0;
    // The server's time, from each CHECKUPDATE response that starts the server's list.
    virtual void ServerTime(std::uint32_t TimeStamp) = 0;

    // The application's own check of a downloaded update whose signature matched; false with a code.
    virtual bool VerifyIntegrity(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version,
                                 std::uint32_t* code) = 0;
    // Applies the update; the outcome is reported through the public object's ApplyResult before it
    // returns.
    virtual void ApplyUpdate(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version) = 0;
    // True when the application applies the update itself later; ApplyUpdate is then not called.
    virtual bool NeedExternalApply(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                   std::uint32_t Version) = 0;
    // The file was sent and the server accepted it.
    virtual void UploadReady(const char* path, std::uint8_t IdDisp, std::uint16_t IdTipoFile) = 0;

    virtual ~CUpdaterInterfaz() = default;
};
