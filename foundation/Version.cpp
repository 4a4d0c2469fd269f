/*
 * Builds the packed number and the version texts from the same four constants, so they cannot
 * disagree, and converts between numbers and decimal text.
 */
#include "Version.h"

namespace
{
constexpr quint8 versionMajor = 1;
constexpr quint8 versionMinor = 6;
constexpr quint8 versionPatch = 6;
constexpr quint8 versionBuild = 0;
} // namespace

quint32 getAppVersion()
{
    // Widening each part before its shift keeps a major part of 128 or more out of int's sign bit.
    return (quint32(versionMajor) << 24) | (quint32(versionMinor) << 16) | (quint32(versionPatch) << 8) |
           quint32(versionBuild);
}

QString intToString(qint32 value)
{
    return QString::number(value);
}

QString getAppVersionString()
{
    return intToString(versionMajor) + "." + intToString(versionMinor) + "." + intToString(versionPatch);
}

QString getAppVersionFullString()
{
    return getAppVersionString() + "." + intToString(versionBuild);
}

QString getAppVersionMajorString()
{
    return intToString(versionMajor);
}

QString getAppVersionMinorString()
{
    return intToString(versionMinor);
}

QString getAppVersionPatchString()
{
    return intToString(versionPatch);
}

QString getAppVersionBuildString()
{
    return intToString(versionBuild);
}

quint32 stringToUInt(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // Empty, negative or too large text, such as "4294967296", gives 0, which the caller cannot
    // tell from a real "0".
    return ok ? quint32(value) : 0u;
}
