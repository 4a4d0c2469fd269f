#pragma once

#include "foundation/Sqlite.h"
#include "updater/core/IdUpdate.h"
#include "updater/core/UpdateMarks.h"

#include <vector>

// The keys of the marks of one kind in the marks table (written by foundation/Sqlite.cpp) as the update
// library's keys, appended to list in the table's order; false, with list as it was, when the table cannot be
// read. The one place where the table's key columns become update keys: the marks interface
// (CUpdaterInterfazMarks.cpp) and the update core's test interface both use it, so it is header-only and
// needs nothing else of this library.
inline bool listMarkKeys(MarkId kind, std::vector<IdUpdate>& list)
{
    std::vector<MarkKey> rows;
    if (!Sqlite().listMarks(quint32(kind), rows))
        return false;
    for (const MarkKey& row : rows)
        list.push_back(IdUpdate{row.tipoDisp, row.tipoUpd, row.version});
    return true;
}
