#pragma once

// A simulated card reader on an emulated USB bus.
//
// `SimBus` owns one umockdev testbed; programs that run with its root directory in UMOCKDEV_DIR and the
// umockdev preload see its devices through the real libusb. `SimReader` is one USB device on that bus with
// the reader's descriptors (one HID interface, interrupt endpoints 0x81 IN and 0x01 OUT, 64-byte reports
// whose first byte counts the payload). It answers the usbfs ioctls of interrupt transfers and behaves
// like the reader: status, card detection, data relay, end packet, reset with re-enumeration and the
// firmware download. Faults can be injected, and raw reports can be queued or inspected for transport
// tests.
//
// The ioctl handler runs on umockdev's own thread; every public method may be called from any thread.

#include "ReaderFrames.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace simreader
{

class SimBus
{
public:
    // Creates the testbed; in this process UMOCKDEV_DIR then points at it (create it before libusb_init).
    // Its readers must be destroyed before it.
    SimBus();
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    std::string rootDir() const;
    UMockdevTestbed* testbed() const { return testbed_; }
    std::mutex& mutex() { return mutex_; }
    int nextBusNumber() { return ++lastBus_; }

private:
    UMockdevTestbed* testbed_ = nullptr;
    std::mutex mutex_;
    int lastBus_ = 0;
};

// The reader's status record, answered to the status query (command 5).
struct FirmwareInfo
{
    std::array<std::uint8_t, 3> version{{1, 2, 3}};
    std::uint32_t terminalId = 0x00A1B2C3;
    std::array<std::uint8_t, 2> hardware{{2, 1}};
    std::uint8_t state = 0; // 0 application, 1 boot loader with application, 3 boot loader without
};

struct Fault
{
    enum class Kind
    {
        Error,         // answer with an error response: `code`, and `extendedCode` when not 0
        Silence,       // no answer, the request has no effect
        Split,         // normal answer; the first report carries `splitAt` bytes, the rest follows later
        OverlongCount, // normal answer; the count byte of its last report reads `countByte`
        Unplug,        // the reader leaves the bus instead of answering
        Restart        // no answer; the reader leaves the bus and comes back, as after a reset request
    };
    Kind kind = Kind::Error;
    int command = -1; // reader command it applies to; -1 any
    int skip = 0;     // matching requests let through before it strikes
    int times = 1;    // matching requests it strikes; -1 for ever
    std::uint16_t code = 0x9001;
    std::uint32_t extendedCode = 0;
    int splitAt = 12;
    int splitDelayMs = 30;
    std::uint8_t countByte = 0xFF;
    // Waits for the next complete firmware image: only requests after its last chunk are counted
    // (`skip`, `times`, `forMs`), as a reader that restarts into its new firmware would behave.
    bool afterImage = false;
    // When above 0: strikes every matching request for this long from the moment it is active
    // (added, or the image completed with `afterImage`), `times` aside; then it is gone.
    int forMs = 0;
    // When above 0: matching requests pass untouched (and uncounted) for this long from the moment the
    // fault is active; it strikes from then on. With `forMs`, both count from that moment.
    int fromMs = 0;
};

// What the reader does once the last chunk of an image is in. In every setting but the first it goes
// on answering as before the image (its old version, in its boot loader with an application) until it
// restarts: it leaves the bus `Timings::imageRestart` ms after the last chunk and comes back
// `Timings::resetAway` ms later as the setting says.
enum class AfterImage
{
    Takes,           // stays in its boot loader, now with a valid application, and reports the new version at once
    RestartsInto,    // comes back running the new version
    BootLoaderAlone, // comes back in its boot loader without a valid application, reporting its old version
    OldApplication,  // comes back running its old application, on its old version
};

// Answer delays, in milliseconds.
struct Timings
{
    int status = 5;
    int detect = 40;
    int relay = 20;
    int end = 5;
    int firmware = 15;
    int resetLeave = 50;    // after a reset request until the reader leaves the bus
    int resetAway = 400;    // time off the bus during a reset
    int imageRestart = 300; // after the last chunk until the reader leaves the bus (AfterImage other than Takes)
    int other = 5;
};

// Error codes that the simulated reader answers on its own.
enum : std::uint16_t
{
    ReaderErrorNoCard = 0x9002, // relay without a card on the reader
    ReaderErrorUnknownCommand = 0x9003,
    ReaderErrorNotInBootLoader = 0x9010,
    ReaderErrorFirmwareSequence = 0x9011 // firmware chunk out of order, wrong length or without a start
};

// The USB identity of a simulated reader.
struct ReaderIdentity
{
    std::uint16_t vendorId = 0x2E6D;
    std::uint16_t productId = 0x0001;
    std::string manufacturer = "Lumetra";
    std::string product = "Lumetra Prox Reader";
    std::string serial = "0001";
    bool kernelDriverBound = true; // an HID driver holds interface 0 until the program detaches it
};

class SimReader
{
public:
    using Identity = ReaderIdentity;

    // Puts the device on the bus at once unless `plugNow` is false.
    explicit SimReader(SimBus& bus, const Identity& identity = Identity(), bool plugNow = true);
    ~SimReader();
    SimReader(const SimReader&) = delete;
    SimReader& operator=(const SimReader&) = delete;

    // Bus presence.
    bool plug();
    void unplug();
    bool plugged() const;
    std::string sysfsPath() const { return sysfsPath_; }
    std::string devNode() const { return devNode_; }

    // Scenario.
    void setFirmwareInfo(const FirmwareInfo& info);
    FirmwareInfo firmwareInfo() const;
    void setState(std::uint8_t state);
    void setFlashedVersion(const std::array<std::uint8_t, 3>& version); // reported after a complete image
    void placeCard(const Bytes& uid, const Bytes& block = Bytes());     // empty block: the default rule
    void removeCard();
    bool cardPresent() const;
    static Bytes defaultBlock(const Bytes& uid);
    void setTimings(const Timings& timings);
    Timings timings() const;
    void addFault(const Fault& fault);
    void clearFaults();
    // For the next `times` complete images (-1: every one); afterwards the reader takes them.
    void setAfterImage(AfterImage how, int times = -1);

    // Raw report level. With frames not interpreted, OUT reports are only recorded.
    void setInterpretFrames(bool on);
    // Queued behind what waits already; completes an IN transfer with `transferLength` bytes of it.
    void pushInReport(const Bytes& report, int transferLength = 64);
    // The nth OUT report from now (1 = the next) fails with a stall.
    void failOutReport(int nth);
    std::vector<Bytes> outReports() const;
    void clearOutReports();

    // Observations.
    std::vector<RequestFrame> requests() const;
    void clearRequests();
    int requestCount(int command) const;
    int relayExchanges() const; // k of the relay scheme
    int resets() const;
    int badFrames() const;
    bool interfaceClaimed() const;
    bool kernelDriverBound() const;
    Bytes firmwareImage() const; // the last complete image
    std::uint32_t firmwareDeclaredLength() const;
    std::uint32_t firmwareUncompressedLength() const;
    int firmwareChunks() const; // chunks accepted, repeats included

private:
    struct Client;
    // A fault as added, with the moment it became active (none yet for one that waits for an image).
    struct PendingFault
    {
        Fault fault;
        bool active = false;
        std::chrono::steady_clock::time_point since;
    };
    struct OutReport
    {
        std::chrono::steady_clock::time_point readyAt;
        Bytes report;
        int transferLength = 64;
    };
    enum class Action
    {
        Unplug,
        Plug,
        PlugAfterImage // back on the bus from the restart that follows an image
    };

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientFinalized(void* self, void* client);
    void dropClient(UMockdevIoctlClient* client);
    bool handleIoctl(UMockdevIoctlClient* client);
    Client& clientFor(UMockdevIoctlClient* client);
    void control(std::uint8_t* buffer, void* urb);
    void takeOutReport(const std::uint8_t* report, int length);
    bool echoLoopBack(const std::uint8_t* report, int length);
    void handleRequest(const RequestFrame& request);
    void answer(const RequestFrame& request, const Bytes& frame, int delayMs, const Fault* shape);
    void answerError(const RequestFrame& request, std::uint16_t code, std::uint32_t extendedCode);
    void handleFirmwareStart(const RequestFrame& request);
    void handleFirmwareChunk(const RequestFrame& request);
    void takeImage();
    void comeBackAfterImage();
    static bool fromPassed(const PendingFault& pending, std::chrono::steady_clock::time_point now);
    void pollDetection();
    bool deliverIn(Client& client);
    void failAllClients();
    void schedule(Action action, int delayMs);
    void timerLoop();
    bool doPlug();
    void doUnplug();
    std::string deviceRecord() const;

    SimBus& bus_;
    Identity identity_;
    std::string sysfsPath_;
    std::string devNode_;
    int busNumber_ = 0;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::recursive_mutex mutex_; // recursive: a client may be finalised inside a call into umockdev
    bool plugged_ = false;
    int generation_ = 1;
    std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients_;
    bool claimed_ = false;
    bool driverBound_ = true;

    FirmwareInfo info_;
    std::array<std::uint8_t, 3> flashedVersion_{{0, 0, 0}};
    bool flashedVersionSet_ = false;
    bool cardPresent_ = false;
    Bytes uid_;
    Bytes block_;
    Timings timings_;
    std::vector<PendingFault> faults_;
    bool interpret_ = true;
    int failOutAt_ = 0;

    Bytes rxBuffer_;
    std::deque<OutReport> inQueue_;
    std::vector<Bytes> outLog_;
    std::vector<RequestFrame> requests_;
    int badFrames_ = 0;
    int relayK_ = 0;
    int resets_ = 0;

    bool detecting_ = false;
    RequestFrame detectRequest_;
    std::chrono::steady_clock::time_point detectDeadline_;

    bool fwStarted_ = false;
    std::uint32_t fwLength_ = 0;
    std::uint32_t fwUncompressed_ = 0;
    Bytes fwBuffer_;
    std::uint8_t fwNextSeq_ = 0;
    std::uint32_t fwLastOffset_ = 0;
    Bytes fwLastData_;
    bool fwHaveLast_ = false;
    Bytes fwImage_;
    int fwChunks_ = 0;
    AfterImage afterImage_ = AfterImage::Takes;
    int afterImageTimes_ = -1;
    AfterImage restarting_ = AfterImage::Takes;             // the setting the restart under way follows
    std::array<std::uint8_t, 3> restartVersion_{{0, 0, 0}}; // the image's version, for RestartsInto

    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    std::multimap<std::chrono::steady_clock::time_point, Action> timerQueue_;
    bool timerStop_ = false;
    std::thread timer_;
};

} // namespace simreader
