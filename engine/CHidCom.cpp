#include "engine/CHidCom.h"

#include "foundation/Log.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace
{

constexpr int ReportSize = 64;
constexpr int WritePayload = 62;
constexpr int ReadPayload = 63;
constexpr unsigned char EndpointOut = 0x01;
constexpr unsigned char EndpointIn = 0x81;
constexpr unsigned int WriteTimeout = 1000;
constexpr unsigned int LoopBackTimeout = 5000;
constexpr quint8 TraceLevel = 6;
constexpr quint8 ErrorLevel = 0;

// One tap shared by the whole process, not one per CHidCom. The reference lets setLogTap() replace
// it in place.
CHidCom::LogTap& logTap()
{
    static CHidCom::LogTap tap;
    return tap;
}

// The tap gets the line first, and gets it even when there is no Log instance.
void logLine(const QByteArray& text, quint8 level)
{
    if (logTap())
        logTap()(text, level);
    Log* log = Log::instance();
    if (log)
        log->write(text, level);
}

void trace(const QByteArray& text)
{
    logLine("HID: " + text, TraceLevel);
}

void error(const QByteArray& text)
{
    logLine("**** ERROR HID: " + text, ErrorLevel);
}

QByteArray number(long long value)
{
    return QByteArray::number(value);
}

} // namespace

void hidLogHex(const QByteArray& text, const QByteArray& bytes)
{
    QByteArray line = text;
    for (char c : bytes) {
        line += QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        line += ' ';
    }
    trace(line);
}

void CHidCom::setLogTap(LogTap tap)
{
    logTap() = std::move(tap);
}

// Touches no USB: a null handle and context mean closed, and write() and read() fail until open()
// succeeds.
CHidCom::CHidCom()
    : deviceHandle(nullptr)
    , usbContext(nullptr)
{
}

CHidCom::~CHidCom()
{
    close();
    receiveQueue.clear();
}

// A vendor id of 0 matches any vendor, so the first row goes by product id alone.
QVector<VidPid> CHidCom::matchTable()
{
    QVector<VidPid> table;
    table.append(VidPid{0, 0xF912});
    table.append(VidPid{0x2E6D, 0x0001});
    return table;
}

// On success the device stays open in deviceHandle and usbContext stays alive for the caller; on
// failure the context is released and null. Devices form the outer loop, so the first device on
// the bus that fits any row wins, whatever the order of the rows.
bool CHidCom::find(const QVector<VidPid>& table, libusb_device** found)
{
    libusb_device** list = nullptr;
    // Stays -1 when libusb_init fails, so the loop is skipped and the common failure path below
    // runs.
    ssize_t count = -1;
    if (libusb_init(&usbContext) == 0)
        count = libusb_get_device_list(usbContext, &list);
    else
        usbContext = nullptr;

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor;
        // A failure here ends the whole search, whereas a device that cannot be opened is only
        // skipped.
        if (libusb_get_device_descriptor(device, &descriptor) < 0) {
            error("al obtener device descriptor");
            libusb_free_device_list(list, 1);
            libusb_exit(usbContext);
            usbContext = nullptr;
            return false;
        }
        if (libusb_open(device, &deviceHandle) != 0) {
            deviceHandle = nullptr;
            continue;
        }
        unsigned char text[256];
        // Index 0 means the device has no such string. Reading one needs an open handle, which is
        // why devices are opened before they are matched.
        if (descriptor.iManufacturer != 0) {
            const int n = libusb_get_string_descriptor_ascii(deviceHandle, descriptor.iManufacturer, text, sizeof text);
            if (n > 0)
                trace("String manufacturer [" + QByteArray::number(descriptor.idVendor, 16) +
                      "]: " + QByteArray(reinterpret_cast<const char*>(text), n));
        }
        if (descriptor.iProduct != 0) {
            const int n = libusb_get_string_descriptor_ascii(deviceHandle, descriptor.iProduct, text, sizeof text);
            if (n > 0)
                trace("String producto [" + number(descriptor.idProduct) +
                      "]: " + QByteArray(reinterpret_cast<const char*>(text), n));
        }
        for (const VidPid& entry : table) {
            if ((entry.vendorId == 0 || entry.vendorId == descriptor.idVendor) &&
                entry.productId == descriptor.idProduct) {
                // Freeing the list drops its references, but the open handle holds its own, so
                // device remains valid for *found.
                libusb_free_device_list(list, 1);
                trace("Vendor Id: " + number(entry.vendorId) + " Y Product Id: " + number(entry.productId) +
                      "  Encontrado!");
                if (found)
                    *found = device;
                return true;
            }
        }
        libusb_close(deviceHandle);
        deviceHandle = nullptr;
    }

    if (list)
        libusb_free_device_list(list, 1);
    if (usbContext)
        libusb_exit(usbContext);
    usbContext = nullptr;
    error("No se pudo encontrar el dispositivo");
    return false;
}

bool CHidCom::open()
{
    deviceHandle = nullptr;
    libusb_device* device = nullptr;
    if (!find(matchTable(), &device))
        return false;
    // A kernel driver bound to the interface would make the claim fail, so it is detached first.
    // Only 1 means a driver is active; negative results are errors.
    if (libusb_kernel_driver_active(deviceHandle, 0) == 1)
        libusb_detach_kernel_driver(deviceHandle, 0);
    const int result = libusb_claim_interface(deviceHandle, 0);
    if (result != 0) {
        error(QByteArray("en libusb_claim_interface(): ") + libusb_error_name(result));
        close();
        return false;
    }
    return true;
}

