// Counts libusb contexts and device handles alive in this process: the test executable puts its own
// libusb_init/exit/open/close in front of the library's (found with RTLD_NEXT) and keeps a tally.

#include "UsbTestSupport.h"

#include <dlfcn.h>
#include <libusb.h>

#include <atomic>

namespace
{
std::atomic<int> contexts{0};
std::atomic<int> handles{0};

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

int liveUsbContexts()
{
    return contexts.load();
}

int liveUsbHandles()
{
    return handles.load();
}

extern "C" {

int libusb_init(libusb_context** ctx)
{
    static auto next = real<int (*)(libusb_context**)>("libusb_init");
    const int r = next(ctx);
    if (r == 0)
        ++contexts;
    return r;
}

void libusb_exit(libusb_context* ctx)
{
    static auto next = real<void (*)(libusb_context*)>("libusb_exit");
    --contexts;
    next(ctx);
}

int libusb_open(libusb_device* dev, libusb_device_handle** handle)
{
    static auto next = real<int (*)(libusb_device*, libusb_device_handle**)>("libusb_open");
    const int r = next(dev, handle);
    if (r == 0)
        ++handles;
    return r;
}

void libusb_close(libusb_device_handle* handle)
{
    static auto next = real<void (*)(libusb_device_handle*)>("libusb_close");
    if (handle)
        --handles;
    next(handle);
}

} // extern "C"
