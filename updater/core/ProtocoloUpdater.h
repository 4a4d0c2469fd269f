#pragma once

#include "updater/core/ProtocoloOrvan.h"
#include "updater/core/UpdateFiles.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace LibUpdater
{

// Command numbers of the update protocol.
enum Comando : std::uint8_t
{
    CHECKUPDATE = 1,
    GETUPDATE = 3,
    UPDATERESULT = 4,
    GETTOKEN = 5,
    CHECKUPLOADFILE = 16,
    SENDFILE = 17,
    UPLOADRESULT = 18,
};

constexpr std::uint32_t LEN_TOKEN = 11;

// The records of one command's values; a record made by a setter starts zeroed.
struct ModuleKey // CHECKUPDATE request, one per installed module
{
    std::uint16_t IdTipoUpd = 0;
    std::uint8_t IdDisp = 0;
    std::uint32_t Version = 0;
};
struct FragmentRequest // GETUPDATE request
{
    std::uint16_t IdTipoUpd = 0;
    std::uint8_t IdDisp = 0;
    std::uint32_t Version = 0;
    std::uint32_t Offset = 0;
    std::uint16_t LenFrag = 0;
};
struct ResultReport // UPDATERESULT request
{
    std::uint16_t IdTipoUpd = 0;
    std::uint8_t IdDisp = 0;
    std::uint32_t Version = 0;
    std::uint32_t ResultCode = 0;
    std::uint16_t Formato = 0;
    std::uint32_t LenFile = 0;
    std::uint8_t Firma[LEN_FIRMA_FIELD] = {};
};
struct TokenRequest // GETTOKEN request
{
    std::uint8_t TipoCiclo = 0;
};
struct UploadRequest // CHECKUPLOADFILE request
{
    std::uint16_t IdTipoFile = 0;
    std::uint8_t IdDisp = 0;
    std::uint16_t Formato = 0;
    std::uint32_t LenFile = 0;
    std::uint8_t Firma[LEN_FIRMA_FIELD] = {};
};
struct FragmentSend // SENDFILE request
{
    std::uint32_t FileDescriptor = 0;
    std::uint32_t Offset = 0;
};
struct UploadClose // UPLOADRESULT request
{
    std::uint32_t FileDescriptor = 0;
};
struct UpdateEntry // CHECKUPDATE response, one per update on offer
{
    std::uint16_t IdTipoUpd = 0;
    std::uint8_t IdDisp = 0;
    std::uint32_t Version = 0;
    std::uint16_t Formato = 0;
    std::uint32_t LenFile = 0;
    std::uint8_t Firma[LEN_FIRMA_FIELD] = {};
};
struct OffsetAnswer // GETUPDATE and SENDFILE responses
{
    std::uint32_t Offset = 0;
};
struct DescriptorAnswer // UPDATERESULT and CHECKUPLOADFILE responses
{
    std::uint32_t FileDescriptor = 0;
    std::uint32_t Offset = 0;
};
struct TokenAnswer // GETTOKEN response
{
    std::uint8_t Token[LEN_TOKEN] = {};
};

using Record = std::variant<ModuleKey, FragmentRequest, ResultReport, TokenRequest, UploadRequest, FragmentSend,
                            UploadClose, UpdateEntry, OffsetAnswer, DescriptorAnswer, TokenAnswer>;

// Payload codec of the update protocol: the values of one command. Every request payload starts with
// the frame sequence number and every response echoes it, so that a stale answer can be told apart.
//
// A request object is filled through the setters and built (Object2Buffer); a response object is
// parsed (Buffer2Object) and read through the getters. Setters refuse on a response object, getters
// on a request object, and both on a command they do not serve; the command exchange reports a
// refusal by the operation's name. All multi-byte numbers travel big-endian, except the signature
// bytes, which are copied as they are.
class ProtocoloUpdater : public ProtocoloOrvan
{
public:
    explicit ProtocoloUpdater(std::uint32_t direction);
    ~ProtocoloUpdater() override;

    // Releases the records and both data buffers. The sequence number, file name, flags, LenFrag and
    // TimeStamp keep their values.
    void clearDatos() override;
    bool Datos2Buffer(std::vector<std::uint8_t>& payload, std::uint16_t& length) override;
    bool Buffer2Datos(const std::uint8_t* bytes, std::uint16_t length) override;

    // Either direction, any command.
    bool setNroSecFrame(std::uint32_t value);
    std::uint32_t getNroSecFrame() const { return NroSecFrame; }

    bool setFragmentoFlags(std::uint8_t value); // CHECKUPDATE
    bool setLenFrag(std::uint16_t value);       // CHECKUPDATE (the list's), GETUPDATE (the fragment's)
    // CHECKUPDATE: an index below the number of keys overwrites that key, any other appends one.
    // GETUPDATE, UPDATERESULT: the single record's key; the index must be 0.
    bool setIdUpdate(std::uint16_t IdTipoUpd, std::uint8_t IdDisp, std::uint32_t Version, std::uint16_t index);
    bool setOffset(std::uint32_t value);     // GETUPDATE, SENDFILE
    bool setResultCode(std::uint32_t value); // UPDATERESULT
    bool setFormato(std::uint16_t value);    // UPDATERESULT, CHECKUPLOADFILE
    bool setLenFile(std::uint32_t value);    // UPDATERESULT, CHECKUPLOADFILE
    // UPDATERESULT, CHECKUPLOADFILE, once the record exists: the first GetLenFirma() bytes travel.
    bool setFirmaFile(const std::uint8_t (&firma)[LEN_FIRMA_FIELD]);
    bool setIdUpload(std::uint16_t IdTipoFile, std::uint8_t IdDisp); // CHECKUPLOADFILE
    bool setFileName(const std::string& name);                       // CHECKUPLOADFILE
    bool setFileDescriptor(std::uint32_t value);                     // SENDFILE, UPLOADRESULT
    bool setDatos(const std::uint8_t* bytes, std::uint16_t length);  // SENDFILE
    bool setTipoCiclo(std::uint8_t value);                           // GETTOKEN

    bool getTimeStamp(std::uint32_t& value) const;     // CHECKUPDATE
    bool getFragmentoFlags(std::uint8_t& value) const; // CHECKUPDATE
    // CHECKUPDATE: the entry number index; false past the last entry.
    bool getIdUpdate(std::uint16_t& IdTipoUpd, std::uint8_t& IdDisp, std::uint32_t& Version, std::uint16_t index) const;
    bool getFormato(std::uint16_t& value, std::uint16_t index) const;
    bool getLenFile(std::uint32_t& value, std::uint16_t index) const; // value is 0 on a refusal
    bool getFirmaFile(std::uint8_t (&firma)[LEN_FIRMA_FIELD], std::uint16_t index) const;
    // GETUPDATE, UPDATERESULT, CHECKUPLOADFILE, SENDFILE: from the single record.
    bool getOffset(std::uint32_t& value) const;
    bool getFileDescriptor(std::uint32_t& value) const; // UPDATERESULT, CHECKUPLOADFILE
    // GETUPDATE: copies at most length received bytes and sets length to the count copied.
    bool getDatos(std::uint8_t* destination, std::uint16_t& length) const;
    bool getToken(std::uint8_t (&token)[LEN_TOKEN]) const; // GETTOKEN

    // On a response: another header or another sequence number than the request's.
    bool differsFromRequest(const ProtocoloUpdater& request) const;
    bool matchesRequest(const ProtocoloUpdater& request) const;

    // Makes the empty record the current request command needs, when it has none.
    bool createRecord();

    // The decoders of a successful response (result code 0), one per command; each refuses a
    // request object and leaves the payload untouched when it refuses.
    bool decodeCheckUpdate(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeGetUpdate(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeUpdateResult(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeGetToken(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeCheckUploadFile(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeSendFile(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeUploadResult(const std::uint8_t* bytes, std::uint16_t length);

private:
    // The single record of kind R, made zeroed when the list is empty; null when another kind or more
    // than one record is held.
    template <typename R>
    R* singleRecord(bool make);
    // Applies set to the single record of the current request command when that command is one of
    // the kinds' commands; the record is made zeroed when there is none and make is true.
    template <typename... Kinds, typename Set>
    bool setIn(Set&& set, bool make = true);
    template <typename R>
    const R* singleRecord() const;
    const UpdateEntry* entry(std::uint16_t index) const;
    bool settable(std::initializer_list<std::uint8_t> commands) const;
    bool gettable(std::initializer_list<std::uint8_t> commands) const;
    bool decodeSequenceOnly(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeDescriptorAnswer(const std::uint8_t* bytes, std::uint16_t length);
    bool decodeOffsetAnswer(const std::uint8_t* bytes, std::uint16_t length);

    std::uint32_t NroSecFrame = 0;
    std::string FileName;
    std::vector<Record> records;
    std::uint8_t FragmentoFlags = 0;
    std::uint16_t LenFrag = 0;
    std::uint32_t TimeStamp = 0;
    std::uint8_t responseFlags = 0;
    std::vector<std::uint8_t> receivedData;
    std::vector<std::uint8_t> dataToSend;
};

} // namespace LibUpdater
