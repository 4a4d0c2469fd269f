/*
 * Plays a USB reader on a umockdev test bus by answering the usbfs ioctls that a client such as
 * libusb issues. An OUT transfer feeds bytes into a receive buffer; complete request frames taken
 * from it go through the fault list to a command handler, which queues timed 64-byte reports that
 * later reap calls hand to waiting IN transfers. Plugging and unplugging run partly on a timer
 * thread, so device state sits behind one recursive lock, the event queue behind a second and the
 * testbed behind the bus's own. Nothing takes the bus lock while holding the device lock; doPlug
 * nests them the other way round on its error path. A generation number raised at each unplug
 * keeps clients from before it dead after a replug.
 */
#include "SimReader.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

// Kernel headers: ioctl and types must come before usbdevice_fs.
#include <linux/ioctl.h>
#include <linux/types.h>
#include <linux/usbdevice_fs.h>

namespace simreader
{

namespace
{

using Clock = std::chrono::steady_clock;

// Bit 7 of an endpoint address marks the IN direction, so this is endpoint 1 towards the host; its
// OUT partner is 0x01.
constexpr std::uint8_t EndpointIn = 0x81;
constexpr int ReportSize = 64;
// The first byte of each report holds the count, which leaves 63 of the 64 bytes for data.
constexpr int MaxAnswerPayload = 63;

// The low eight bits alone are used, so callers may pass a whole 16-bit value for its low byte and
// the value shifted by 8 for its high byte.
std::string hexByte(unsigned v)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02x", v & 0xFFu);
    return b;
}

std::string descriptorHex(std::uint16_t vendor, std::uint16_t product)
{
    // Device descriptor, then the whole configuration: one HID interface with interrupt IN 0x81 and OUT 0x01.
    std::string h = "12010002000000";
    h += "40";
    // USB descriptors are little-endian: a vendor id of 0x1234 is written as 3412.
    h += hexByte(vendor) + hexByte(vendor >> 8);
    h += hexByte(product) + hexByte(product >> 8);
    h += "0001"
         "01"
         "02"
         "03"
         "01";
    h += "09022900010100"
         "80"
         "32";
    h += "090400000203000000";
    h += "092111010001222200";
    h += "0705810340000a";
    h += "0705010340000a";
    return h;
}

// The caller must have checked that four bytes are there. The bytes 01 02 00 00 give 0x201, or
// 513.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

SimBus::SimBus()
{
    // The testbed reference belongs to this object until the destructor drops it, so readers built
    // on the bus must be gone by then.
    testbed_ = umockdev_testbed_new();
    // libusb in this process (in-process tests) must find the bus too.
    g_setenv("UMOCKDEV_DIR", rootDir().c_str(), TRUE);
}

SimBus::~SimBus()
{
    if (testbed_)
        g_object_unref(testbed_);
}

std::string SimBus::rootDir() const
{
    // The call returns a newly allocated string, which is copied and then freed here.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string result = root ? root : "";
    g_free(root);
    return result;
}

// ---------------------------------------------------------------------------------------------------------

struct SimReader::Client
{
    // The plug generation in which this client connected, or -1 if the device was away then.
    // handleIoctl compares it with the reader's current one.
    int generation = 0;
    // IN transfers waiting for a report, oldest first. Each entry owns one reference to its data.
    std::deque<UMockdevIoctlData*> pendingIn;
    // Finished transfers waiting to be reaped. An entry moved here from pendingIn brings its
    // reference along, so moving it must neither add nor drop one.
    std::deque<UMockdevIoctlData*> done;
};

SimReader::SimReader(SimBus& bus, const Identity& identity, bool plugNow)
    : bus_(bus)
    , identity_(identity)
{
    // Each reader gets a bus number of its own from the bus, so the fixed device address 002
    // cannot clash: bus 3 gives /dev/bus/usb/003/002.
    busNumber_ = bus_.nextBusNumber();
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/002", busNumber_);
    devNode_ = node;
    sysfsPath_ = "/sys/devices/usb" + std::to_string(busNumber_);
    driverBound_ = identity_.kernelDriverBound;

    handler_ = umockdev_ioctl_base_new();
    // Connected with "after", so it runs behind the class's own handler for the signal.
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&SimReader::onIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&SimReader::onClientConnected), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&SimReader::onClientVanished), this);
    {
        // The handler is attached before the device is plugged, so that the node is answered from
        // the moment a client can see it. A failure is only printed and construction goes on.
        std::lock_guard<std::mutex> busLock(bus_.mutex());
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(bus_.testbed(), devNode_.c_str(), handler_, &error)) {
            std::fprintf(stderr, "simreader: attaching the ioctl handler failed: %s\n", error ? error->message : "?");
            g_clear_error(&error);
        }
    }
    // The thread starts once the handler and names are set up, because its events plug and unplug
    // the device through them.
    timer_ = std::thread([this] { timerLoop(); });
    if (plugNow)
        plug();
}

SimReader::~SimReader()
{
    {
        // The flag is set under the mutex the timer thread waits with, so the wake-up cannot fall
        // between its check and its wait.
        std::lock_guard<std::mutex> lock(timerMutex_);
        timerStop_ = true;
    }
    timerWake_.notify_all();
    // The thread must end before the unplug below; otherwise a plug still queued could bring the
    // device back during destruction. Events left in the queue are dropped.
    timer_.join();
    doUnplug();
    {
        std::lock_guard<std::mutex> busLock(bus_.mutex());
        umockdev_testbed_detach_ioctl(bus_.testbed(), devNode_.c_str(), nullptr);
    }
    // From here on no signal can reach this object, so clients_ gets no new entries while it is
    // emptied.
    g_signal_handlers_disconnect_by_data(handler_, this);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto& entry : clients_) {
            // The weak reference has to go too, or a client that outlives the reader would call
            // onClientFinalized with a dangling pointer.
            g_object_weak_unref(G_OBJECT(entry.first), reinterpret_cast<GWeakNotify>(&SimReader::onClientFinalized),
                                this);
            for (UMockdevIoctlData* d : entry.second->pendingIn)
                umockdev_ioctl_data_unref(d);
            for (UMockdevIoctlData* d : entry.second->done)
                umockdev_ioctl_data_unref(d);
        }
        clients_.clear();
    }
    g_object_unref(handler_);
}

