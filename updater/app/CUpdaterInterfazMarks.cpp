// The update core's marks: each operation is one call of the marks table of marks.db, which
// foundation/Sqlite.cpp writes, on a fresh database helper; the table's keys become update keys through
// listMarkKeys (MarkKeys.h). Also the in-memory mark store, which no flow uses.

#include "foundation/Sqlite.h"
#include "updater/app/CUpdaterInterfazImplementation.h"
#include "updater/app/MarkKeys.h"

#include <cstring>

bool CUpdaterInterfazImplementation::SetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                             std::uint32_t Version, const void* data, std::uint32_t length)
{
    Sqlite db;
    // The table knows a kind only by the number of its MarkId, here as in the get, list and delete
    // calls. Renumbering the enum would therefore cut existing rows in marks.db off from their
    // kind.
    return db.setMark(quint32(kind), IdDisp, IdTipoUpd, Version, static_cast<const quint8*>(data), length);
}

bool CUpdaterInterfazImplementation::GetMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                             std::uint32_t* Version, void* data, std::uint32_t* length)
{
    Sqlite db;
    return db.getMark(quint32(kind), IdDisp, IdTipoUpd, Version, static_cast<quint8*>(data), length);
}

// Appends to list without clearing it; on false the list is unchanged.
bool CUpdaterInterfazImplementation::ListMarks(MarkId kind, std::vector<IdUpdate>& list)
{
    return listMarkKeys(kind, list);
}

void CUpdaterInterfazImplementation::DeleteMark(MarkId kind, std::uint8_t IdDisp, std::uint16_t IdTipoUpd,
                                                std::uint32_t Version)
{
    Sqlite db;
    db.deleteMark(quint32(kind), IdDisp, IdTipoUpd, Version);
}

// Takes no kind, so the table call is given only device, type and version.
void CUpdaterInterfazImplementation::DeleteMarks(std::uint8_t IdDisp, std::uint16_t IdTipoUpd, std::uint32_t Version)
{
    Sqlite db;
    db.deleteMarks(IdDisp, IdTipoUpd, Version);
}

// Keeps one entry per kind, device, type and version: the same version again replaces its bytes,
// another version adds an entry beside it.
void CUpdaterInterfazImplementation::memoryMarkStore(MarkId kind, const IdUpdate& key, const void* data, quint32 length)
{
    // Copies the bytes, so the caller may reuse its buffer; null data is stored as an empty mark
    // whatever length says.
    const QByteArray bytes(static_cast<const char*>(data), data ? int(length) : 0);
    for (MemoryMark& mark : memoryMarks) {
        if (mark.matches(kind, key.IdDisp, key.IdTipoUpd) && mark.version == key.Version) {
            mark.data = bytes;
            return;
        }
    }
    memoryMarks.emplace_back(kind, key.IdDisp, key.IdTipoUpd, key.Version, bytes);
}

// A nonzero *version asks for exactly that version; zero asks for the highest stored one and
// receives its number.
bool CUpdaterInterfazImplementation::memoryMarkFetch(MarkId kind, quint8 idDisp, quint16 idTipoUpd, quint32* version,
                                                     void* buffer, quint32 length)
{
    if (!version) {
        return false;
    }
    const MemoryMark* found = nullptr;
    for (const MemoryMark& mark : memoryMarks) {
        if (!mark.matches(kind, idDisp, idTipoUpd)) {
            continue;
        }
        // With versions 3, 7 and 5 stored and *version 0, found moves from 3 to 7 and stays there,
        // as 5 is not greater.
        if (*version != 0 ? mark.version == *version : (!found || mark.version > found->version)) {
            found = &mark;
        }
    }
    if (!found) {
        return false;
    }
    // Filled in before the size check, so the caller learns the version even when the fetch then
    // returns false.
    if (*version == 0) {
        *version = found->version;
    }
    // The length must match exactly: 8 stored bytes asked for as 16 copy nothing. A null buffer is
    // accepted only for an empty mark.
    if (quint32(found->data.size()) != length || (length > 0 && !buffer)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(buffer, found->data.constData(), length);
    }
    return true;
}

bool CUpdaterInterfazImplementation::memoryMarkList(MarkId kind, std::vector<IdUpdate>& list)
{
    for (const MemoryMark& mark : memoryMarks) {
        IdUpdate key;
        if (mark.matchKind(kind, key)) {
            list.push_back(key);
        }
    }
    // True even when no mark matched and nothing was appended.
    return true;
}
