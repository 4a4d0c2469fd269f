#include "updater/app/Actualizador.h"

#include "engine/UpdateApplyServices.h"
#include "foundation/Config.h"
#include "foundation/Sqlite.h"
#include "foundation/Version.h"
#include "updater/app/UpdateKeys.h"
#include "updater/app/UpdaterAppLog.h"
#include "updater/support/CExec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace
{
// Size of a SHA-256 digest in bytes, used both to check a computed digest and to size the buffer
// for a kept one.
constexpr int kDigestLength = 32;

void logLine(const QString& text)
{
    writeUpdaterLine(QStringLiteral("Actualizador: ") + text);
}

void logError(const QString& text)
{
    writeUpdaterLine(QStringLiteral("*** ERROR Actualizador: ") + text);
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QDir::separator()) || folder.endsWith(QLatin1Char('/')) ? folder + name
                                                                                   : folder + QDir::separator() + name;
}

// Empties the installer folder of everything but the installer of that name.
void leaveOnlyInstaller(const QString& folder, const QString& name)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == name) {
            continue;
        }
        if (entry.isDir() && !entry.isSymLink()) {
            CExec::Rmdir(entry.absoluteFilePath());
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

// Deletes the installer digests kept for every other version than this one.
void dropOtherDigests(quint32 version)
{
    Sqlite db;
    std::vector<MarkKey> kept;
    if (db.listMarks(Actualizador::kInstallerDigestMark, kept)) {
        for (const MarkKey& key : kept) {
            if (key.version != version) {
                db.deleteMark(Actualizador::kInstallerDigestMark, key.tipoDisp, key.tipoUpd, key.version);
            }
        }
    }
}
} // namespace

Actualizador::Actualizador() = default;

Actualizador::~Actualizador() = default;

Actualizador* Actualizador::instance()
{
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static Actualizador* manager = new Actualizador();
    return manager;
}

// May be null: moveInstaller tests the pointer before each announcement and works without it.
void Actualizador::setTransaction(UpdateApplyServices* transaction)
{
    engine = transaction;
}

QString Actualizador::installerFolder() const
{
    return Config::instance()->getInstallerPath();
}

QString Actualizador::versionText(quint32 version)
{
    QStringList parts;
    for (int shift : {24, 16, 8, 0}) {
        parts << QString::number((version >> shift) & 0xFF);
    }
    return parts.join(QLatin1Char('.'));
}

// Expects the version as hexadecimal text: "1020304" gives "KiroInstallerV1.2.3.4.exe". Text that
// is not hexadecimal or exceeds 32 bits counts as version 0, which keptDigest refuses later.
QString Actualizador::installerName(const QString& hexText)
{
    bool ok = false;
    quint32 version = hexText.toUInt(&ok, 16);
    if (!ok) {
        version = 0;
    }
    return QStringLiteral("KiroInstallerV") + versionText(version) + ".exe";
}

// Reverses installerName and returns 0 when the prefix or ".exe" is missing. Text before the
// prefix is ignored, so the relative paths from listRecursive can be passed as they are.
quint32 Actualizador::versionFromInstallerName(const QString& name)
{
    static const QString prefix = QStringLiteral("KiroInstallerV");
    const int start = name.indexOf(prefix);
    if (start < 0) {
        return 0;
    }
    QString kept = name.mid(start + prefix.size());
    const int end = kept.lastIndexOf(QStringLiteral(".exe"));
    if (end < 0) {
        return 0;
    }
    kept.truncate(end);
    const QStringList parts = kept.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    quint32 version = 0;
    // Missing or non-numeric parts count as 0 and parts after the fourth are ignored: "1.2" gives
    // 0x01020000. Only the low byte of a part is used, so 300 counts as 44; the name comparison in
    // keptDigest rejects such names.
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const quint32 number = parts[i].toUInt(&ok, 10);
        if (ok) {
            version += (number & 0xFF) << (8 * (3 - i));
        }
    }
    return version;
}

// Returns paths relative to `folder`, each subfolder followed by its contents.
QStringList Actualizador::listRecursive(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    // An empty path must be caught here, since QDir would take it for the current directory.
    if (folder.isEmpty() || !dir.exists()) {
        return out;
    }
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        out << entry.fileName();
        // A linked folder could lead back into this one.
        if (entry.isDir() && !entry.isSymLink()) {
            for (const QString& sub : listRecursive(joined(folder, entry.fileName()))) {
                out << entry.fileName() + QDir::separator() + sub;
            }
        }
    }
    return out;
}

