#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/UsbDevice.h"

struct udev;
struct udev_monitor;

// Watches udev for USB devices of one vendor and product: a monitor served by a poll
// loop, with an eventfd that stops the loop from any thread. What it tells is Linux's:
// a matching device has arrived, a USB device has gone (by its sysfs path).
class UsbWatch {
public:
    // A matching device was added.
    using Arrived = std::function<void(const UsbDevice&)>;
    // A USB device was removed. Its attributes have left sysfs with it, so which device
    // it was is told by its path alone, and removals of every product come here.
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

    // Serves events until stop(): a matching "add" goes to `arrived`, a "remove" to
    // `gone`. Other actions ("bind", "change", ...) say nothing about presence and are
    // ignored.
    End run(const Arrived& arrived, const Gone& gone);

    // Safe from any thread and before run(): run() returns Stopped as soon as it looks.
    void stop();

private:
    void receiveOne(const Arrived& arrived, const Gone& gone);

    uint16_t vendorId_;
    uint16_t productId_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int stopFd_ = -1;
};