// Builds the device in umockdev's text format. An attribute value ends in an escaped newline, as
// sysfs files do, and the real newline after it ends the record line; hence the doubled ending of
// the A: lines.
std::string SimReader::deviceRecord() const
{
    char bus3[8];
    std::snprintf(bus3, sizeof bus3, "%03d", busNumber_);
    std::string r;
    r += "P: /devices/usb" + std::to_string(busNumber_) + "\n";
    r += std::string("N: bus/usb/") + bus3 + "/002\n";
    r += "E: SUBSYSTEM=usb\nE: DRIVER=usb\n";
    r += std::string("E: BUSNUM=") + bus3 + "\nE: DEVNUM=002\n";
    r += "E: DEVNAME=" + devNode_ + "\nE: DEVTYPE=usb_device\n";
    r += "A: bConfigurationValue=1\\n\n";
    r += "A: busnum=" + std::to_string(busNumber_) + "\\n\n";
    r += "A: devnum=2\\n\nA: speed=12\\n\n";
    r += "H: descriptors=" + descriptorHex(identity_.vendorId, identity_.productId) + "\n";
    return r;
}

bool SimReader::plug()
{
    return doPlug();
}

void SimReader::unplug()
{
    doUnplug();
}

// Returns true at once if the device is already there, and false only if the testbed refuses it.
bool SimReader::doPlug()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (plugged_)
            return true;
        // Set before the device appears on the bus: a client that opens it immediately would
        // otherwise be recorded with generation -1 and get ENODEV for good.
        plugged_ = true;
        // A fresh plug starts as the identity says, so a driver the program detached earlier is
        // bound again after a re-enumeration.
        driverBound_ = identity_.kernelDriverBound;
        claimed_ = false;
    }
    std::lock_guard<std::mutex> busLock(bus_.mutex());
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bus_.testbed(), deviceRecord().c_str(), &error)) {
        std::fprintf(stderr, "simreader: adding the device failed: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        // Takes the device lock inside the bus lock. Code that holds the device lock must
        // therefore not ask for the bus lock, or the two could deadlock.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        plugged_ = false;
        return false;
    }
    return true;
}

void SimReader::doUnplug()
{
    {
        // This block closes before the bus lock is taken, which keeps the lock order that doPlug
        // needs. A second unplug returns here without effect.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!plugged_)
            return;
        plugged_ = false;
        // Clients connected so far keep the old number, so they stay dead even after the device is
        // back and have to open it anew.
        ++generation_;
        failAllClients();
        // Answers not yet delivered and a half-received request are lost with the connection, and
        // so is a detection that still waits for its card.
        inQueue_.clear();
        rxBuffer_.clear();
        detecting_ = false;
        claimed_ = false;
    }
    std::lock_guard<std::mutex> busLock(bus_.mutex());
    umockdev_testbed_remove_device(bus_.testbed(), sysfsPath_.c_str());
}

bool SimReader::plugged() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return plugged_;
}

// Every transfer still waiting on the device ends as the kernel ends it when a device goes away.
void SimReader::failAllClients()
{
    // The caller holds the device lock. The transfers move to the done list rather than vanish,
    // because the client still reaps them after the disconnect and learns of it from their status.
    for (auto& entry : clients_) {
        Client& c = *entry.second;
        while (!c.pendingIn.empty()) {
            UMockdevIoctlData* urbData = c.pendingIn.front();
            c.pendingIn.pop_front();
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            urb->status = -ENODEV;
            urb->actual_length = 0;
            c.done.push_back(urbData);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Scenario and observations

void SimReader::setFirmwareInfo(const FirmwareInfo& info)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    info_ = info;
}

FirmwareInfo SimReader::firmwareInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return info_;
}

void SimReader::setState(std::uint8_t state)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    info_.state = state;
}

void SimReader::setFlashedVersion(const std::array<std::uint8_t, 3>& version)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    flashedVersion_ = version;
    // Until this is set, takeImage makes up a version by adding one to the last number.
    flashedVersionSet_ = true;
}

// Repeats the UID over 16 bytes and mixes in a value that rises from 0xA5 with the position. With
// a first UID byte of 0x04, byte 0 is 0x04 ^ 0xA5 = 0xA1 and byte 7, where the 7-byte UID starts
// over, is 0x04 ^ 0xAC = 0xA8. An empty UID counts as zeros.
Bytes SimReader::defaultBlock(const Bytes& uid)
{
    Bytes block(16);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t((uid.empty() ? 0 : uid[i % uid.size()]) ^ std::uint8_t(0xA5 + i));
    return block;
}

void SimReader::placeCard(const Bytes& uid, const Bytes& block)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    uid_ = uid;
    // The relay code indexes the UID modulo 7, so it must have exactly seven bytes: a 4-byte UID
    // gets three zeros and a longer one is cut. The default block is derived from this adjusted
    // UID.
    uid_.resize(7, 0);
    block_ = block.empty() ? defaultBlock(uid_) : block;
    // A detection that is already waiting is not answered here; the client's next reap call
    // notices the card through pollDetection.
    cardPresent_ = true;
}