bool CHidCom::isPresent()
{
    libusb_device* device = nullptr;
    return find(matchTable(), &device);
}

// Returns the bytes sent, -1 when not open, or -2 when a transfer fails, by which time earlier
// reports may already have gone out. A length of 0 sends nothing and returns 0.
qint32 CHidCom::write(quint16 length, const quint8* data)
{
    if (!deviceHandle || !usbContext) {
        error("al enviar datos, libreria no inicializada");
        return -1;
    }
    qint32 sent = 0;
    while (sent < length) {
        // A message of 150 bytes goes out as reports of 62, 62 and 26, each with its own timeout
        // of 1000 ms.
        const int chunk = std::min(int(length) - sent, WritePayload);
        unsigned char report[ReportSize];
        std::memset(report, 0, sizeof report);
        report[0] = static_cast<unsigned char>(chunk);
        std::memcpy(report + 1, data + sent, size_t(chunk));
        int transferred = 0;
        const int result =
            libusb_interrupt_transfer(deviceHandle, EndpointOut, report, ReportSize, &transferred, WriteTimeout);
        if (result != 0) {
            error("al enviar datos [" + number(result) + "]: " + libusb_error_name(result));
            return -2;
        }
        sent += chunk;
    }
    trace("Cantidad TOTAL de bytes enviados: " + number(sent));
    return sent;
}

// Waits for one report. A negative timeout becomes 0, which libusb takes as no time limit.
bool CHidCom::read(qint32 timeout)
{
    if (!deviceHandle || !usbContext) {
        error("al recibir datos, libreria no inicializada");
        return false;
    }
    trace("libusb_interrupt_transfer timeout: " + number(timeout) + " ");
    unsigned char report[ReportSize];
    std::memset(report, 0, sizeof report);
    int transferred = 0;
    const int result = libusb_interrupt_transfer(deviceHandle, EndpointIn, report, ReportSize, &transferred,
                                                 static_cast<unsigned int>(std::max(timeout, 0)));
    trace("libusb_interrupt_transfer out");
    // An expired timeout also ends here and is logged as an error.
    if (result != 0) {
        error("al recibir datos [" + number(result) + "]: " + libusb_error_name(result) +
              ".Transferidos: " + number(transferred));
        return false;
    }
    trace("Cantidad de bytes recibidos: " + number(transferred));
    if (transferred < 2) {
        error("error al leer endpoint, cantiadad de bytes < 2");
        return false;
    }
    // The count byte is clipped to what the report really holds, so a reader that announces more
    // than it sent cannot make us read past the report.
    const int count = std::min({int(report[0]), transferred - 1, ReadPayload});
    // Payload starts after the count byte. If 20 bytes arrive announcing 40, count is min(40, 19,
    // 63) = 19.
    for (int i = 1; i <= count; ++i)
        receiveQueue.push_back(report[i]);
    return count != 0;
}

bool CHidCom::readByte(qint32 timeout)
{
    if (!deviceHandle || !usbContext) {
        error("al recibir datos, libreria no inicializada");
        return false;
    }
    unsigned char value = 0;
    int transferred = 0;
    const int result = libusb_interrupt_transfer(deviceHandle, EndpointIn, &value, 1, &transferred,
                                                 static_cast<unsigned int>(std::max(timeout, 0)));
    if (result != 0) {
        error("al recibir datos [" + number(result) + "]: " + libusb_error_name(result) +
              ".Transferidos: " + number(transferred));
        return false;
    }
    if (transferred < 1)
        return false;
    receiveQueue.push_back(value);
    return true;
}

bool CHidCom::loopBackTest()
{
    if (!deviceHandle || !usbContext) {
        error("al enviar datos, libreria no inicializada");
        return false;
    }
    unsigned char pattern[ReportSize];
    for (int i = 0; i < ReportSize; ++i)
        pattern[i] = static_cast<unsigned char>(ReportSize - i);
    int transferred = 0;
    int result = libusb_interrupt_transfer(deviceHandle, EndpointOut, pattern, ReportSize, &transferred, WriteTimeout);
    if (result != 0) {
        error("al enviar datos [" + number(result) + "]: " + libusb_error_name(result));
        return false;
    }
    unsigned char answer[ReportSize];
    transferred = 0;
    result = libusb_interrupt_transfer(deviceHandle, EndpointIn, answer, ReportSize, &transferred, LoopBackTimeout);
    if (result != 0) {
        error("al recibir datos [" + number(result) + "]: " + libusb_error_name(result) +
              ".Transferidos: " + number(transferred));
        return false;
    }
    hidLogHex("Loopback: ", QByteArray(reinterpret_cast<const char*>(answer), transferred));
    return transferred == ReportSize;
}

// Never waits for the device: it takes what is queued, up to maximum, returns 0 on an empty queue
// and leaves the rest for the next call.
quint16 CHidCom::pop(quint8* buffer, quint16 maximum)
{
    const size_t n = std::min(receiveQueue.size(), size_t(maximum));
    for (size_t i = 0; i < n; ++i) {
        buffer[i] = receiveQueue.front();
        receiveQueue.pop_front();
    }
    return quint16(n);
}

// Does nothing without a handle, so repeated calls are harmless. The context goes last because the
// handle belongs to it. Bytes already in receiveQueue remain available to pop().
void CHidCom::close()
{
    if (!deviceHandle)
        return;
    libusb_release_interface(deviceHandle, 0);
    libusb_close(deviceHandle);
    libusb_exit(usbContext);
    deviceHandle = nullptr;
    usbContext = nullptr;
}
