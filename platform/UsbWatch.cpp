/*
 * Watches a udev netlink monitor for USB devices of one vendor and product id. open makes the stop
 * eventfd, the udev context and the filtered monitor, and present and run do nothing useful until
 * it succeeds. run polls the eventfd and the monitor socket and hands each readable event to
 * receiveOne, which calls the callbacks. stop writes the eventfd from any thread, and the
 * destructor frees the monitor, the context and the eventfd.
 */
#include "platform/UsbWatch.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// sysfs gives USB identifiers as four hexadecimal digits.
bool hexAttribute(udev_device* dev, const char* name, unsigned long& out) {
    // A missing or empty attribute, an overflow, or trailing text other than one newline is
    // refused. A device without readable ids therefore never matches.
    const char* text = udev_device_get_sysattr_value(dev, name);
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 16);
    return errno == 0 && end != text && (*end == '\0' || *end == '\n');
}

}  // namespace

UsbWatch::UsbWatch(uint16_t vendorId, uint16_t productId) : vendorId_(vendorId), productId_(productId) {}

UsbWatch::~UsbWatch() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

int UsbWatch::open() {
    // The eventfd is made only once, so repeating open keeps the same descriptor and any stop
    // already written to it.
    if (stopFd_ < 0) {
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0) return errno ? errno : EIO;
    }
    // libudev need not set errno when it fails, so errno is cleared first. A failure that leaves
    // it at 0 reports ENOMEM or EIO instead.
    errno = 0;
    udev_ = udev_new();
    if (!udev_) return errno ? errno : ENOMEM;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return errno ? errno : EIO;
    int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
    if (rc >= 0) rc = udev_monitor_enable_receiving(monitor_);
    // libudev reports failures as negative errno values; they are turned back to positive here.
    return rc < 0 ? -rc : 0;
}

bool UsbWatch::matches(const UsbDevice& device) const {
    udev_device* dev = device.get();
    if (!dev) return false;
    const char* subsystem = udev_device_get_subsystem(dev);
    const char* devtype = udev_device_get_devtype(dev);
    // Subsystem, devtype and both ids must all agree, so a handle from any source is judged alike,
    // not only those the monitor filter let through.
    if (!subsystem || std::strcmp(subsystem, "usb") != 0) return false;
    if (!devtype || std::strcmp(devtype, "usb_device") != 0) return false;
    unsigned long vendor = 0, product = 0;
    return hexAttribute(dev, "idVendor", vendor) && hexAttribute(dev, "idProduct", product) && vendor == vendorId_ &&
           product == productId_;
}

std::vector<UsbDevice> UsbWatch::present() const {
    std::vector<UsbDevice> found;
    if (!udev_) return found;
    udev_enumerate* en = udev_enumerate_new(udev_);
    if (!en) return found;
    udev_enumerate_add_match_subsystem(en, "usb");
    udev_enumerate_add_match_property(en, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(en);
    std::vector<std::string> paths;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
        paths.emplace_back(udev_list_entry_get_name(entry));
    }
    udev_enumerate_unref(en);
    // Sorting the collected syspaths gives present() its fixed order, for example ".../1-1" before
    // ".../1-2".
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        // Each path is looked up again as a full device. A lookup that fails gives an empty
        // handle, which matches() refuses.
        UsbDevice device(udev_device_new_from_syspath(udev_, path.c_str()));
        if (matches(device)) found.push_back(std::move(device));
    }
    return found;
}

void UsbWatch::stop() {
    if (stopFd_ < 0) return;
    uint64_t one = 1;
    // The counter stays readable until the watch is destroyed, so a stop is never lost.
    ssize_t n = ::write(stopFd_, &one, sizeof one);
    (void)n;
}

UsbWatch::End UsbWatch::run(const Arrived& arrived, const Gone& gone) {
    // Without a successful open there is nothing to poll, so run fails at once instead of
    // blocking.
    if (!monitor_ || stopFd_ < 0) return End::Failed;
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {udev_monitor_get_fd(monitor_), POLLIN, 0}};
    for (;;) {
        // A timeout of -1 waits without limit: only a stop, a monitor event or an error ends the
        // wait.
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return End::Failed;
        }
        // The eventfd is never read, so once stop() has been called every later poll, and every
        // later run, returns Stopped at once.
        if (fds[0].revents) return End::Stopped;
        // An error or hang-up on the monitor socket ends the loop rather than spinning on a
        // descriptor that keeps reporting it.
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return End::Failed;
        if (fds[1].revents & POLLIN) receiveOne(arrived, gone);
    }
}

void UsbWatch::receiveOne(const Arrived& arrived, const Gone& gone) {
    // One event is taken per wake-up. Events still queued keep the socket readable, so the next
    // poll returns at once for them.
    UsbDevice device(udev_monitor_receive_device(monitor_));
    if (!device) return;
    const char* action = udev_device_get_action(device.get());
    if (!action) return;
    if (std::strcmp(action, "add") == 0) {
        // An add of another product, or one arriving with no arrived callback, is dropped.
        if (matches(device) && arrived) arrived(device);
    } else if (std::strcmp(action, "remove") == 0) {
        if (gone) gone(device.syspath());
    }
}
