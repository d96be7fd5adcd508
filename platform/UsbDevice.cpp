/*
 * Holds one counted udev_device reference per handle. The copy constructor adds a reference, the
 * by-value assignment copies and swaps, and the destructor drops the reference, so every handle
 * owns exactly one or none. fromSyspath looks a device up anew through a short-lived udev context.
 * locationId packs the bus number and hub-port path into 32 bits through the pure locationIdOf.
 */
#include "platform/UsbDevice.h"

#include <libudev.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

UsbDevice::UsbDevice(const UsbDevice& other) : dev_(other.dev_) {
    if (dev_) udev_device_ref(dev_);
}

// other arrives already copied or moved, so the swap hands the old device to other, whose
// destructor releases it. Self-assignment therefore does no harm.
UsbDevice& UsbDevice::operator=(UsbDevice other) noexcept {
    swap(other);
    return *this;
}

UsbDevice::~UsbDevice() {
    if (dev_) udev_device_unref(dev_);
}

UsbDevice UsbDevice::fromSyspath(const std::string& syspath) {
    udev* ctx = udev_new();
    if (!ctx) return UsbDevice();
    // The device keeps its own reference to the context.
    UsbDevice device(udev_device_new_from_syspath(ctx, syspath.c_str()));
    udev_unref(ctx);
    return device;
}

std::string UsbDevice::syspath() const {
    const char* path = dev_ ? udev_device_get_syspath(dev_) : nullptr;
    return path ? path : "";
}

std::string UsbDevice::displayName() const {
    if (!dev_) return "";
    const char* product = udev_device_get_sysattr_value(dev_, "product");
    // An empty product text counts as missing, and the name falls back to the kernel name, such as
    // "1-2.3".
    if (product && *product) return product;
    const char* sysname = udev_device_get_sysname(dev_);
    return sysname ? sysname : "";
}

bool UsbDevice::inSysfs() const {
    const std::string path = syspath();
    // The handle keeps its syspath after the device is removed, so presence is checked on the
    // filesystem rather than through udev.
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

bool UsbDevice::locationId(uint32_t& out) const {
    if (!dev_) return false;
    const char* busnum = udev_device_get_sysattr_value(dev_, "busnum");
    const char* sysname = udev_device_get_sysname(dev_);
    if (!busnum || !sysname) return false;
    char* end = nullptr;
    unsigned long bus = std::strtoul(busnum, &end, 10);
    // The bus number must be followed by nothing or by one newline; empty text or any other
    // trailing character fails.
    if (end == busnum || (*end != '\0' && *end != '\n')) return false;
    if (bus > 0xFF) return false;
    return locationIdOf(static_cast<unsigned>(bus), sysname, out);
}

bool UsbDevice::locationIdOf(unsigned bus, const std::string& sysname, uint32_t& out) {
    if (bus > 0xFF) return false;
    uint32_t id = static_cast<uint32_t>(bus) << 24;
    // A root hub ("usb1") sits on no port.
    std::string::size_type dash = sysname.find('-');
    // A name without a dash is a root hub. Only names starting with "usb" are accepted, and they
    // get the bus byte alone: bus 2 gives 0x02000000.
    if (dash == std::string::npos) {
        if (sysname.compare(0, 3, "usb") != 0) return false;
        out = id;
        return true;
    }
    // The first port goes into bits 20-23 and each deeper level four bits lower. "1-2.3" on bus 1
    // gives 0x01000000 | 2<<20 | 3<<16 = 0x01230000. After six levels shift is negative, and later
    // ports are still checked but not stored.
    int shift = 20;
    std::string::size_type pos = dash + 1;
    for (;;) {
        std::string::size_type dot = sysname.find('.', pos);
        std::string part = sysname.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // One to three digits per port keeps stoul from throwing or overflowing. An interface name
        // such as "1-2:1.0" fails here, because ':' is not a digit.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned port = static_cast<unsigned>(std::stoul(part));
        if (port == 0) return false;
        // A port past 15 or a level past the sixth has no nibble of its own; the number
        // then tells less, and the device is still used.
        if (shift >= 0) id |= static_cast<uint32_t>(port > 0xF ? 0xF : port) << shift;
        shift -= 4;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    out = id;
    return true;
}
