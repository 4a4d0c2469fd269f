#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include <deque>
#include <functional>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// One entry of the reader match table: vendor 0 matches any vendor; the product is always compared.
struct VidPid
{
    qint32 vendorId;
    qint32 productId;
};

// The USB HID transport to the card reader: finds the reader, opens it, claims interface 0 and moves
// bytes in 64-byte interrupt reports whose first byte counts the payload. Each object has its own libusb
// context, made by the device search and ended by close(). Held by value by the reader port (ProxR0);
// used by one thread at a time, no lock.
class CHidCom
{
public:
    CHidCom();
    virtual ~CHidCom();

    // Finds the reader, detaches a kernel driver from interface 0 and claims it. Expects a closed object.
    bool open();
    // True when a device of the match table can be found and opened; claims nothing. The caller destroys
    // the object afterwards.
    bool isPresent();
    // Sends the bytes in reports of at most 62 payload bytes. Bytes handed over, -2 when a report failed,
    // -1 when not open.
    qint32 write(quint16 length, const quint8* data);
    // Reads one report and queues its payload; true when at least one byte was queued.
    bool read(qint32 timeout);
    // Moves up to maximum bytes from the front of the receive queue; returns how many moved.
    quint16 pop(quint8* buffer, quint16 maximum);
    // Releases interface 0, closes the device and ends the context; nothing while closed.
    void close();

    // Diagnostics of the link, which the program itself does not call.
    // Reads one byte from the IN endpoint within the caller's time-out and queues it; true when it came.
    bool readByte(qint32 timeout);
    // Writes a 64-byte pattern (64 down to 1) and reads 64 bytes back within 5000 ms, which go to the
    // trace; true when all 64 came back.
    bool loopBackTest();

    // The receive queue, which only the owner empties.
    int queueSize() const { return int(receiveQueue.size()); }
    void clearQueue() { receiveQueue.clear(); }
    bool isOpen() const { return deviceHandle != nullptr; }

    // Every line this class writes, before the log's level filter: lets tests see the raw-traffic trace
    // that the configured level keeps out of the file. Not thread-safe to change while transports run.
    using LogTap = std::function<void(const QByteArray& text, quint8 level)>;
    static void setLogTap(LogTap tap);

private:
    bool find(const QVector<VidPid>& table, libusb_device** found);
    static QVector<VidPid> matchTable();

    libusb_device_handle* deviceHandle;
    libusb_context* usbContext;
    std::deque<quint8> receiveQueue;
};

// Writes text followed by the bytes as lower-case two-digit hexadecimal values, each followed by a blank,
// as one trace line of the transport.
void hidLogHex(const QByteArray& text, const QByteArray& bytes);
