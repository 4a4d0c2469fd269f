/*
 * Computes MD5 digests of buffers and files and compares them with expected ones. For a list file,
 * the text is parsed into two parallel lists, names and digests, the named files are then hashed
 * in order, and the digests are compared position by position. The index is the only link between
 * a name and its digest, so each step has to keep order and count. The first failing step ends the
 * run with false.
 */
#include "updater/support/Md5Checks.h"

#include "foundation/Log.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <limits>

namespace
{

constexpr int digestSize = 16;
constexpr int digestTextSize = 2 * digestSize;

void logError(const QString& text)
{
    if (Log* log = Log::instance())
        log->write(("MD5: **** Error " + text).toUtf8(), 0);
}

// The 16 bytes a 32-digit hexadecimal text stands for, either case; empty for any other text.
QByteArray digestOfText(const QString& text)
{
    if (text.size() != digestTextSize)
        return QByteArray();
    // Characters outside Latin-1 become '?', which is no digit either.
    const QByteArray latin = text.toLatin1();
    // fromHex skips characters that are no hexadecimal digits, so without this test a damaged text
    // would yield a shorter digest instead of an empty one. The cast matters because isxdigit is
    // undefined for most negative values, which a char beyond ASCII can have.
    for (const char c : latin) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return QByteArray();
    }
    return QByteArray::fromHex(latin);
}

} // namespace

bool Md5Matches(const QByteArray& data, const QByteArray& expected, QByteArray& digest)
{
    digest = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    return expected == digest;
}

bool CheckMd5OfBuffer(const quint8* buffer, quint32 length, bool flag, quint8* digestBuffer, quint8 digestLength)
{
    // The upper limit keeps the int conversion of length below from turning negative.
    if (!buffer || !flag || !digestBuffer || length > quint32(std::numeric_limits<int>::max()))
        return false;
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(buffer), int(length));
    // This constructor copies, unlike fromRawData, so expected keeps the caller's digest until the
    // comparison is done, whatever happens to digestBuffer. Arrays of different length are
    // unequal, so only a digestLength of 16 can match.
    const QByteArray expected(reinterpret_cast<const char*>(digestBuffer), digestLength);
    QByteArray digest;
    const bool matches = Md5Matches(data, expected, digest);
    if (digestLength >= digestSize)
        std::copy(digest.cbegin(), digest.cend(), digestBuffer);
    return matches;
}

int CalculateMd5OfFile(const QString& path, QByteArray& digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logError("en CalculateMd5OfFile al abrir archivo " + path + ". Causa: " + file.errorString());
        return -1;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        logError("en CalculateMd5OfFile al leer archivo " + path + ". Causa: " + file.errorString());
        return -2;
    }
    file.close();
    digest = hash.result();
    return digest.size();
}

bool CalculateMd5OfFiles(const QStringList& paths, QList<QByteArray>& digests)
{
    if (paths.isEmpty())
        return false;
    for (const QString& path : paths) {
        QByteArray digest;
        // Covers both -1 and -2; digests appended for earlier files stay in the list.
        if (CalculateMd5OfFile(path, digest) <= 0)
            return false;
        digests.append(digest);
    }
    return true;
}

bool ExtractMd5OfString(QStringList& names, const QStringList& lines, QList<QByteArray>& digests)
{
    for (const QString& line : lines) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (fields.size() < 2)
            continue;
        const QString& digestText = fields.at(0);
        if (digestText.size() < digestTextSize) {
            logError("en ExtractMd5OfString, Valor de md5 incorrecto: " + digestText);
            return false;
        }
        QString name = fields.at(1);
        if (name.startsWith('*'))
            name.remove(0, 1);
        // A text longer than 32 characters passes the length test and arrives here as an empty
        // digest. It is appended all the same, so that names and digests stay in step.
        digests.append(digestOfText(digestText));
        names.append(name.simplified());
    }
    return true;
}

bool ReadMd5File(const QString& path, QStringList& names, QList<QByteArray>& digests)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logError("en archivo md5 " + path + ". Causa: " + file.errorString());
        return false;
    }
    QByteArray content = file.readAll();
    const int nul = content.indexOf('\0');
    if (nul >= 0)
        content.truncate(nul);
    // A line feed at the end of the content gives a last, empty line, which has no fields and is
    // skipped.
    return ExtractMd5OfString(names, QString::fromUtf8(content).split('\n'), digests);
}

bool CheckMD5OfFiles(const QStringList& files, const QList<QByteArray>& expected)
{
    QList<QByteArray> computed;
    if (!CalculateMd5OfFiles(files, computed))
        return false;
    if (files.size() != computed.size()) {
        logError(" en CheckMD5OfFiles() files.size=" + QString::number(files.size()) +
                 "md5_real.size=" + QString::number(computed.size()));
        return false;
    }
    for (int i = 0; i < files.size(); ++i) {
        // A file without an expected entry counts as a mismatch; the index test comes first to
        // keep at() in range.
        if (i >= expected.size() || expected.at(i) != computed.at(i)) {
            logError(" en CheckMD5OfFiles() en archivo " + files.at(i));
            return false;
        }
    }
    return true;
}

bool CheckMD5OfList(const QString& path)
{
    QStringList names;
    QList<QByteArray> digests;
    if (!ReadMd5File(path, names, digests))
        return false;
    if (names.size() != digests.size()) {
        logError(" en CheckMD5OfFiles() files.size=" + QString::number(names.size()) +
                 "md5_comp.size=" + QString::number(digests.size()));
        return false;
    }
    // A list with no usable line leaves names empty, and that fails rather than passing as nothing
    // to check.
    return CheckMD5OfFiles(names, digests);
}
