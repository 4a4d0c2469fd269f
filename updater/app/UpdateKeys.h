#pragma once

#include <QtGlobal>

// The update keys this application knows: its own installer and the reader's firmware, by the
// reader's hardware generation.
constexpr quint8 DISP_APPLICATION = 1;
constexpr quint8 DISP_READER_HW3 = 3; // a reader whose hardware version starts with 3
constexpr quint8 DISP_READER_HW2 = 4; // a reader whose hardware version starts with 2
constexpr quint16 UPD_FIRMWARE = 1;
constexpr quint16 UPD_INSTALLER = 2;

// The device code of a reader for the update server, from the first byte of its hardware version; 0 for
// a hardware that has no firmware on the server.
constexpr quint8 readerDeviceFor(quint8 hardwareMajor)
{
    return hardwareMajor == 2 ? DISP_READER_HW2 : hardwareMajor == 3 ? DISP_READER_HW3 : 0;
}