void SimReader::removeCard()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cardPresent_ = false;
}

bool SimReader::cardPresent() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return cardPresent_;
}

void SimReader::setTimings(const Timings& timings)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    timings_ = timings;
}

Timings SimReader::timings() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return timings_;
}

void SimReader::addFault(const Fault& fault)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    PendingFault pending;
    pending.fault = fault;
    // A fault meant for the time after an image sleeps until handleFirmwareChunk wakes it, which
    // also restarts its clock.
    pending.active = !fault.afterImage;
    pending.since = Clock::now();
    faults_.push_back(pending);
}

void SimReader::clearFaults()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    faults_.clear();
}

void SimReader::setAfterImage(AfterImage how, int times)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    afterImage_ = how;
    // takeImage counts down only from a positive value, so -1, like 0, means that the mode stays
    // until it is set again.
    afterImageTimes_ = how == AfterImage::Takes ? -1 : times;
}

void SimReader::setInterpretFrames(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    interpret_ = on;
    // Half a frame from before the switch must not be joined to bytes that arrive after it.
    rxBuffer_.clear();
}

// Queues a raw report past the frame code. It keeps its place in the queue, so it still waits
// behind an earlier report that is not due yet.
void SimReader::pushInReport(const Bytes& report, int transferLength)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    OutReport r;
    r.readyAt = Clock::now();
    r.report = report;
    r.report.resize(ReportSize, 0);
    // Kept within 0 to 64, since deliverIn copies this many bytes out of the 64-byte report: 100
    // becomes 64 and -5 becomes 0.
    r.transferLength = std::max(0, std::min(transferLength, ReportSize));
    inQueue_.push_back(r);
}

void SimReader::failOutReport(int nth)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // 1 fails the next OUT report and 3 lets two pass first; 0 disarms it.
    failOutAt_ = nth;
}

std::vector<Bytes> SimReader::outReports() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return outLog_;
}

void SimReader::clearOutReports()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    outLog_.clear();
}

std::vector<RequestFrame> SimReader::requests() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return requests_;
}

void SimReader::clearRequests()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    requests_.clear();
}

int SimReader::requestCount(int command) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return int(std::count_if(requests_.begin(), requests_.end(),
                             [command](const RequestFrame& r) { return r.command == command; }));
}

int SimReader::relayExchanges() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Counts since the last answered detection, which sets it back to 0.
    return relayK_;
}

int SimReader::resets() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Reset commands and restart faults count here; plain unplugs and the restart after an image
    // do not.
    return resets_;
}

int SimReader::badFrames() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return badFrames_;
}

bool SimReader::interfaceClaimed() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return claimed_;
}

bool SimReader::kernelDriverBound() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return driverBound_;
}

Bytes SimReader::firmwareImage() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Changes only when an image is complete, so during a later upload it still holds the previous
    // one.
    return fwImage_;
}

std::uint32_t SimReader::firmwareDeclaredLength() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Comes from the latest accepted start command, whether or not its image was ever completed.
    return fwLength_;
}

std::uint32_t SimReader::firmwareUncompressedLength() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return fwUncompressed_;
}

int SimReader::firmwareChunks() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Includes accepted repeats and runs on across images, as a new start command does not reset
    // it.
    return fwChunks_;
}

// ---------------------------------------------------------------------------------------------------------
// usbfs

int SimReader::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<SimReader*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

void SimReader::onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* reader = static_cast<SimReader*>(self);
    std::lock_guard<std::recursive_mutex> lock(reader->mutex_);
    // Creating the entry at connection time records the generation the client opened, not the one
    // current at its first ioctl.
    reader->clientFor(client);
}

void SimReader::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    static_cast<SimReader*>(self)->dropClient(client);
}

// Clients are known by address; the entry must go when the object goes, or a new client at the same
// address would inherit its state.
void SimReader::onClientFinalized(void* self, void* client)
{
    // Reached in two ways: from GObject when the client dies and from dropClient, which already
    // holds the lock; the mutex is recursive for such calls.
    auto* reader = static_cast<SimReader*>(self);
    std::lock_guard<std::recursive_mutex> lock(reader->mutex_);
    auto it = reader->clients_.find(static_cast<UMockdevIoctlClient*>(client));
    if (it == reader->clients_.end())
        return;
    for (UMockdevIoctlData* d : it->second->pendingIn)
        umockdev_ioctl_data_unref(d);
    for (UMockdevIoctlData* d : it->second->done)
        umockdev_ioctl_data_unref(d);
    reader->clients_.erase(it);
}

void SimReader::dropClient(UMockdevIoctlClient* client)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (clients_.count(client) == 0)
        return;
    // Without this the weak reference would outlive the entry and fire when the client is
    // finalized, perhaps after the reader itself is gone.
    g_object_weak_unref(G_OBJECT(client), reinterpret_cast<GWeakNotify>(&SimReader::onClientFinalized), this);
    onClientFinalized(this, client);
}

// Finds the client's entry or makes one. The caller must hold the device lock.
SimReader::Client& SimReader::clientFor(UMockdevIoctlClient* client)
{
    auto it = clients_.find(client);
    if (it == clients_.end()) {
        auto c = std::make_unique<Client>();
        c->generation = plugged_ ? generation_ : -1;
        it = clients_.emplace(client, std::move(c)).first;
        g_object_weak_ref(G_OBJECT(client), reinterpret_cast<GWeakNotify>(&SimReader::onClientFinalized), this);
    }
    return *it->second;
}

