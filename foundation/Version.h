#pragma once

#include <QString>

// The application's own version, fixed at build time: 1.6.6.0.

// Packed, first part in the most significant byte: 0x01060600.
quint32 getAppVersion();
// "1.6.6": about page and the update library's log banner.
QString getAppVersionString();
// "1.6.6.0": configuration dump.
QString getAppVersionFullString();
// Decimal text of a signed number.
QString intToString(qint32 value);

// Single parts as text, and a decimal text read as an unsigned number (0 when it is not one).
QString getAppVersionMajorString();
QString getAppVersionMinorString();
QString getAppVersionPatchString();
QString getAppVersionBuildString();
quint32 stringToUInt(const QString& text);
