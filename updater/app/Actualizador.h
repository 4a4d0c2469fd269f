#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class UpdateApplyServices;

// The installer manager: owns the installer folder and the naming of application installers in it
// ("KiroInstallerV" + a.b.c.d + ".exe"). It moves a verified installer download into the folder, has
// the main window offer it, tells the update library which application version counts as installed,
// and finds the installer to offer at start-up.
//
// Only installers it moved into the folder itself count: each one's SHA-256 is kept in the marks
// database, and an installer is offered, started or counted as installed only while it is a direct
// child of the folder, carries its version's name and still has that digest.
//
// One object for the process, created on first use (by the main window's constructor, on the GUI
// thread) and never destroyed. The GUI thread asks for the installer to offer and checks the one it
// starts; the updater thread does the rest. The only shared state is the folder and the marks
// database, whose connections are per thread.
class Actualizador
{
public:
    // The mark kind under which an installer's digest is kept, with the installer's update key.
    static constexpr quint32 kInstallerDigestMark = 100;

    static Actualizador* instance();
    virtual ~Actualizador();

    // The engine that announces a moved installer; set once, before the updater thread runs.
    void setTransaction(UpdateApplyServices* engine);

    // "a.b.c.d", the most significant byte first.
    static QString versionText(quint32 version);
    // "KiroInstallerV" + the version text of the hexadecimal number + ".exe" (0.0.0.0 for a text that
    // is not a 32-bit hexadecimal number).
    static QString installerName(const QString& hexText);
    // The version in an installer name (folders before it are dropped); 0 when it is none.
    static quint32 versionFromInstallerName(const QString& name);
    // Entries of a folder and its sub-folders, relative to it, sorted by name without regard to case
    // (hidden entries left out; linked folders are not entered).
    static QStringList listRecursive(const QString& folder);

    // The higher of the running version and the versions of the installers waiting.
    quint32 installedVersion();
    // The full path of a waiting installer newer than the running version, or empty.
    QString pendingInstaller();
    // The installer name of a verified update file (its version is the part after the last "_").
    QString installerNameFromDownload(const QString& path);
    // Moves a verified installer download into the folder under its installer name, keeps its
    // digest, empties the folder of everything else and the download folders, and has the main window
    // offer it. True when the installer is in place with its digest kept: moved now, or already moved
    // by an earlier call. False (with a line) when it could not be placed; every file, an installer of
    // the same name included, is then where it was, and a further line names any file that could not
    // be put back.
    bool moveInstaller(const QString& path);

    // Whether the installer named after the running version waits in the folder, and its removal.
    bool releaseInstallerExists();
    void deleteReleaseInstaller();
    // Removes the download folder with everything in it.
    void removeTempFolder();

    // Keeps the digest of the installer at path under the version of its name; false when the file
    // cannot be read or the digest not stored.
    bool registerInstaller(const QString& path);
    // Whether path is an installer this manager placed: a file directly in the installer folder, named
    // after its version, with the digest kept for that version.
    bool isVerifiedInstaller(const QString& path);
    // The SHA-256 kept for the installer at path when it was placed, when path is a file directly in
    // the installer folder (not a link) named after its version; empty otherwise.
    QByteArray keptDigest(const QString& path);
    // The SHA-256 of a file's bytes; false when it cannot be read.
    static bool fileDigest(const QString& path, QByteArray& digest);

    // For tests: the rename each step of a move is made with, so that one step can be made to fail.
    // An empty function gives the file system's rename back. Set before the updater thread runs.
    using RenameFunction = std::function<bool(const QString& from, const QString& to)>;
    void setRenameForTests(RenameFunction rename);

private:
    Actualizador();
    // The higher of the running version and the versions of the verified installers waiting, with the
    // search's lines; path: the installer of that version, empty when it is the running version.
    quint32 newestInstaller(QString& path);
    // Keeps the digest of the installer of that version; false when it could not be stored.
    static bool keepDigest(quint32 version, const QByteArray& digest);
    QString installerFolder() const;
    // The installer named after the running version.
    QString releaseInstallerPath() const;
    bool renameFile(const QString& from, const QString& to);

    // The steps of moveInstaller, over what they share.
    struct InstallerMove;
    // The download is not there: true, and the installer announced again, when an earlier call placed it.
    bool alreadyMoved(const InstallerMove& move);
    // Renames the download into its place, an installer of the same name set aside; false when a rename
    // fails, with what was moved put back.
    bool placeInstaller(InstallerMove& move);
    // Keeps the download's digest for the placed installer; false when it cannot, with the download and
    // the installer it replaced put back.
    bool keepPlacedDigest(const InstallerMove& move);
    // Renames a file back, with a line when it cannot be.
    void putBack(const QString& from, const QString& to);

    UpdateApplyServices* engine = nullptr;
    RenameFunction renameHook;
};