// Returns true once the ioctl has been completed, with success or an errno, and false to leave it
// to umockdev. The device lock is held throughout, so the device cannot come or go halfway through
// a request.
bool SimReader::handleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Client& c = clientFor(client);
    // Being plugged is not enough: a client from before the last unplug holds a handle to a device
    // that no longer exists.
    const bool alive = plugged_ && c.generation == generation_;
    auto ok = [client] { umockdev_ioctl_client_complete(client, 0, 0); };
    auto fail = [client](int err) { umockdev_ioctl_client_complete(client, -1, err); };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // Answered even for a dead client. The reap-after-disconnect flag matches the reap case
        // below, which still hands out finished transfers once the device is gone.
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        *reinterpret_cast<guint32*>(d->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                               USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        ok();
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
        if (!alive)
            fail(ENODEV);
        else if (driverBound_)
            fail(EBUSY);
        else {
            // Reached only when no kernel driver holds the interface, so a program must detach
            // usbhid first or get EBUSY.
            claimed_ = true;
            ok();
        }
        return true;
    case USBDEVFS_RELEASEINTERFACE:
        if (!alive) {
            fail(ENODEV);
        } else {
            claimed_ = false;
            ok();
        }
        return true;
    case USBDEVFS_GETDRIVER: {
        if (!alive) {
            fail(ENODEV);
            return true;
        }
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto* gd = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        if (driverBound_ && gd->interface == 0) {
            std::snprintf(gd->driver, sizeof gd->driver, "usbhid");
            ok();
        } else {
            // ENODATA is the usbfs answer for an interface without a driver.
            fail(ENODATA);
        }
        return true;
    }
    case USBDEVFS_IOCTL: {
        if (!alive) {
            fail(ENODEV);
            return true;
        }
        // This ioctl wraps another one that is aimed at the interface's driver; only detaching and
        // reattaching are known here.
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        auto* io = reinterpret_cast<usbdevfs_ioctl*>(d->data);
        if (io->ioctl_code == int(USBDEVFS_DISCONNECT)) {
            if (driverBound_ && io->ifno == 0) {
                driverBound_ = false;
                ok();
            } else {
                fail(ENODATA);
            }
        } else if (io->ioctl_code == int(USBDEVFS_CONNECT)) {
            // The driver comes back only if the program has released the interface; the call
            // succeeds either way.
            driverBound_ = !claimed_;
            ok();
        } else {
            fail(ENOTTY);
        }
        return true;
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
        // These succeed without touching the reader: queued answers and the receive buffer stay as
        // they are.
        if (alive)
            ok();
        else
            fail(ENODEV);
        return true;
    case USBDEVFS_SUBMITURB: {
        if (!alive) {
            fail(ENODEV);
            return true;
        }
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        // The URB holds a pointer into the client's memory, so its buffer has to be resolved
        // separately, with the length the URB gives.
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                                std::size_t(urb->buffer_length), nullptr);
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            control(buffer->data, urb);
            c.done.push_back(umockdev_ioctl_data_ref(urbData));
        } else if (urb->endpoint == EndpointIn) {
            // The extra reference keeps the URB alive after this ioctl has returned, until it is
            // reaped.
            c.pendingIn.push_back(umockdev_ioctl_data_ref(urbData));
        } else if (urb->endpoint == 0x01) {
            // With failOutAt_ at 3, two reports pass and the third stalls; the counter then rests
            // at 0 and later ones pass. The failed report is neither logged nor interpreted.
            if (failOutAt_ > 0 && --failOutAt_ == 0) {
                urb->status = -EPIPE;
                urb->actual_length = 0;
            } else {
                takeOutReport(buffer->data, urb->buffer_length);
                urb->status = 0;
                urb->actual_length = urb->buffer_length;
            }
            // An OUT transfer finishes at once, though its status reaches the client only through
            // a reap.
            c.done.push_back(umockdev_ioctl_data_ref(urbData));
        } else {
            fail(EINVAL);
            return true;
        }
        ok();
        return true;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        if (alive) {
            // Reaping is what drives the waiting detection: the card is looked for here, and its
            // answer is delivered when its delay has run out.
            pollDetection();
            deliverIn(c);
        }
        // Also done for a dead client, so that the transfers ended by failAllClients can still be
        // collected.
        if (!c.done.empty()) {
            UMockdevIoctlData* urbData = c.done.front();
            c.done.pop_front();
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
            // Stores the URB's address in the client's pointer; after that the queue's reference
            // is no longer needed.
            umockdev_ioctl_data_set_ptr(out, 0, urbData);
            umockdev_ioctl_data_unref(urbData);
            ok();
        } else {
            // Neither reap variant blocks here: with nothing finished the client is told to try
            // again, or that the device is gone.
            fail(alive ? EAGAIN : ENODEV);
        }
        return true;
    }
    case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address itself, which is matched with the address each waiting
        // transfer was submitted from. If none can be read, the oldest waiting transfer is taken.
        const gulong address = arg->data_len >= int(sizeof(gulong)) ? *reinterpret_cast<gulong*>(arg->data) : 0;
        auto it = std::find_if(c.pendingIn.begin(), c.pendingIn.end(),
                               [address](UMockdevIoctlData* d) { return d->client_addr == address; });
        if (it == c.pendingIn.end() && !c.pendingIn.empty() && address == 0)
            it = c.pendingIn.begin();
        if (it != c.pendingIn.end()) {
            UMockdevIoctlData* urbData = *it;
            c.pendingIn.erase(it);
            // A cancelled transfer ends with ENOENT, as in the kernel, and must still be reaped.
            // One that has already finished is not in pendingIn, so discarding it gives EINVAL.
            reinterpret_cast<usbdevfs_urb*>(urbData->data)->status = -ENOENT;
            c.done.push_back(urbData);
            ok();
        } else {
            fail(EINVAL);
        }
        return true;
    }
    default:
        return false;
    }
}