// Returns the running version and an empty path when no newer verified installer is found.
quint32 Actualizador::newestInstaller(QString& path)
{
    logLine(QStringLiteral("Busca versiones"));
    const QString folder = installerFolder();
    quint32 best = getAppVersion();
    path.clear();
    for (const QString& entry : listRecursive(folder)) {
        logLine(QStringLiteral("Arhivos de version encontrado: ") + entry);
        const quint32 v = versionFromInstallerName(entry);
        logLine(QStringLiteral("Installer verion: ") + QString::number(v));
        // Tested before the digest, so only files that would beat the best so far are read in
        // full.
        if (v <= best) {
            continue;
        }
        const QString candidate = joined(folder, entry);
        if (isVerifiedInstaller(candidate)) {
            // Raised only after verification; an unverified 1.3 therefore cannot hide a verified
            // 1.2.
            best = v;
            path = candidate;
        } else {
            logLine(QStringLiteral("Instalador no verificado: ") + entry);
        }
    }
    return best;
}

// With a newer verified installer waiting, this is that installer's version, not the running one.
quint32 Actualizador::installedVersion()
{
    QString path;
    return newestInstaller(path);
}

QString Actualizador::pendingInstaller()
{
    // The search has verified the installer it names already; the launcher checks it again before
    // it starts it.
    QString path;
    const quint32 v = newestInstaller(path);
    logLine(QStringLiteral("App version: ") + QString::number(v));
    // The search starts at the running version and only goes up, so equality means that nothing
    // newer was found.
    if (v == getAppVersion()) {
        return QString();
    }
    logLine(QStringLiteral("BUSCANDO VERSIONES"));
    logLine(QStringLiteral("Release folder"));
    return path;
}

// Takes what follows the last underscore as the hexadecimal version: "app_01020304" leads to
// "KiroInstallerV1.2.3.4.exe". An extension after the digits would make the number invalid and the
// version 0.
QString Actualizador::installerNameFromDownload(const QString& path)
{
    const int separator = path.lastIndexOf(QDir::separator());
    const QString fileName = separator < 0 ? path : path.mid(separator + 1);
    logLine(QStringLiteral("Nombre de archivo detectado: ") + fileName);
    const int underscore = fileName.lastIndexOf(QLatin1Char('_'));
    const QString versionPart = underscore < 0 ? fileName : fileName.mid(underscore + 1);
    logLine(QStringLiteral("Version detectada: ") + versionPart);
    return installerName(versionPart);
}

// What the steps of one move share.
struct Actualizador::InstallerMove
{
    QString path;           // the verified download
    QString folder;         // the installer folder
    QString name;           // the installer name
    QString target;         // the installer's place: the folder and the name
    QString failure;        // what the error lines say of the move
    QString staging;        // the download's hidden name next to its place
    QString setAside;       // the hidden name an installer of the same name waits under
    QByteArray digest;      // the download's SHA-256
    bool replacing = false; // an installer of the same name was in its place
};

bool Actualizador::moveInstaller(const QString& path)
{
    InstallerMove move;
    move.path = path;
    move.folder = installerFolder();
    move.name = installerNameFromDownload(path);
    move.target = joined(move.folder, move.name);
    move.failure = QStringLiteral("moviendo archivo: ") + path + " a " + move.target;

    if (!QFileInfo(path).isFile()) {
        return alreadyMoved(move);
    }
    if (!fileDigest(path, move.digest)) {
        logError(move.failure + ". No se pudo leer el archivo");
        return false;
    }
    if (!placeInstaller(move) || !keepPlacedDigest(move)) {
        return false;
    }
    leaveOnlyInstaller(move.folder, move.name);
    dropOtherDigests(versionFromInstallerName(move.name));
    removeTempFolder();
    CExec::Rmdir(Config::instance()->getDownloadedPath());
    logLine(QStringLiteral("Archivo movio de ") + path + " a " + move.target);
    if (engine) {
        engine->anunciarInstalador(move.target);
    }
    return true;
}

bool Actualizador::alreadyMoved(const InstallerMove& move)
{
    // Asked again for an installer moved before: it waits in its place already.
    if (isVerifiedInstaller(move.target)) {
        logLine(QStringLiteral("Instalador ya movido: ") + move.target);
        if (engine) {
            engine->anunciarInstalador(move.target);
        }
        return true;
    }
    logError(move.failure + ". No existe el archivo");
    return false;
}

bool Actualizador::placeInstaller(InstallerMove& move)
{
    // The download goes next to its place under a hidden name first, and an installer of the same name
    // is set aside under another one until the new one is in place and its digest kept; each step
    // that fails puts back what the steps before it moved, so every file, that installer included,
    // stays as it was.
    QDir().mkpath(move.folder);
    move.staging = joined(move.folder, QStringLiteral(".") + move.name + ".part");
    move.setAside = joined(move.folder, QStringLiteral(".") + move.name + ".old");
    QFile::remove(move.staging);
    if (!renameFile(move.path, move.staging)) {
        logError(move.failure);
        return false;
    }
    const QFileInfo existing(move.target);
    move.replacing = existing.exists() || existing.isSymLink();
    if (move.replacing) {
        QFile::remove(move.setAside);
        if (!renameFile(move.target, move.setAside)) {
            putBack(move.staging, move.path);
            logError(move.failure);
            return false;
        }
    }
    if (!renameFile(move.staging, move.target)) {
        if (move.replacing) {
            putBack(move.setAside, move.target);
        }
        putBack(move.staging, move.path);
        logError(move.failure);
        return false;
    }
    return true;
}

