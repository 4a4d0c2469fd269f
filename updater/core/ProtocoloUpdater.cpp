#include "updater/core/ProtocoloUpdater.h"

#include "updater/core/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace LibUpdater
{

namespace
{

// Byte counts of the fixed parts on the wire: 7 is sequence 4 + flags 1 + fragment length 2, a key
// is type 2 + device 1 + version 4, and the list head is sequence 4 + time stamp 4 + flags 1. An
// entry of 17 is a key plus format 2, file length 4 and signature 4, so it depends on
// GetLenFirma() being 4.
constexpr std::uint16_t LEN_SEQUENCE = 4;
constexpr std::uint16_t LEN_CHECKUPDATE_HEAD = 7;
constexpr std::uint16_t LEN_MODULE_KEY = 7;
constexpr std::uint16_t LEN_UPDATELIST_HEAD = 9;
constexpr std::uint16_t LEN_UPDATE_ENTRY = 17;
constexpr std::uint16_t LEN_GETUPDATE_HEAD = 8;

// Appends fields in wire order to a payload of a known final size.
class PayloadWriter
{
public:
    // The size is only a reservation that avoids reallocation; the payload's real length is
    // whatever the calls append.
    explicit PayloadWriter(std::size_t size) { bytes.reserve(size); }
    PayloadWriter& u8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    PayloadWriter& u16(std::uint16_t v)
    {
        std::uint8_t b[2];
        writeU16BE(b, v);
        return raw(b, 2);
    }
    PayloadWriter& u32(std::uint32_t v)
    {
        std::uint8_t b[4];
        writeU32BE(b, v);
        return raw(b, 4);
    }
    PayloadWriter& raw(const std::uint8_t* p, std::size_t n)
    {
        bytes.insert(bytes.end(), p, p + n);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// The request command whose values a record kind holds.
template <typename R>
struct RecordOf;
// The primary template has no body, so using setIn with a kind that lacks a specialization here
// fails to compile. ModuleKey has none because CHECKUPDATE holds a list of keys rather than a
// single record.
template <>
struct RecordOf<FragmentRequest>
{
    static constexpr std::uint8_t command = GETUPDATE;
};
template <>
struct RecordOf<ResultReport>
{
    static constexpr std::uint8_t command = UPDATERESULT;
};
template <>
struct RecordOf<TokenRequest>
{
    static constexpr std::uint8_t command = GETTOKEN;
};
template <>
struct RecordOf<UploadRequest>
{
    static constexpr std::uint8_t command = CHECKUPLOADFILE;
};
template <>
struct RecordOf<FragmentSend>
{
    static constexpr std::uint8_t command = SENDFILE;
};
template <>
struct RecordOf<UploadClose>
{
    static constexpr std::uint8_t command = UPLOADRESULT;
};

// Used for failed responses, where the payload looks the same for each command and an unknown
// number would otherwise be accepted.
bool isCommand(std::uint8_t command)
{
    switch (command) {
    case CHECKUPDATE:
    case GETUPDATE:
    case UPDATERESULT:
    case GETTOKEN:
    case CHECKUPLOADFILE:
    case SENDFILE:
    case UPLOADRESULT:
        return true;
    default:
        return false;
    }
}

} // namespace

ProtocoloUpdater::ProtocoloUpdater(std::uint32_t direction)
    : ProtocoloOrvan(direction)
{
}

ProtocoloUpdater::~ProtocoloUpdater() = default;

// Afterwards the getters that read records refuse, the next setter starts a zeroed record, and a
// CHECKUPDATE request builds with no keys.
void ProtocoloUpdater::clearDatos()
{
    records.clear();
    receivedData.clear();
    dataToSend.clear();
}

template <typename R>
R* ProtocoloUpdater::singleRecord(bool make)
{
    // Creation happens only on an empty list, so a record of another kind is never replaced; it
    // makes the call return null instead.
    if (records.empty() && make)
        records.emplace_back(R{});
    return records.size() == 1 ? std::get_if<R>(&records.front()) : nullptr;
}

template <typename R>
const R* ProtocoloUpdater::singleRecord() const
{
    return records.size() == 1 ? std::get_if<R>(&records.front()) : nullptr;
}

// An index past the end and a record of another kind both give null, so callers need a single
// check.
const UpdateEntry* ProtocoloUpdater::entry(std::uint16_t index) const
{
    return index < records.size() ? std::get_if<UpdateEntry>(&records[index]) : nullptr;
}

// The direction is tested along with the command because request and response share the same
// command numbers.
bool ProtocoloUpdater::settable(std::initializer_list<std::uint8_t> commands) const
{
    return !isResponse() && std::find(commands.begin(), commands.end(), getComando()) != commands.end();
}

bool ProtocoloUpdater::gettable(std::initializer_list<std::uint8_t> commands) const
{
    return isResponse() && std::find(commands.begin(), commands.end(), getComando()) != commands.end();
}

// ---- setters ----

template <typename... Kinds, typename Set>
bool ProtocoloUpdater::setIn(Set&& set, bool make)
{
    // Checked before any record is touched, so a setter called on a response can't disturb the
    // decoded records.
    if (isResponse())
        return false;
    const auto apply = [&](auto* record) {
        if (!record)
            return false;
        set(*record);
        return true;
    };
    // The command comparison comes first in each term, so singleRecord runs, and possibly creates
    // a record, only for the kind of the current command. For setOffset on SENDFILE the
    // FragmentRequest term stops at its comparison and the FragmentSend term does the work; with
    // no matching kind the fold yields false.
    return ((getComando() == RecordOf<Kinds>::command && apply(singleRecord<Kinds>(make))) || ...);
}

// Never refuses. On a response, the next successful decode overwrites the value with the one
// received.
bool ProtocoloUpdater::setNroSecFrame(std::uint32_t value)
{
    NroSecFrame = value;
    return true;
}

bool ProtocoloUpdater::setFragmentoFlags(std::uint8_t value)
{
    if (!settable({CHECKUPDATE}))
        return false;
    FragmentoFlags = value;
    return true;
}

bool ProtocoloUpdater::setLenFrag(std::uint16_t value)
{
    // The list request keeps its length in the member, next to the flags, while GETUPDATE keeps it
    // in the record; Datos2Buffer reads each from its own place.
    if (settable({CHECKUPDATE})) {
        LenFrag = value;
        return true;
    }
    return setIn<FragmentRequest>([&](auto& r) { r.LenFrag = value; });
}

bool ProtocoloUpdater::setIdUpdate(std::uint16_t IdTipoUpd, std::uint8_t IdDisp, std::uint32_t Version,
                                   std::uint16_t index)
{
    if (settable({CHECKUPDATE})) {
        const ModuleKey key{IdTipoUpd, IdDisp, Version};
        // Appending ignores the exact index: with two keys held, index 5 stores the new key at
        // position 2, and a later call with index 5 appends again.
        if (index < records.size())
            records[index] = key;
        else
            records.emplace_back(key);
        return true;
    }
    // Testing the index first means a refused call creates no record.
    return index == 0 && setIn<FragmentRequest, ResultReport>([&](auto& r) {
               r.IdTipoUpd = IdTipoUpd;
               r.IdDisp = IdDisp;
               r.Version = Version;
           });
}

bool ProtocoloUpdater::setOffset(std::uint32_t value)
{
    return setIn<FragmentRequest, FragmentSend>([&](auto& r) { r.Offset = value; });
}

bool ProtocoloUpdater::setResultCode(std::uint32_t value)
{
    return setIn<ResultReport>([&](auto& r) { r.ResultCode = value; });
}

bool ProtocoloUpdater::setFormato(std::uint16_t value)
{
    return setIn<ResultReport, UploadRequest>([&](auto& r) { r.Formato = value; });
}

bool ProtocoloUpdater::setLenFile(std::uint32_t value)
{
    return setIn<ResultReport, UploadRequest>([&](auto& r) { r.LenFile = value; });
}

// Passing false for make means another setter, such as setLenFile, must have created the record
// first; otherwise the signature is refused.
bool ProtocoloUpdater::setFirmaFile(const std::uint8_t (&firma)[LEN_FIRMA_FIELD])
{
    return setIn<ResultReport, UploadRequest>(
        [&](auto& r) {
            // Clearing the whole field first keeps the bytes beyond the signature zero, whatever
            // the caller's array holds there.
            std::memset(r.Firma, 0, LEN_FIRMA_FIELD);
            std::memcpy(r.Firma, firma, GetLenFirma());
        },
        false);
}

bool ProtocoloUpdater::setIdUpload(std::uint16_t IdTipoFile, std::uint8_t IdDisp)
{
    return setIn<UploadRequest>([&](auto& r) {
        r.IdTipoFile = IdTipoFile;
        r.IdDisp = IdDisp;
    });
}

// The name is a member, not part of UploadRequest, so setting it creates no record; the request
// can't be built until another upload setter has done so.
bool ProtocoloUpdater::setFileName(const std::string& name)
{
    if (!settable({CHECKUPLOADFILE}))
        return false;
    FileName = name;
    return true;
}

bool ProtocoloUpdater::setFileDescriptor(std::uint32_t value)
{
    return setIn<FragmentSend, UploadClose>([&](auto& r) { r.FileDescriptor = value; });
}

// Replaces earlier data with a copy. It makes no FragmentSend record, so setOffset or
// setFileDescriptor is needed as well before the request can be built.
bool ProtocoloUpdater::setDatos(const std::uint8_t* bytes, std::uint16_t length)
{
    if (!settable({SENDFILE}))
        return false;
    dataToSend.assign(bytes, bytes + length);
    return true;
}

bool ProtocoloUpdater::setTipoCiclo(std::uint8_t value)
{
    return setIn<TokenRequest>([&](auto& r) { r.TipoCiclo = value; });
}

// ---- getters ----

bool ProtocoloUpdater::getTimeStamp(std::uint32_t& value) const
{
    if (!gettable({CHECKUPDATE}))
        return false;
    value = TimeStamp;
    return true;
}

bool ProtocoloUpdater::getFragmentoFlags(std::uint8_t& value) const
{
    if (!gettable({CHECKUPDATE}))
        return false;
    // Received flags are kept apart from the FragmentoFlags that setFragmentoFlags stores for a
    // request.
    value = responseFlags;
    return true;
}

bool ProtocoloUpdater::getIdUpdate(std::uint16_t& IdTipoUpd, std::uint8_t& IdDisp, std::uint32_t& Version,
                                   std::uint16_t index) const
{
    if (!gettable({CHECKUPDATE}))
        return false;
    // Looked up before any output is written, so the caller's three variables are unchanged when
    // the index is past the list.
    const UpdateEntry* e = entry(index);
    if (!e)
        return false;
    IdTipoUpd = e->IdTipoUpd;
    IdDisp = e->IdDisp;
    Version = e->Version;
    return true;
}

bool ProtocoloUpdater::getFormato(std::uint16_t& value, std::uint16_t index) const
{
    if (!gettable({CHECKUPDATE}))
        return false;
    const UpdateEntry* e = entry(index);
    if (!e)
        return false;
    value = e->Formato;
    return true;
}

bool ProtocoloUpdater::getLenFile(std::uint32_t& value, std::uint16_t index) const
{
    if (!gettable({CHECKUPDATE}))
        return false;
    // Zeroed only after the command check: a missing entry yields 0, but a call on the wrong
    // command or direction leaves value as it was.
    value = 0;
    const UpdateEntry* e = entry(index);
    if (!e)
        return false;
    value = e->LenFile;
    return true;
}

bool ProtocoloUpdater::getFirmaFile(std::uint8_t (&firma)[LEN_FIRMA_FIELD], std::uint16_t index) const
{
    if (!gettable({CHECKUPDATE}))
        return false;
    // As in getLenFile, a missing entry leaves a zeroed result, while a wrong command leaves the
    // array alone.
    std::memset(firma, 0, LEN_FIRMA_FIELD);
    const UpdateEntry* e = entry(index);
    if (!e)
        return false;
    std::memcpy(firma, e->Firma, GetLenFirma());
    return true;
}

bool ProtocoloUpdater::getOffset(std::uint32_t& value) const
{
    if (!gettable({GETUPDATE, UPDATERESULT, CHECKUPLOADFILE, SENDFILE}))
        return false;
    // The kind of record held decides where the offset comes from, so the four commands need no
    // separate cases. A failed response stores no record, so with an empty list both attempts find
    // nothing and the call refuses.
    if (const OffsetAnswer* a = singleRecord<OffsetAnswer>()) {
        value = a->Offset;
        return true;
    }
    if (const DescriptorAnswer* a = singleRecord<DescriptorAnswer>()) {
        value = a->Offset;
        return true;
    }
    return false;
}

bool ProtocoloUpdater::getFileDescriptor(std::uint32_t& value) const
{
    if (!gettable({UPDATERESULT, CHECKUPLOADFILE}))
        return false;
    const DescriptorAnswer* a = singleRecord<DescriptorAnswer>();
    if (!a)
        return false;
    value = a->FileDescriptor;
    return true;
}

bool ProtocoloUpdater::getDatos(std::uint8_t* destination, std::uint16_t& length) const
{
    if (!gettable({GETUPDATE}))
        return false;
    // The OffsetAnswer shows that a fragment was decoded; without it the length is zeroed so the
    // caller doesn't take its buffer size for a byte count.
    if (!singleRecord<OffsetAnswer>()) {
        length = 0;
        return false;
    }
    // On entry length is the room in destination. With room for 1000 and 600 bytes received it
    // becomes 600; with room for 400 the remaining 200 are not copied and no error is reported.
    length = std::uint16_t(std::min<std::size_t>(length, receivedData.size()));
    // An empty fragment is still a success, and skipping the copy means neither pointer is used
    // then.
    if (length != 0)
        std::memcpy(destination, receivedData.data(), length);
    return true;
}

bool ProtocoloUpdater::getToken(std::uint8_t (&token)[LEN_TOKEN]) const
{
    if (!gettable({GETTOKEN}))
        return false;
    const TokenAnswer* a = singleRecord<TokenAnswer>();
    if (!a)
        return false;
    std::memcpy(token, a->Token, LEN_TOKEN);
    return true;
}

// Meaningful only after the response has been decoded, because its sequence number comes from the
// payload and not from the header.
bool ProtocoloUpdater::differsFromRequest(const ProtocoloUpdater& request) const
{
    return !sameHeader(request) || NroSecFrame != request.NroSecFrame;
}

bool ProtocoloUpdater::matchesRequest(const ProtocoloUpdater& request) const
{
    return !differsFromRequest(request);
}

bool ProtocoloUpdater::createRecord()
{
    return records.empty() &&
           setIn<FragmentRequest, ResultReport, TokenRequest, UploadRequest, FragmentSend, UploadClose>([](auto&) {});
}

// ---- the payload of a request ----

bool ProtocoloUpdater::Datos2Buffer(std::vector<std::uint8_t>& payload, std::uint16_t& length)
{
    // Outputs are emptied first and filled only at the end, so each refusal leaves an empty
    // payload and length 0.
    payload.clear();
    length = 0;
    if (isResponse())
        return false;

    std::vector<std::uint8_t> out;
    switch (getComando()) {
    case CHECKUPDATE: {
        // No keys is valid and gives just the 7-byte head; three keys give 7 + 3 * 7 = 28 bytes.
        // No count is written, so the number of keys follows from the length alone.
        PayloadWriter w(LEN_CHECKUPDATE_HEAD + LEN_MODULE_KEY * records.size());
        w.u32(NroSecFrame).u8(FragmentoFlags).u16(LenFrag);
        for (const Record& record : records) {
            const ModuleKey* k = std::get_if<ModuleKey>(&record);
            if (!k)
                return false;
            w.u16(k->IdTipoUpd).u8(k->IdDisp).u32(k->Version);
        }
        out = std::move(w.bytes);
        break;
    }
    case GETUPDATE: {
        const FragmentRequest* r = singleRecord<FragmentRequest>();
        if (!r)
            return false;
        // 17 = sequence 4 + type 2 + device 1 + version 4 + offset 4 + fragment length 2.
        PayloadWriter w(17);
        w.u32(NroSecFrame).u16(r->IdTipoUpd).u8(r->IdDisp).u32(r->Version).u32(r->Offset).u16(r->LenFrag);
        out = std::move(w.bytes);
        break;
    }
    case UPDATERESULT: {
        const ResultReport* r = singleRecord<ResultReport>();
        if (!r)
            return false;
        // 25 = sequence 4 + key 7 + result code 4 + format 2 + file length 4 + signature 4; only
        // the signature bytes travel, not the whole 32-byte field.
        PayloadWriter w(25);
        w.u32(NroSecFrame).u16(r->IdTipoUpd).u8(r->IdDisp).u32(r->Version).u32(r->ResultCode).u16(r->Formato);
        w.u32(r->LenFile).raw(r->Firma, GetLenFirma());
        out = std::move(w.bytes);
        break;
    }
    case GETTOKEN: {
        const TokenRequest* r = singleRecord<TokenRequest>();
        if (!r)
            return false;
        PayloadWriter w(5);
        w.u32(NroSecFrame).u8(r->TipoCiclo);
        out = std::move(w.bytes);
        break;
    }
    case CHECKUPLOADFILE: {
        const UploadRequest* r = singleRecord<UploadRequest>();
        if (!r)
            return false;
        // The name comes last with neither a length nor a terminator, so it runs to the end of the
        // payload. Any field added after it would be read as part of the name.
        PayloadWriter w(17 + FileName.size());
        w.u32(NroSecFrame).u16(r->IdTipoFile).u8(r->IdDisp).u16(r->Formato).u32(r->LenFile);
        w.raw(r->Firma, GetLenFirma());
        w.raw(reinterpret_cast<const std::uint8_t*>(FileName.data()), FileName.size());
        out = std::move(w.bytes);
        break;
    }
    case SENDFILE: {
        const FragmentSend* r = singleRecord<FragmentSend>();
        if (!r)
            return false;
        // The data likewise fills everything after the 12-byte head of sequence, descriptor and
        // offset.
        PayloadWriter w(12 + dataToSend.size());
        w.u32(NroSecFrame).u32(r->FileDescriptor).u32(r->Offset).raw(dataToSend.data(), dataToSend.size());
        out = std::move(w.bytes);
        break;
    }
    case UPLOADRESULT: {
        const UploadClose* r = singleRecord<UploadClose>();
        if (!r)
            return false;
        PayloadWriter w(8);
        w.u32(NroSecFrame).u32(r->FileDescriptor);
        out = std::move(w.bytes);
        break;
    }
    default:
        return false;
    }
    // The length travels in 16 bits.
    if (out.size() > 0xFFFF)
        return false;
    length = std::uint16_t(out.size());
    payload = std::move(out);
    return true;
}

// ---- the payload of a response ----

bool ProtocoloUpdater::Buffer2Datos(const std::uint8_t* bytes, std::uint16_t length)
{
    if (!isResponse())
        return false;
    // Handled before the result code is looked at because this answer carries only the sequence
    // number, whether it succeeded or failed.
    if (getComando() == UPLOADRESULT)
        return decodeUploadResult(bytes, length);
    // A failed response is expected to carry just the sequence number, which is still stored so
    // that matchesRequest works. The per-command decoders would refuse such a short payload.
    if (resultCode() != 0)
        return isCommand(getComando()) && decodeSequenceOnly(bytes, length);
    switch (getComando()) {
    case CHECKUPDATE:
        return decodeCheckUpdate(bytes, length);
    case GETUPDATE:
        return decodeGetUpdate(bytes, length);
    case UPDATERESULT:
        return decodeUpdateResult(bytes, length);
    case GETTOKEN:
        return decodeGetToken(bytes, length);
    case CHECKUPLOADFILE:
        return decodeCheckUploadFile(bytes, length);
    case SENDFILE:
        return decodeSendFile(bytes, length);
    default:
        return false;
    }
}

// Leaves the record list as it is, so values decoded earlier into the same object stay until
// clearDatos or another decoder replaces them.
bool ProtocoloUpdater::decodeSequenceOnly(const std::uint8_t* bytes, std::uint16_t length)
{
    if (!isResponse() || length != LEN_SEQUENCE)
        return false;
    NroSecFrame = readU32BE(bytes);
    return true;
}

bool ProtocoloUpdater::decodeCheckUpdate(const std::uint8_t* bytes, std::uint16_t length)
{
    // The entries must fill the rest exactly: 43 bytes is 9 + 2 * 17 and passes, 30 leaves a
    // remainder of 4 and is refused. A length of 9 is a valid empty list.
    if (!isResponse() || length < LEN_UPDATELIST_HEAD || (length - LEN_UPDATELIST_HEAD) % LEN_UPDATE_ENTRY != 0)
        return false;
    // Entries are collected aside and moved in at the end, so an exception while the list grows
    // leaves the former values intact.
    std::vector<Record> entries;
    entries.reserve((length - LEN_UPDATELIST_HEAD) / LEN_UPDATE_ENTRY);
    for (std::uint32_t at = LEN_UPDATELIST_HEAD; at < length; at += LEN_UPDATE_ENTRY) {
        const std::uint8_t* p = bytes + at;
        UpdateEntry e;
        // Offsets within an entry: type 0, device 2, version 3, format 7, file length 9, signature
        // 13, ending at 17.
        e.IdTipoUpd = readU16BE(p);
        e.IdDisp = p[2];
        e.Version = readU32BE(p + 3);
        e.Formato = readU16BE(p + 7);
        e.LenFile = readU32BE(p + 9);
        std::memcpy(e.Firma, p + 13, GetLenFirma());
        entries.emplace_back(e);
    }
    NroSecFrame = readU32BE(bytes);
    TimeStamp = readU32BE(bytes + 4);
    responseFlags = bytes[8];
    records = std::move(entries);
    return true;
}

bool ProtocoloUpdater::decodeGetUpdate(const std::uint8_t* bytes, std::uint16_t length)
{
    if (!isResponse() || length < LEN_GETUPDATE_HEAD)
        return false;
    NroSecFrame = readU32BE(bytes);
    // Assigning one element replaces any former records, which singleRecord relies on to find
    // exactly one.
    records.assign(1, OffsetAnswer{readU32BE(bytes + 4)});
    // All bytes after the head are the fragment; a length of exactly 8 leaves it empty.
    receivedData.assign(bytes + LEN_GETUPDATE_HEAD, bytes + length);
    return true;
}

// Shared by two commands whose answers have the same layout: sequence, descriptor, offset. The
// length must match exactly, so trailing bytes cause a refusal.
bool ProtocoloUpdater::decodeDescriptorAnswer(const std::uint8_t* bytes, std::uint16_t length)
{
    if (!isResponse() || length != 12)
        return false;
    NroSecFrame = readU32BE(bytes);
    records.assign(1, DescriptorAnswer{readU32BE(bytes + 4), readU32BE(bytes + 8)});
    return true;
}

// Same layout as the head of a GETUPDATE answer, but nothing may follow, and receivedData is not
// touched.
bool ProtocoloUpdater::decodeOffsetAnswer(const std::uint8_t* bytes, std::uint16_t length)
{
    if (!isResponse() || length != 8)
        return false;
    NroSecFrame = readU32BE(bytes);
    records.assign(1, OffsetAnswer{readU32BE(bytes + 4)});
    return true;
}

bool ProtocoloUpdater::decodeUpdateResult(const std::uint8_t* bytes, std::uint16_t length)
{
    return decodeDescriptorAnswer(bytes, length);
}

bool ProtocoloUpdater::decodeCheckUploadFile(const std::uint8_t* bytes, std::uint16_t length)
{
    return decodeDescriptorAnswer(bytes, length);
}

bool ProtocoloUpdater::decodeSendFile(const std::uint8_t* bytes, std::uint16_t length)
{
    return decodeOffsetAnswer(bytes, length);
}

bool ProtocoloUpdater::decodeGetToken(const std::uint8_t* bytes, std::uint16_t length)
{
    // Exactly 4 + 11 = 15 bytes; the token is copied as raw bytes with no terminator, so it must
    // not be handled as a C string.
    if (!isResponse() || length != LEN_SEQUENCE + LEN_TOKEN)
        return false;
    NroSecFrame = readU32BE(bytes);
    TokenAnswer a;
    std::memcpy(a.Token, bytes + LEN_SEQUENCE, LEN_TOKEN);
    records.assign(1, a);
    return true;
}

bool ProtocoloUpdater::decodeUploadResult(const std::uint8_t* bytes, std::uint16_t length)
{
    return decodeSequenceOnly(bytes, length);
}

} // namespace LibUpdater
