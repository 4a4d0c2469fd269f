/*
 * Keeps one mark as plain values and tells whether it fits a request.
 */
#include "updater/app/MemoryMark.h"

MemoryMark::MemoryMark() = default;

MemoryMark::MemoryMark(MarkId kind, quint8 disp, quint16 tipoUpd, quint32 ver, const QByteArray& bytes)
    : markId(kind)
    , idDisp(disp)
    , idTipoUpd(quint8(tipoUpd))
    , version(ver)
    , data(bytes)
{
}

MemoryMark::~MemoryMark() = default;

bool MemoryMark::matchKind(MarkId kind, IdUpdate& key) const
{
    if (kind != markId) {
        return false;
    }
    key.IdDisp = idDisp;
    key.IdTipoUpd = idTipoUpd;
    key.Version = version;
    return true;
}

bool MemoryMark::matches(MarkId kind, quint8 disp, quint16 tipoUpd) const
{
    // The requested type is cut to 8 bits like the stored one; uncut, 0x0102 would never find the
    // mark saved for it as 0x02.
    return kind == markId && disp == idDisp && quint8(tipoUpd) == idTipoUpd;
}
