#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Checks of data against MD5 digests: a buffer, a file, and the files of a list in md5sum's layout (one
// line per file: the digest in hexadecimal, a blank, the name, optionally marked with a leading "*").
// Digests are the 16 raw bytes; a listed digest is its hexadecimal text read in either case, so a file
// matches exactly when md5sum agrees. Failures are "MD5: **** Error " lines in the application log
// (level 0). Free functions without state; any thread.

// The digest of data goes to digest; true when it equals expected.
bool Md5Matches(const QByteArray& data, const QByteArray& expected, QByteArray& digest);

// Md5Matches of length bytes of buffer against the first digestLength bytes of digestBuffer. A missing
// buffer or a clear flag is false at once. With a digest length of 16 or more the computed digest is then
// written over the start of digestBuffer; a shorter one leaves it as it was.
bool CheckMd5OfBuffer(const quint8* buffer, quint32 length, bool flag, quint8* digestBuffer, quint8 digestLength);

// -1 when the file cannot be opened, -2 when it cannot be read, else the digest's length (16).
int CalculateMd5OfFile(const QString& path, QByteArray& digest);

// Appends each file's digest in order; false for an empty list or at the first file without a digest.
bool CalculateMd5OfFiles(const QStringList& paths, QList<QByteArray>& digests);

// Takes the name and the digest of every line of two or more fields; false at the first digest text
// shorter than 32 characters, with the earlier lines' entries kept. A digest text that is not 32
// hexadecimal digits is kept as an empty digest, which no file matches.
bool ExtractMd5OfString(QStringList& names, const QStringList& lines, QList<QByteArray>& digests);

// ExtractMd5OfString of the lines of a list file (read as text, UTF-8 up to its first NUL).
bool ReadMd5File(const QString& path, QStringList& names, QList<QByteArray>& digests);

// True when every file's digest equals the expected digest at its position.
bool CheckMD5OfFiles(const QStringList& files, const QList<QByteArray>& expected);

// True when every file the list names (relative names from the current folder) has the listed digest.
bool CheckMD5OfList(const QString& path);