bool Actualizador::keepPlacedDigest(const InstallerMove& move)
{
    if (keepDigest(versionFromInstallerName(move.name), move.digest)) {
        return true;
    }
    // Not offered without its digest: the download goes back, and the installer it replaced with it,
    // whose digest is still the one kept.
    logError(QStringLiteral("guardando firma del instalador: ") + move.target);
    putBack(move.target, move.path);
    if (move.replacing) {
        putBack(move.setAside, move.target);
    }
    return false;
}

void Actualizador::putBack(const QString& from, const QString& to)
{
    if (!renameFile(from, to)) {
        logError(QStringLiteral("devolviendo archivo: ") + from + " a " + to);
    }
}

// An empty function brings QFile::rename back. The moves in moveInstaller, including those that
// put files back, pass through this hook, so a test can make a chosen step fail.
void Actualizador::setRenameForTests(RenameFunction rename)
{
    renameHook = std::move(rename);
}

bool Actualizador::renameFile(const QString& from, const QString& to)
{
    return renameHook ? renameHook(from, to) : QFile::rename(from, to);
}

QString Actualizador::releaseInstallerPath() const
{
    // number() drops leading zeros (0x01020304 gives "1020304"), which installerName reads back to
    // the same value.
    return joined(installerFolder(), installerName(QString::number(getAppVersion(), 16)));
}

bool Actualizador::releaseInstallerExists()
{
    const QString path = releaseInstallerPath();
    logLine(QStringLiteral("Path file of this number release: ") + path);
    return QFileInfo(path).isFile();
}

void Actualizador::deleteReleaseInstaller()
{
    const QString path = releaseInstallerPath();
    logLine(QStringLiteral("Elimina instalador: ") + path);
    QFile::remove(path);
    Sqlite db;
    // Removed even if the file could not be deleted; without its digest a leftover file no longer
    // passes verification.
    db.deleteMark(kInstallerDigestMark, DISP_APPLICATION, UPD_INSTALLER, getAppVersion());
}

void Actualizador::removeTempFolder()
{
    CExec::Rmdir(Config::instance()->getTempPath());
}

// Keeps the digest of a file where it lies, without moving it. Its name must carry the version,
// since that becomes the key.
bool Actualizador::registerInstaller(const QString& path)
{
    QByteArray digest;
    if (!fileDigest(path, digest)) {
        return false;
    }
    return keepDigest(versionFromInstallerName(QFileInfo(path).fileName()), digest);
}

// keptDigest reads with the same mark, device and update type and version; a change of the key
// must be made in both.
bool Actualizador::keepDigest(quint32 version, const QByteArray& digest)
{
    Sqlite db;
    return db.setMark(kInstallerDigestMark, DISP_APPLICATION, UPD_INSTALLER, version,
                      reinterpret_cast<const quint8*>(digest.constData()), quint32(digest.size()));
}

// The kept digest is fetched first, so a file refused by name or place is not read at all.
bool Actualizador::isVerifiedInstaller(const QString& path)
{
    const QByteArray kept = keptDigest(path);
    QByteArray digest;
    return !kept.isEmpty() && fileDigest(path, digest) && digest == kept;
}

// Returns an empty array for a file that is not acceptable: a link, a file outside the installer
// folder or in a subfolder of it, an inexact name or one without a kept digest.
QByteArray Actualizador::keptDigest(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile() || file.isSymLink()) {
        return QByteArray();
    }
    // Compared in canonical form, so that links and ".." in either path do not matter.
    const QString folder = QFileInfo(installerFolder()).canonicalFilePath();
    if (folder.isEmpty() || file.canonicalPath() != folder) {
        return QByteArray();
    }
    quint32 version = versionFromInstallerName(file.fileName());
    // Allows one spelling per version: "KiroInstallerV01.2.3.4.exe" parses to the same number as
    // "KiroInstallerV1.2.3.4.exe" but is refused.
    if (version == 0 || file.fileName() != installerName(QString::number(version, 16))) {
        return QByteArray();
    }
    QByteArray kept(kDigestLength, '\0');
    const quint32 length = kDigestLength;
    Sqlite db;
    if (!db.getMark(kInstallerDigestMark, DISP_APPLICATION, UPD_INSTALLER, &version,
                    reinterpret_cast<quint8*>(kept.data()), &length)) {
        return QByteArray();
    }
    return kept;
}

bool Actualizador::fileDigest(const QString& path, QByteArray& digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file in pieces instead of loading a whole installer into memory. On a read error
    // `digest` keeps its previous value.
    if (!hash.addData(&file)) {
        return false;
    }
    digest = hash.result();
    return digest.size() == kDigestLength;
}
