/*
 * Checks a watcher that picks out USB devices by exact vendor and product, and a device handle
 * read from a simulated sysfs tree that each test builds in its own UsbTestbed. Each test opens
 * the watch before listing or running it. run hands arrivals to one callback and removals, by
 * path, to another until stop ends the loop with End::Stopped. The device tests cover the location
 * number packed from a bus and a port chain, and what a handle reports once its node is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/UsbWatch.h"
#include "sim/testbed/UsbTestbed.h"

namespace {

// Matches the "1234" vendor text the bed writes; every watch here pairs it with product 0xFFFF.
constexpr uint16_t kVendor = 0x1234;

TEST(UsbWatch, PresentListsOnlyTheExactVendorAndProductInPathOrder) {
    UsbTestbed bed;
    // Devices are added out of path order, so getting 1-2 before 1-4 shows that present() sorts by
    // path, not by when a device was added.
    std::string second = bed.addUsb("1-4", "1234", "ffff");
    bed.addUsb("1-3", "1234", "0001");  // same vendor, other product
    bed.addUsb("1-5", "4321", "ffff");  // other vendor
    std::string first = bed.addUsb("1-2", "1234", "ffff");

    UsbWatch watch(kVendor, 0xFFFF);
    ASSERT_EQ(watch.open(), 0);
    std::vector<UsbDevice> present = watch.present();
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(present[0].syspath(), first);
    EXPECT_EQ(present[1].syspath(), second);
    EXPECT_EQ(present[0].displayName(), "Navigator");
}

TEST(UsbWatch, ArrivalsMatchExactlyAndEveryRemovalIsToldByItsPath) {
    UsbTestbed bed;
    UsbWatch watch(kVendor, 0xFFFF);
    ASSERT_EQ(watch.open(), 0);

    std::string other = bed.addUsb("1-3", "1234", "0001");
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    // nav gets both an add and a bind event, yet it is expected only once in the arrivals.
    bed.uevent(nav, "bind");
    std::string spare = bed.addUsb("1-6", "1234", "ffff");

    std::vector<std::string> arrived, gone;
    // Arrivals are served in order; the removals are announced once both have come in.
    auto onArrived = [&](const UsbDevice& device) {
        arrived.push_back(device.syspath());
        // All three unplugs happen inside the callback once both matching arrivals are in, and run
        // keeps serving the removals queued after them.
        if (arrived.size() == 2) {
            bed.unplug(other);
            bed.unplug(nav);
            bed.unplug(spare);
        }
    };
    auto onGone = [&](const std::string& path) {
        gone.push_back(path);
        // spare is unplugged last, so stopping on it lets every removal be collected first; a stop
        // called from a callback still ends run with Stopped.
        if (path == spare) watch.stop();
    };
    EXPECT_EQ(watch.run(onArrived, onGone), UsbWatch::End::Stopped);

    EXPECT_EQ(arrived, (std::vector<std::string>{nav, spare}));
    // A removed device's product can no longer be read: every USB removal is told.
    EXPECT_EQ(gone, (std::vector<std::string>{other, nav, spare}));
}

TEST(UsbWatch, StopFromAnotherThreadOrBeforeRunEndsTheLoop) {
    UsbTestbed bed;
    UsbWatch watch(kVendor, 0xFFFF);
    ASSERT_EQ(watch.open(), 0);
    // stop may land before run starts or while it waits. Either way run must return Stopped, or
    // the test would hang.
    std::thread stopper([&] { watch.stop(); });
    EXPECT_EQ(watch.run(nullptr, nullptr), UsbWatch::End::Stopped);
    stopper.join();
    // A stop stays in force: a second run returns at once as well.
    EXPECT_EQ(watch.run(nullptr, nullptr), UsbWatch::End::Stopped);
}

TEST(UsbDevice, ADeviceGoneFromSysfsIsNoLongerThereNorFound) {
    UsbTestbed bed;
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    UsbDevice device = UsbDevice::fromSyspath(nav);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device.inSysfs());
    // The node goes after the handle was made, so inSysfs reflects the tree as it is now. A
    // default-made handle reports false as well.
    bed.removeQuietly(nav);
    EXPECT_FALSE(device.inSysfs());
    EXPECT_FALSE(UsbDevice().inSysfs());
    EXPECT_FALSE(UsbDevice::fromSyspath(nav));
}

TEST(UsbDevice, LocationIdPacksTheBusAndOneNibblePerPort) {
    struct Case {
        unsigned bus;
        const char* sysname;
        bool ok;
        uint32_t id;
    } cases[] = {
        {1, "1-2", true, 0x01200000},
        {1, "1-2.3", true, 0x01230000},
        {3, "3-1.4.2.15.7.1", true, 0x03142F71},
        {2, "usb2", true, 0x02000000},
        {255, "255-9", true, 0xFF900000},
        {256, "256-1", false, 0},
        {1, "1-16", true, 0x01F00000},             // a port number past one nibble
        {1, "1-1.2.3.4.5.6.7", true, 0x01123456},  // deeper than the number holds
        {1, "1-", false, 0},
        {1, "1-2..3", false, 0},
        {1, "1-0", false, 0},
        {1, "hub", false, 0},
    };
    // For example "3-1.4.2.15.7.1" gives bus byte 0x03, then the nibbles 1, 4, 2, F, 7, 1, which
    // is 0x03142F71. Port 16 is clamped to F, and only six ports fit. id is checked only when the
    // call succeeds.
    for (const Case& c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(UsbDevice::locationIdOf(c.bus, c.sysname, id), c.ok) << c.sysname;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.sysname;
        }
    }
}

TEST(UsbDevice, LocationIdAndNameComeFromSysfs) {
    UsbTestbed bed;
    // The empty fourth argument leaves the device without product text.
    UsbDevice device = UsbDevice::fromSyspath(bed.addUsb("1-2.3", "1234", "ffff", ""));
    uint32_t id = 0;
    ASSERT_TRUE(device.locationId(id));
    EXPECT_EQ(id, 0x01230000u);
    // Without a product text the kernel name stands in.
    EXPECT_EQ(device.displayName(), "1-2.3");
}

}  // namespace
