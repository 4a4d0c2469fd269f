#pragma once

// What the update core's tests share beside the test interface: the configuration they build cores
// from, signatures computed apart from the library, files and folders of the test's HOME, and the
// marks of a key written as one text.

#include "UpdaterTestInterfaz.h"
#include "support/FrameCrc.h"
#include "support/TestEnvironment.h"
#include "updater/core/UpdateFiles.h"
#include "updater/core/UpdateMarks.h"
#include "updater/core/UpdaterCoreConfig.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstring>

namespace coretest
{

inline UpdaterCoreConfig testConfig()
{
    UpdaterCoreConfig c;
    c.IdTerminal = 77;
    c.CicloUpdate_Tout = 60;
    c.Cmd_Reint = 2;
    c.Cmd_Tout = 800; // short, yet far above a loaded machine's round trip
    c.DirDownload = UpdaterTestInterfaz::downloadDir();
    c.DirUpdates = UpdaterTestInterfaz::updatesDir();
    c.DirResults = UpdaterTestInterfaz::resultsDir();
    return c;
}

// The signature of some content as the update server computes it: zlib's CRC-32 from the
// installation's signature start value, least significant byte first in a 32-byte field.
struct Firma
{
    std::uint8_t bytes[LEN_FIRMA_FIELD] = {};
};

inline Firma firmaOf(const QByteArray& content)
{
    const std::uint32_t crc = KiroTest::signatureCrc(content);
    Firma f;
    for (int i = 0; i < 4; ++i)
        f.bytes[i] = std::uint8_t(crc >> (8 * i));
    return f;
}

// The signature as the core's lines write it: "0x%08X" of the 32-bit value.
inline QString firmaText(const QByteArray& content)
{
    return QString::asprintf("0x%08X", unsigned(KiroTest::signatureCrc(content)));
}

inline QByteArray content(int size, char seed = 'a')
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + (i * 7 + i / 251) % 23);
    return b;
}

inline QString fileName(const Key& k)
{
    return QString::fromStdString(UpdateFileName(k.IdDisp, k.IdTipoUpd, k.Version));
}

inline QString downloadFile(const Key& k)
{
    return QString::fromStdString(UpdaterTestInterfaz::downloadDir()) + "/" + fileName(k);
}

inline QString updateFolder(const Key& k)
{
    return QString::fromStdString(UpdaterTestInterfaz::updatesDir()) + "/" + fileName(k);
}

inline QString updateFile(const Key& k)
{
    return updateFolder(k) + "/" + fileName(k);
}

using KiroTest::readFile;
using KiroTest::writeFile;

// A fresh start: no marks, no update folders.
inline void freshState()
{
    UpdaterTestInterfaz::clearMarks();
    QDir(UpdaterTestInterfaz::dataFolder() + "/Update").removeRecursively();
}

inline MarkDwld2 dwld2(const QByteArray& data, std::uint16_t formato = 0)
{
    MarkDwld2 r;
    std::memset(&r, 0, sizeof r);
    r.Formato = formato;
    r.LenFile = std::uint32_t(data.size());
    std::memcpy(r.Firma, firmaOf(data).bytes, sizeof r.Firma);
    return r;
}

inline MarkApply3 apply3(ApplyCode code)
{
    MarkApply3 r;
    std::memset(&r, 0, sizeof r);
    r.Code = code;
    return r;
}

// The marks of a key in a fixed order, with the codes of VERIFY2 and APPLY3: "DWLD2 VERIFY2=0 APPLY3=37".
inline QString marksOf(const Key& key)
{
    QStringList out;
    for (const MarkKind& k : AllMarkKinds) {
        const std::vector<Key> keys = UpdaterTestInterfaz::keysWith(k.kind);
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            continue;
        QString text = k.name;
        if (k.kind == MarkId::VERIFY2) {
            MarkVerify2 v{};
            if (UpdaterTestInterfaz::readMarkData(k.kind, key, &v, sizeof v))
                text += "=" + QString::number(v.Code);
        } else if (k.kind == MarkId::APPLY3) {
            MarkApply3 a;
            if (UpdaterTestInterfaz::readMarkData(k.kind, key, &a, sizeof a))
                text += "=" + QString::number(a.Code);
        }
        out << text;
    }
    return out.join(' ');
}

} // namespace coretest