// Control transfers on endpoint 0 (8-byte setup packet, then the data): string descriptors are answered,
// anything else stalls.
void SimReader::control(std::uint8_t* b, void* urbPointer)
{
    auto* urb = static_cast<usbdevfs_urb*>(urbPointer);
    // Starts out as a stall, so each early return below leaves the request refused.
    urb->status = -EPIPE;
    urb->actual_length = 0;
    // Lets through only the standard request for a string descriptor: direction IN,
    // GET_DESCRIPTOR, descriptor type 3.
    if (urb->buffer_length < 8 || b[0] != 0x80 || b[1] != 6 || b[3] != 3)
        return;
    const int index = b[2];
    const unsigned want = unsigned(b[6]) | (unsigned(b[7]) << 8);
    std::uint8_t d[256];
    unsigned n = 0;
    // Index 0 asks for the languages on offer; the one given is 0x0409, US English, low byte
    // first.
    if (index == 0) {
        d[0] = 4;
        d[1] = 3;
        d[2] = 0x09;
        d[3] = 0x04;
        n = 4;
    } else if (index >= 1 && index <= 3) {
        const std::string& text = index == 1   ? identity_.manufacturer
                                  : index == 2 ? identity_.product
                                               : identity_.serial;
        // Two bytes are kept free for length and type, which are filled in once the text is known.
        // "AB" becomes 06 03 41 00 42 00.
        n = 2;
        for (char ch : text) {
            // The length must fit in one byte, so text stops after 126 characters: 2 + 2 * 126 =
            // 254.
            if (n + 2 > 254)
                break;
            d[n++] = std::uint8_t(ch);
            d[n++] = 0;
        }
        d[0] = std::uint8_t(n);
        d[1] = 3;
    } else {
        return;
    }
    // A host may ask for fewer bytes than there are; it gets the front part, whose first byte
    // still tells the full length.
    n = std::min(n, want);
    n = std::min(n, unsigned(urb->buffer_length - 8));
    // usbfs keeps the setup packet and the data in one buffer, so the data starts behind the 8
    // setup bytes.
    std::memcpy(b + 8, d, n);
    urb->status = 0;
    urb->actual_length = int(n);
}

// Pairs the oldest due report with the client's oldest waiting transfer until either runs out.
// Only the front report's time is checked, so reports cannot overtake one another. The caller
// holds the device lock.
bool SimReader::deliverIn(Client& c)
{
    bool delivered = false;
    const auto now = Clock::now();
    while (!c.pendingIn.empty() && !inQueue_.empty() && inQueue_.front().readyAt <= now) {
        OutReport report = inQueue_.front();
        inQueue_.pop_front();
        UMockdevIoctlData* urbData = c.pendingIn.front();
        c.pendingIn.pop_front();
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                                std::size_t(urb->buffer_length), nullptr);
        // If the client's buffer is shorter than the report, the rest is dropped and not kept for
        // the next transfer.
        const int n = std::min(report.transferLength, urb->buffer_length);
        std::memcpy(buffer->data, report.report.data(), std::size_t(n));
        urb->actual_length = n;
        urb->status = 0;
        c.done.push_back(urbData);
        delivered = true;
    }
    return delivered;
}

// ---------------------------------------------------------------------------------------------------------
// The reader

void SimReader::takeOutReport(const std::uint8_t* report, int length)
{
    Bytes copy(report, report + std::min(length, ReportSize));
    copy.resize(ReportSize, 0);
    // Logged before anything can return, so reports show up here with interpretation off and for
    // the loop-back test too.
    outLog_.push_back(copy);
    if (!interpret_ || length < 1 || echoLoopBack(report, length))
        return;
    // The count byte is not believed beyond what was sent: a count of 62 in a 10-byte transfer
    // takes 9 bytes, and a count of 200 in a full report takes 62.
    const int count = std::min<int>({report[0], length - 1, 62});
    rxBuffer_.insert(rxBuffer_.end(), report + 1, report + 1 + count);
    // A frame may span several reports and one report may complete several frames, so this goes on
    // until the parser wants more bytes.
    for (;;) {
        RequestFrame frame;
        std::size_t used = 0;
        const ParseResult result = parseRequest(rxBuffer_, frame, used);
        if (result == ParseResult::Incomplete)
            return;
        // Taken out before the request is handled, so the buffer then starts with the next frame.
        // For garbage this drops the bytes and the search resumes behind them.
        rxBuffer_.erase(rxBuffer_.begin(), rxBuffer_.begin() + long(used));
        if (result == ParseResult::Garbage) {
            ++badFrames_;
            continue;
        }
        handleRequest(frame);
    }
}

// The transport's loop-back test: a whole report of the values 64 down to 1 is no frame (its count byte
// is above 62); the reader sends it back unchanged, behind the answers that wait already.
bool SimReader::echoLoopBack(const std::uint8_t* report, int length)
{
    if (length != ReportSize)
        return false;
    for (int i = 0; i < ReportSize; ++i) {
        if (report[i] != ReportSize - i)
            return false;
    }
    OutReport echo;
    echo.readyAt = Clock::now() + std::chrono::milliseconds(timings_.other);
    // An echo due earlier than the last queued answer is moved back to that answer's time.
    if (!inQueue_.empty() && inQueue_.back().readyAt > echo.readyAt)
        echo.readyAt = inQueue_.back().readyAt;
    echo.report.assign(report, report + ReportSize);
    inQueue_.push_back(echo);
    return true;
}

