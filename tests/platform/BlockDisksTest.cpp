/*
 * Checks BlockDisks: whether a mount source names a disk or one of its partitions, the order of
 * disk names and the step to the next disk, and finding the whole disks below a USB device in a
 * testbed device tree.
 */
#include <gtest/gtest.h>

#include "platform/BlockDisks.h"
#include "sim/testbed/UsbTestbed.h"

namespace {

// A source belongs to a disk only if it starts with /dev/ plus the disk's name, followed by
// nothing or a partition number. A disk name that ends in a digit needs "p" before that number. So
// "/dev/sdba1" fails at its 'a', and "/dev/nvme0n11" lacks the "p".
TEST(BlockDisks, AMountBelongsToADiskOnlyThroughItsNodeOrAPartition) {
    struct Case {
        const char* source;
        const char* disk;
        bool belongs;
    } cases[] = {
        {"/dev/sdb", "sdb", true},
        {"/dev/sdb1", "sdb", true},
        {"/dev/sdb10", "sdb", true},
        {"/dev/sdba1", "sdb", false},  // another disk whose name begins alike
        {"/dev/sdb1x", "sdb", false},
        {"/dev/sd", "sdb", false},
        {"sdb1", "sdb", false},
        {"/dev/nvme0n1p2", "nvme0n1", true},
        {"/dev/nvme0n11", "nvme0n1", false},  // namespace 11, not a partition of namespace 1
        {"/dev/nvme0n1p", "nvme0n1", false},
        {"/dev/mmcblk0p1", "mmcblk0", true},
        {"/dev/sdb1", "", false},
        {"tmpfs", "sdb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlockDisks::isNodeOfDisk(c.source, c.disk), c.belongs) << c.source << " of " << c.disk;
}

TEST(BlockDisks, KernelOrderAndTheNextDisk) {
    BlockDisks four({"sdaa", "sdc", "sdz", "sdb"});
    // Shorter names come first, then alphabetical order, so sdaa follows sdz.
    EXPECT_EQ(four.names(), (std::vector<std::string>{"sdb", "sdc", "sdz", "sdaa"}));
    EXPECT_EQ(four.first(), "sdb");
    struct Case {
        const char* disk;
        const char* next;
    } cases[] = {
        {"sdb", "sdc"},
        {"sdz", "sdaa"},
        {"sdaa", "sdz"},  // the last steps back to the one before
        {"sdq", ""},      // not one of these disks
    };
    // after gives the next disk in that order; for the last it gives the one before, and for an
    // unknown disk it gives "".
    for (const Case& c : cases)
        EXPECT_EQ(four.after(c.disk), c.next) << c.disk;

    // With a single disk there is no other to step to, so after answers "".
    BlockDisks alone({"sdb"});
    EXPECT_EQ(alone.after("sdb"), "");
    EXPECT_EQ(BlockDisks().first(), "");
}

// Two USB devices each carry disks, and sdb also has a partition. below and besides must return
// only the whole disks under the same USB device, in kernel order. They are empty for an unknown
// disk or a default UsbDevice.
TEST(BlockDisks, FindsTheWholeDisksBelowOneUsbDevice) {
    UsbTestbed bed;
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    std::string other = bed.addUsb("1-3", "1234", "ffff");
    bed.addDisk(nav, "sdc");
    std::string sdb = bed.addDisk(nav, "sdb");
    bed.addDisk(other, "sdd");
    // A partition is not a disk of its own.
    g_free(umockdev_testbed_add_device(bed.get(), "block", "sdb1", sdb.c_str(), "partition", "1", nullptr, "DEVTYPE",
                                       "partition", nullptr));

    const std::vector<std::string> mine{"sdb", "sdc"};
    EXPECT_EQ(BlockDisks::below(UsbDevice::fromSyspath(nav)).names(), mine);
    EXPECT_EQ(BlockDisks::besides("sdc").names(), mine);
    EXPECT_EQ(BlockDisks::besides("sdd").names(), std::vector<std::string>{"sdd"});
    EXPECT_TRUE(BlockDisks::besides("sdx").names().empty());
    EXPECT_TRUE(BlockDisks::below(UsbDevice()).names().empty());
}

}  // namespace
