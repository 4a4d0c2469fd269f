#pragma once

#include <QString>

#include <functional>

// Starts a downloaded installer with the desktop's default program for it.
// The result follows the shell's convention: a value above 32 means the
// installer was started, 32 or less that it was not. Tests replace the
// launcher with one that records the path and never runs a file.
namespace InstallerLauncher
{
using Launcher = std::function<int(const QString& path)>;

int open(const QString& path);
void setLauncher(const Launcher& launcher);

// Starts the installer at path, one that the installer manager placed in its
// folder, as it was verified. The desktop opener reads a file only some time
// after it was handed over, and the installer folder's file may change
// meanwhile; so the bytes are first copied into a new folder that only this
// user can reach (mode 0700), the copy's SHA-256 is compared with the digest
// kept for the installer's version when it was verified, and the copy is what
// starts. A path that is no installer of the folder, a copy that cannot be
// made or whose digest differs: kFileNotFound, and nothing is started.
// The copy and its digest, which take a while for a large installer, are
// made inside runWork (at once on the calling thread when it is empty); the
// kept digest is read and the copy started on the calling thread.
using WorkRunner = std::function<void(const std::function<void()>& work)>;
int openVerifiedCopy(const QString& path, const WorkRunner& runWork = WorkRunner());

constexpr int kStarted = 42;
constexpr int kFileNotFound = 2;
constexpr int kNoAssociation = 31;
} // namespace InstallerLauncher
