#pragma once

#include "updater/core/IdUpdate.h"
#include "updater/core/UpdateMarks.h"

#include <QByteArray>
#include <QtGlobal>

// One mark of the interface implementation's in-memory mark store, which keeps marks for the life of
// the process only. The marks the update core relies on live in the marks database; this store is
// there for an application without one and no flow of this program uses it. The update type is kept
// in 8 bits, as the store always has.
class MemoryMark
{
public:
    MemoryMark();
    MemoryMark(MarkId kind, quint8 idDisp, quint16 idTipoUpd, quint32 version, const QByteArray& data);
    ~MemoryMark();

    // When the record is of that kind: its key into key, and true.
    bool matchKind(MarkId kind, IdUpdate& key) const;
    bool matches(MarkId kind, quint8 idDisp, quint16 idTipoUpd) const;

    MarkId markId = MarkId::APPLYSTART;
    quint8 idDisp = 0;
    quint8 idTipoUpd = 0;
    quint32 version = 0;
    QByteArray data;
};
