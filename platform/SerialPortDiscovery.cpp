/*
 * Lists the serial ports udev knows of. List asks libudev for every device of subsystem "tty",
 * keeps those that have a non-empty device node, and fills in each one's USB identity from its
 * nearest ancestor that carries one. It then sorts the ports by node path. ParseHexId turns sysfs
 * hexadecimal text into a number, with 0 standing for text that is absent or cannot be read.
 */
#include "platform/SerialPortDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <libudev.h>
#include <memory>

namespace {

// One functor type with three overloads releases each kind of libudev object that List keeps in a
// unique_ptr, so every early return drops the references taken so far.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// Walks up from the port's parent; the first entry that has either identifier gives both.
void ReadUsbIdentity(udev_device* port, SerialPortInfo& info) {
    for (udev_device* d = udev_device_get_parent(port); d; d = udev_device_get_parent(d)) {
        const char* vendor = udev_device_get_sysattr_value(d, "idVendor");
        const char* product = udev_device_get_sysattr_value(d, "idProduct");
        // An ancestor with only one of the two attributes still ends the walk, and the missing one
        // comes out as 0 because ParseHexId answers 0 for null.
        if (vendor || product) {
            info.vendorId = SerialPortDiscovery::ParseHexId(vendor);
            info.productId = SerialPortDiscovery::ParseHexId(product);
            return;
        }
    }
}

}  // namespace

int32_t SerialPortDiscovery::ParseHexId(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // Requires a hex digit first, so a leading sign that strtoul would otherwise accept gives 0,
    // and so does empty or blank text.
    if (!std::isxdigit(static_cast<unsigned char>(*text))) return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    // Trailing blanks are allowed, so the newline sysfs ends with is fine: "0483\n" gives 0x483.
    // Other trailing text, an overflow, or a value above 0x7FFFFFFF gives 0.
    if (errno != 0 || *end != '\0' || v > 0x7FFFFFFFul) return 0;
    return static_cast<int32_t>(v);
}

std::vector<SerialPortInfo> SerialPortDiscovery::List() {
    std::vector<SerialPortInfo> ports;
    std::unique_ptr<udev, UdevUnref> u(udev_new());
    if (!u) return ports;
    std::unique_ptr<udev_enumerate, UdevUnref> e(udev_enumerate_new(u.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
        return ports;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        std::unique_ptr<udev_device, UdevUnref> dev(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!dev) continue;
        const char* node = udev_device_get_devnode(dev.get());
        // Not every tty device has a node, and only those with a non-empty node path are listed.
        if (!node || !*node) continue;
        SerialPortInfo info;
        info.path = node;
        ReadUsbIdentity(dev.get(), info);
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.path < b.path; });
    return ports;
}
