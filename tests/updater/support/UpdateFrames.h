#pragma once

// Request frames for the transport tests, written out byte by byte and sealed with the tests' own CRC.

#include "support/FrameCrc.h"

#include <QByteArray>

// GETUPDATE of terminal 1 for `length` bytes from offset 0 of the update 03_0001_00000105 (device 3,
// type 1, version 0x105): its reply is 28 + length bytes long.
inline QByteArray getUpdateFrame(quint32 nroSecFrame, quint16 length)
{
    QByteArray frame = KiroTest::hexBytes("01 08 0001 0001 03 01 00000001 0011");
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(char(nroSecFrame >> shift));
    frame += KiroTest::hexBytes("0001 03 00000105 00000000");
    frame.append(char(length >> 8)).append(char(length));
    return KiroTest::sealFrame(frame);
}
