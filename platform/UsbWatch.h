#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UsbDevice.h"

struct udev;
struct udev_monitor;

// Watches for USB devices of one vendor and product: a udev monitor served by a poll
// loop, with an eventfd that stops the loop from any thread. It stands where a matching
// notification, its notification port and the run loop serving it would be.
class UsbWatch {
public:
    // The message an interest callback receives when its device has gone.
    static constexpr uint32_t kServiceIsTerminated = 0xE0000010;

    using Interest = void (*)(void* context, const UsbDevice& device, uint32_t message, void* argument);
    using Arrived = std::function<void(const UsbDevice&)>;
    using Gone = std::function<void(const std::string& syspath)>;

    enum class End { Stopped, Failed };

    UsbWatch(uint16_t vendorId, uint16_t productId);
    ~UsbWatch();
    UsbWatch(const UsbWatch&) = delete;
    UsbWatch& operator=(const UsbWatch&) = delete;

    // Opens the monitor and the stop event and starts receiving. Returns 0, or the errno
    // of the step that failed.
    int open();

    // The matching devices attached now, ordered by sysfs path. Ask after open(): a device
    // that arrives in between is then both listed and announced, never missed.
    std::vector<UsbDevice> present() const;

    bool matches(const UsbDevice& device) const;

    // Registers `callback` for notices about `device` (on its removal: kServiceIsTerminated).
    // Returns 0 and fills `handle`, or ENODEV when the device is no longer in sysfs.
    int addInterest(const UsbDevice& device, Interest callback, void* context, uint32_t& handle);
    void removeInterest(uint32_t handle);

    // Serves events until stop(). A matching "add" goes to `arrived`; a "remove" goes to
    // the interests registered for that sysfs path, or to `gone` when there is none.
    // Other actions ("bind", "change", ...) say nothing about presence and are ignored.
    End run(const Arrived& arrived, const Gone& gone);

    // Safe from any thread and before run(): run() returns Stopped as soon as it looks.
    void stop();

private:
    struct Registration {
        uint32_t handle;
        std::string syspath;
        UsbDevice device;
        Interest callback;
        void* context;
    };

    bool receiveOne(const Arrived& arrived, const Gone& gone);

    uint16_t vendorId_;
    uint16_t productId_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int stopFd_ = -1;
    uint32_t nextHandle_ = 1;
    std::vector<Registration> interests_;
};
