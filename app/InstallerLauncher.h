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

constexpr int kStarted = 42;
constexpr int kFileNotFound = 2;
constexpr int kNoAssociation = 31;
} // namespace InstallerLauncher
