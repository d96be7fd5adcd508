/*
 * Finds, through libudev, the whole-disk block devices that sit below a USB device and keeps their
 * names sorted and free of duplicates, so that first and after pick among them in a stable way.
 * below and besides both end in disksBelow, which enumerates the "block" subsystem limited to
 * children of the USB device. isNodeOfDisk matches a mount source against a disk name by text
 * alone, without libudev.
 */
#include "platform/BlockDisks.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// False on an empty tail, so "/dev/nvme0n1p" with no number is not taken for a partition.
bool allDigits(const std::string& s, std::string::size_type from) {
    if (from >= s.size()) return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Each listed syspath is opened as its own device and released after reading; partitions carry the
// devtype "partition" and are skipped.
std::vector<std::string> disksBelow(udev* ctx, udev_device* usb) {
    std::vector<std::string> names;
    udev_enumerate* en = udev_enumerate_new(ctx);
    if (!en) return names;
    udev_enumerate_add_match_subsystem(en, "block");
    udev_enumerate_add_match_parent(en, usb);
    udev_enumerate_scan_devices(en);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
        udev_device* dev = udev_device_new_from_syspath(ctx, udev_list_entry_get_name(entry));
        if (!dev) continue;
        const char* devtype = udev_device_get_devtype(dev);
        const char* sysname = udev_device_get_sysname(dev);
        if (devtype && sysname && std::strcmp(devtype, "disk") == 0) names.emplace_back(sysname);
        udev_device_unref(dev);
    }
    udev_enumerate_unref(en);
    return names;
}

}  // namespace

// std::unique removes only neighbouring duplicates, so the sort must come first; for example
// {"sdaa","sdb","sdz","sdb"} becomes {"sdb","sdz","sdaa"}.
BlockDisks::BlockDisks(std::vector<std::string> names) : names_(std::move(names)) {
    std::sort(names_.begin(), names_.end(), nameOrder);
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

bool BlockDisks::nameOrder(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

BlockDisks BlockDisks::below(const UsbDevice& usb) {
    // No udev context is created here: the one the device was made from is reused.
    if (!usb) return BlockDisks();
    return BlockDisks(disksBelow(udev_device_get_udev(usb.get()), usb.get()));
}

BlockDisks BlockDisks::besides(const std::string& diskName) {
    udev* ctx = udev_new();
    if (!ctx) return BlockDisks();
    BlockDisks disks;
    if (udev_device* disk = udev_device_new_from_subsystem_sysname(ctx, "block", diskName.c_str())) {
        // The parent belongs to the disk and goes with it.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device");
        if (usb) disks = BlockDisks(disksBelow(ctx, usb));
        udev_device_unref(disk);
    }
    udev_unref(ctx);
    return disks;
}

std::string BlockDisks::first() const { return names_.empty() ? "" : names_.front(); }

// With names {sdb, sdc}: after("sdb") gives "sdc", after("sdc") gives "sdb", and after("sdd")
// gives "".
std::string BlockDisks::after(const std::string& disk) const {
    auto it = std::find(names_.begin(), names_.end(), disk);
    if (it == names_.end()) return "";
    if (it + 1 != names_.end()) return *(it + 1);
    if (it != names_.begin()) return *(it - 1);
    return "";
}

bool BlockDisks::isNodeOfDisk(const std::string& source, const std::string& disk) {
    if (disk.empty()) return false;
    const std::string node = "/dev/" + disk;
    if (source.compare(0, node.size(), node) != 0) return false;
    if (source.size() == node.size()) return true;
    // Partitions of a disk whose name ends in a digit carry a "p" before their number.
    std::string::size_type number = node.size();
    // Example: disk "nvme0n1" and source "/dev/nvme0n1p2" pass the 'p' and then the digits "2";
    // disk "sdb1" and source "/dev/sdb10" find '0' where the 'p' must be. Indexing is in range
    // because the source is longer than the node here.
    if (std::isdigit(static_cast<unsigned char>(disk.back()))) {
        if (source[number] != 'p') return false;
        ++number;
    }
    return allDigits(source, number);
}
