#pragma once

#include <QtGlobal>

// Reflected CRC-32 (IEEE 802.3, polynomial 0xEDB88320), table driven. The register is complemented on
// entry and exit, so the result of one call is the start value of the next one and the checksum
// continues over the concatenated data. Start value 0 gives the ordinary CRC-32. Thread safe.
quint32 CalculateCrc32(const quint8* data, quint32 crc, quint16 len);

// CRC-16 over the CCITT polynomial 0x1021, most significant bit first. Kept for older frame formats;
// nothing calls them today.
quint16 CalculateCrc16(const quint8* data, quint8 len);                   // start 0xFFFF, complemented
quint16 CalculateCrc16Xmodem1D0F(const quint8* data, quint8 len);         // start 0x1D0F
quint16 CalculateCrc16From(const quint8* data, quint16 crc, quint8 len);  // caller's start, complemented
quint16 CalculateCrc16Long(const quint8* data, quint16 crc, quint16 len); // caller's start, 16-bit count
quint16 CalculateCrc16Bitwise(const quint8* data, quint16 len);           // bit by bit from 0