// Cuts a frame into reports and queues them. A 100-byte frame goes out as 63 and 37 bytes. The
// shape, which may be null, changes the cut or the last count byte and leaves the frame bytes
// alone.
void SimReader::answer(const RequestFrame& request, const Bytes& frame, int delayMs, const Fault* shape)
{
    (void)request;
    auto readyAt = Clock::now() + std::chrono::milliseconds(delayMs);
    if (!inQueue_.empty() && inQueue_.back().readyAt > readyAt)
        readyAt = inQueue_.back().readyAt;
    std::size_t pos = 0;
    bool first = true;
    while (pos < frame.size()) {
        std::size_t chunk = std::min<std::size_t>(MaxAnswerPayload, frame.size() - pos);
        // Only the first report is shortened: with splitAt 5, a 39-byte frame goes out as 5 bytes
        // and then, splitDelayMs later, 34.
        if (first && shape && shape->kind == Fault::Kind::Split && shape->splitAt > 0)
            chunk = std::min<std::size_t>(chunk, std::size_t(shape->splitAt));
        OutReport r;
        r.report.assign(ReportSize, 0);
        r.report[0] = std::uint8_t(chunk);
        std::copy(frame.begin() + long(pos), frame.begin() + long(pos + chunk), r.report.begin() + 1);
        if (!first && shape && shape->kind == Fault::Kind::Split)
            readyAt += std::chrono::milliseconds(shape->splitDelayMs);
        r.readyAt = readyAt;
        pos += chunk;
        // Only the count byte of the last report is falsified; its data bytes are the true ones.
        if (pos >= frame.size() && shape && shape->kind == Fault::Kind::OverlongCount)
            r.report[0] = shape->countByte;
        inQueue_.push_back(r);
        first = false;
    }
}

// Carries the reader's own terminal id, not the one in the request, and takes no fault shape.
void SimReader::answerError(const RequestFrame& request, std::uint16_t code, std::uint32_t extendedCode)
{
    answer(request,
           buildResponse(request.system, request.command, code, request.terminalType, info_.terminalId, Bytes(),
                         extendedCode),
           timings_.other, nullptr);
}

void SimReader::handleRequest(const RequestFrame& request)
{
    // Recorded before faults are looked at, so a request met with silence is listed as well.
    requests_.push_back(request);
    detecting_ = false; // any new request ends a detection still waiting for a card

    std::optional<Fault> fault;
    const auto now = Clock::now();
    // The first fault that applies wins. Faults passed over on the way may still count down their
    // skip, so one request can advance several of them.
    for (auto it = faults_.begin(); it != faults_.end();) {
        Fault& f = it->fault;
        // A negative command matches any request.
        if (!it->active || (f.command >= 0 && f.command != request.command)) {
            ++it;
            continue;
        }
        if (f.forMs > 0 && now >= it->since + std::chrono::milliseconds(f.forMs)) {
            it = faults_.erase(it); // its time is over
            continue;
        }
        if (!fromPassed(*it, now)) {
            ++it;
            continue;
        }
        // With skip 1 and times 2, the first matching request passes, the second and third are hit
        // and the fourth passes again.
        if (f.skip > 0) {
            --f.skip;
            ++it;
            continue;
        }
        // Copied, because the entry may be erased just below.
        fault = f;
        // A fault with a time span ignores its count, and a count of 0 or less is not used up.
        if (f.forMs <= 0 && f.times > 0 && --f.times == 0)
            faults_.erase(it);
        // Leaving the loop at once is required: after the erase the iterator is no longer valid.
        break;
    }
    if (fault) {
        switch (fault->kind) {
        case Fault::Kind::Error:
            answerError(request, fault->code, fault->extendedCode);
            return;
        case Fault::Kind::Silence:
            return;
        case Fault::Kind::Unplug:
            // Left to the timer thread because the device lock is held here and unplugging needs
            // the bus lock. No plug follows, so the reader stays away until told otherwise.
            schedule(Action::Unplug, 0);
            return;
        case Fault::Kind::Restart:
            // Like the reset command it gives no answer and ends an upload in progress, but the
            // application or boot loader state stays as it was.
            ++resets_;
            fwStarted_ = false;
            schedule(Action::Unplug, timings_.resetLeave);
            schedule(Action::Plug, timings_.resetLeave + timings_.resetAway);
            return;
        case Fault::Kind::Split:
        case Fault::Kind::OverlongCount:
            // These two let the request run normally and only shape the answer, in the commands
            // that pass the shape on: 5, 4, 2 and 3.
            break;
        }
    }
    const Fault* shape = fault ? &*fault : nullptr;
    const std::uint32_t terminal = info_.terminalId;

    switch (request.command) {
    case 5: {
        Bytes payload{info_.version[0],
                      info_.version[1],
                      info_.version[2],
                      std::uint8_t(terminal >> 24),
                      std::uint8_t(terminal >> 16),
                      std::uint8_t(terminal >> 8),
                      std::uint8_t(terminal),
                      info_.hardware[0],
                      info_.hardware[1],
                      info_.state};
        answer(request, buildResponse(request.system, 5, 0, request.terminalType, terminal, payload), timings_.status,
               shape);
        return;
    }
    case 4: {
        // The first payload byte is the time-out in seconds. Without one it is 0, and the
        // detection succeeds only if a card is already there.
        const int seconds = request.payload.empty() ? 0 : request.payload[0];
        detecting_ = true;
        // The answer may be built much later, from inside a reap call, so the request is kept for
        // its header fields.
        detectRequest_ = request;
        detectDeadline_ = Clock::now() + std::chrono::seconds(seconds);
        if (shape) {
            // The answer's shape applies once the card is there.
            PendingFault once;
            once.fault = *shape;
            once.fault.command = 4;
            once.fault.times = 1;
            once.fault.skip = 0;
            once.fault.forMs = 0;
            once.active = true;
            once.since = Clock::now();
            // Put at the front so that pollDetection, which searches in order, meets this one
            // before other faults for command 4.
            faults_.insert(faults_.begin(), once);
        }
        // A card that already lies on the reader is answered now, without waiting for a reap.
        pollDetection();
        return;
    }
    case 2: {
        if (!cardPresent_) {
            answerError(request, ReaderErrorNoCard, 0);
            return;
        }
        // Raised before use, so the first exchange after a detection works with 1.
        ++relayK_;
        Bytes payload(uid_.begin(), uid_.end());
        // The first seven request bytes are skipped and the answer has the card's UID in their
        // place; a request of seven bytes or fewer gets the UID alone.
        for (std::size_t i = 7; i < request.payload.size(); ++i) {
            const std::size_t j = i - 7;
            // With request byte 0x10, UID byte 0x04, block byte 0xA1 and counter 1, the first
            // answer byte is 0x10 ^ 0x04 ^ 0xA1 ^ 0x01 = 0xB4. The counter makes equal requests
            // give different answers.
            payload.push_back(std::uint8_t(request.payload[i] ^ uid_[j % 7] ^ block_[j % 16] ^ std::uint8_t(relayK_)));
        }
        answer(request, buildResponse(request.system, 2, 0, request.terminalType, terminal, payload), timings_.relay,
               shape);
        return;
    }
    case 3:
        answer(request, buildResponse(request.system, 3, 0, request.terminalType, terminal, Bytes()), timings_.end,
               shape);
        return;
    case 6: {
        const bool bootLoader = !request.payload.empty() && request.payload[0] != 0;
        // Without a valid application the reader can only come back in the boot loader, so state 3
        // stays 3 whatever the request asks for.
        const bool applicationValid = info_.state != 3;
        if (bootLoader)
            info_.state = applicationValid ? 1 : 3;
        else
            info_.state = applicationValid ? 0 : 3;
        ++resets_;
        fwStarted_ = false;
        schedule(Action::Unplug, timings_.resetLeave);
        // There is no answer; the program sees the device leave and return. With resetLeave 100
        // and resetAway 500 it goes after 100 ms and is back after 600 ms.
        schedule(Action::Plug, timings_.resetLeave + timings_.resetAway);
        return;
    }
    case 10:
        handleFirmwareStart(request);
        return;
    case 11:
        handleFirmwareChunk(request);
        return;
    default:
        answerError(request, ReaderErrorUnknownCommand, 0);
        return;
    }
}

