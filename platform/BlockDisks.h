#pragma once
#include <string>
#include <vector>

#include "platform/UsbDevice.h"

// The whole disks (block devices of type "disk") that sit below one USB device, in a
// fixed order: by length of name, then by name, so that sdz comes before sdaa as the
// kernel hands them out.
class BlockDisks {
public:
    BlockDisks() = default;
    explicit BlockDisks(std::vector<std::string> names);

    static BlockDisks below(const UsbDevice& usb);
    // The disks of the USB device that the named disk belongs to (empty when it belongs
    // to none).
    static BlockDisks besides(const std::string& diskName);

    const std::vector<std::string>& names() const { return names_; }
    // The first disk, or "" when there is none.
    std::string first() const;
    // The disk after `disk`; when it is the last, the one before it; "" when it stands
    // alone or is not one of these disks.
    std::string after(const std::string& disk) const;

    // Whether a mount source is the node of `disk` ("/dev/sdb") or of one of its
    // partitions ("/dev/sdb1", "/dev/nvme0n1p1"); never a mere prefix ("/dev/sdb10" is not
    // a partition of sdb1).
    static bool isNodeOfDisk(const std::string& source, const std::string& disk);

    static bool nameOrder(const std::string& a, const std::string& b);

private:
    std::vector<std::string> names_;
};