// Called with the device lock held: answers a waiting detection once a card lies on the reader, and gives
// it up when its time-out has passed.
void SimReader::pollDetection()
{
    if (!detecting_)
        return;
    if (cardPresent_) {
        detecting_ = false;
        // Each answered detection begins a new relay session, counted from zero.
        relayK_ = 0;
        std::optional<Fault> shape;
        // Picks up the shape that command 4 put aside, and removes it so that it serves a single
        // answer.
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            const Fault& f = it->fault;
            if (it->active && f.command == 4 &&
                (f.kind == Fault::Kind::Split || f.kind == Fault::Kind::OverlongCount) && f.skip == 0) {
                shape = f;
                faults_.erase(it);
                break;
            }
        }
        Bytes payload(uid_.begin(), uid_.end());
        payload.insert(payload.end(), block_.begin(), block_.end());
        answer(detectRequest_,
               buildResponse(detectRequest_.system, 4, 0, detectRequest_.terminalType, info_.terminalId, payload),
               timings_.detect, shape ? &*shape : nullptr);
    } else if (Clock::now() >= detectDeadline_) {
        // The reader stays silent on a time-out; no error is sent.
        detecting_ = false;
    }
}

void SimReader::handleFirmwareStart(const RequestFrame& request)
{
    if (info_.state != 1 && info_.state != 3) {
        answerError(request, ReaderErrorNotInBootLoader, 0);
        return;
    }
    // The payload is two little-endian 32-bit numbers, the image length and the uncompressed
    // length, and an image of length 0 is refused.
    if (request.payload.size() != 8 || le32(request.payload.data()) == 0) {
        answerError(request, ReaderErrorFirmwareSequence, 0);
        return;
    }
    // A start during an upload begins afresh and throws away the chunks taken so far.
    fwStarted_ = true;
    fwLength_ = le32(request.payload.data());
    fwUncompressed_ = le32(request.payload.data() + 4);
    fwBuffer_.clear();
    fwNextSeq_ = 0;
    fwHaveLast_ = false;
    answer(request, buildResponse(request.system, 10, 0, request.terminalType, info_.terminalId, Bytes()),
           timings_.firmware, nullptr);
}

void SimReader::handleFirmwareChunk(const RequestFrame& request)
{
    const Bytes& p = request.payload;
    // Chunks need an accepted start, and a reset or restart cancels it. The eight bytes are the
    // chunk header: sequence, offset, final flag and data length.
    if (!fwStarted_ || p.size() < 8) {
        answerError(request, ReaderErrorFirmwareSequence, 0);
        return;
    }
    const std::uint8_t seq = p[0];
    const std::uint32_t offset = le32(p.data() + 1);
    const std::uint8_t fin = p[5];
    const std::size_t length = std::size_t(p[6]) | (std::size_t(p[7]) << 8);
    const Bytes data(p.begin() + 8, p.end());
    const Bytes ok = buildResponse(request.system, 11, 0, request.terminalType, info_.terminalId, Bytes());

    // The same chunk again (its answer was lost): accepted without taking it twice.
    if (fwHaveLast_ && seq == std::uint8_t(fwNextSeq_ - 1) && offset == fwLastOffset_ && data == fwLastData_) {
        // The repeat carries the number before the expected one, so it has to be caught ahead of
        // the sequence check below, which would refuse it.
        ++fwChunks_;
        answer(request, ok, timings_.firmware, nullptr);
        return;
    }
    // With a declared length of 100, a chunk at offset 64 with 36 bytes is the last one, and it
    // must carry the final flag; any other chunk must not.
    const bool last = offset + length == fwLength_;
    if (seq != fwNextSeq_ || offset != fwBuffer_.size() || length != data.size() || length == 0 ||
        offset + length > fwLength_ || (fin != 0) != last) {
        // Refusal comes before any state changes, so the expected chunk can still be sent
        // afterwards.
        answerError(request, ReaderErrorFirmwareSequence, 0);
        return;
    }
    fwBuffer_.insert(fwBuffer_.end(), data.begin(), data.end());
    fwLastOffset_ = offset;
    fwLastData_ = data;
    fwHaveLast_ = true;
    ++fwNextSeq_;
    ++fwChunks_;
    if (last) {
        fwImage_ = fwBuffer_;
        fwStarted_ = false;
        // A restart is only scheduled in here, so the answer below is still queued. It gets
        // through only if it is due and reaped before timings_.imageRestart has passed, because
        // the unplug empties the queue.
        takeImage();
        // Faults that wait for an image count from here on.
        for (PendingFault& pending : faults_) {
            if (pending.fault.afterImage && !pending.active) {
                pending.active = true;
                pending.since = Clock::now();
            }
        }
    }
    answer(request, ok, timings_.firmware, nullptr);
}

// Whether a fault's `fromMs` has passed since it became active.
bool SimReader::fromPassed(const PendingFault& pending, Clock::time_point now)
{
    // A fromMs of 500 holds the fault back for half a second; 0 or less lets it act at once.
    return pending.fault.fromMs <= 0 || now >= pending.since + std::chrono::milliseconds(pending.fault.fromMs);
}

// The last chunk is in: the new version at once, or as it is until the restart that the setting asks for.
void SimReader::takeImage()
{
    std::array<std::uint8_t, 3> written = info_.version;
    if (flashedVersionSet_) {
        written = flashedVersion_;
    } else {
        // Without a set version 1.2.3 becomes 1.2.4, and a last number of 255 goes round to 0.
        written[2] = std::uint8_t(written[2] + 1);
    }
    // Read before the countdown, so the image that uses up the last count still gets the special
    // mode and the next one is taken normally.
    const AfterImage how = afterImage_;
    if (afterImageTimes_ > 0 && --afterImageTimes_ == 0) {
        afterImage_ = AfterImage::Takes;
    }
    info_.state = 1; // still in the boot loader, with a valid application
    if (how == AfterImage::Takes) {
        info_.version = written;
        return;
    }
    // Kept apart from the current setting, which may change before the restart comes.
    restarting_ = how;
    restartVersion_ = written;
    schedule(Action::Unplug, timings_.imageRestart);
    schedule(Action::PlugAfterImage, timings_.imageRestart + timings_.resetAway);
}

// Back from the restart after an image, as the setting of that image says.
void SimReader::comeBackAfterImage()
{
    {
        // The state is set before the device returns, so the first status query already sees it.
        // The block ends the lock, since doPlug takes the bus lock next.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        switch (restarting_) {
        case AfterImage::RestartsInto:
            info_.version = restartVersion_;
            info_.state = 0;
            break;
        case AfterImage::BootLoaderAlone:
            // The version stays the old one here and in the next case; only the state tells them
            // apart.
            info_.state = 3;
            break;
        case AfterImage::OldApplication:
            info_.state = 0;
            break;
        case AfterImage::Takes:
            break;
        }
    }
    doPlug();
}

// ---------------------------------------------------------------------------------------------------------
// Timed bus events (reset re-enumeration, unplug faults); run outside the ioctl handler.

void SimReader::schedule(Action action, int delayMs)
{
    {
        // May be called with the device lock held, so the timer mutex is the inner of the two.
        std::lock_guard<std::mutex> lock(timerMutex_);
        timerQueue_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), action);
    }
    // The new event may be due before the one the thread is sleeping for, so the thread has to
    // look again.
    timerWake_.notify_all();
}

void SimReader::timerLoop()
{
    std::unique_lock<std::mutex> lock(timerMutex_);
    for (;;) {
        if (timerStop_)
            return;
        if (timerQueue_.empty()) {
            // After each wait the loop starts over, so a stop, an earlier event or a spurious
            // wake-up is handled by the same checks.
            timerWake_.wait(lock);
            continue;
        }
        const auto when = timerQueue_.begin()->first;
        if (Clock::now() < when) {
            timerWake_.wait_until(lock, when);
            continue;
        }
        const Action action = timerQueue_.begin()->second;
        // Removed while the lock is still held, so the event cannot run twice and the queue may
        // change freely during the action.
        timerQueue_.erase(timerQueue_.begin());
        // The actions take the bus and device locks, while a request handler holding the device
        // lock may be waiting in schedule for this mutex; keeping it would deadlock the two
        // threads.
        lock.unlock();
        if (action == Action::Unplug)
            doUnplug();
        else if (action == Action::PlugAfterImage)
            comeBackAfterImage();
        else
            doPlug();
        lock.lock();
    }
}

} // namespace simreader
