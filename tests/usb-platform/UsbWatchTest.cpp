/*
 * Tests a USB watcher that picks out devices with one exact vendor and product id from a simulated
 * sysfs test bed. It checks four things: listing the devices present in path order, reporting
 * arrivals and removals through a run loop that a stop from any thread ends, routing a removal to
 * a per-device interest when one is held, and packing a device's bus and port path into a location
 * id. Each test builds its own bed and opens the watch before calling present, run or addInterest.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "UsbTestbed.h"
#include "UsbWatch.h"

namespace {

constexpr uint16_t kVendor = 0x1234;

// Collects, in order, what each removal-interest callback reports.
struct Events {
    std::vector<std::string> seen;
};

// Callback for addInterest: the context is the Events passed in, and each call records "terminated
// " or "other " followed by the device's syspath.
void onRemoved(void* context, const UsbDevice& device, uint32_t message, void*) {
    auto* events = static_cast<Events*>(context);
    events->seen.push_back((message == UsbWatch::kServiceIsTerminated ? "terminated " : "other ") + device.syspath());
}

// The device at 1-2 is added last yet listed first, so order follows the path, not insertion; 1-3
// and 1-5 each differ in only one id and are left out.
TEST(UsbWatch, PresentListsOnlyTheExactVendorAndProductInPathOrder) {
    UsbTestbed bed;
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
    EXPECT_EQ(present[0].registryName(), "Navigator");
}

TEST(UsbWatch, ArrivalsMatchExactlyAndRemovalsGoToTheirInterestOrElseToGone) {
    UsbTestbed bed;
    UsbWatch watch(kVendor, 0xFFFF);
    ASSERT_EQ(watch.open(), 0);

    std::string other = bed.addUsb("1-3", "1234", "0001");
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    bed.uevent(nav, "bind");
    std::string spare = bed.addUsb("1-6", "1234", "ffff");

    Events events;
    std::vector<std::string> arrived, gone;
    // Arrivals are served in order; the removals are announced once both have come in.
    auto onArrived = [&](const UsbDevice& device) {
        arrived.push_back(device.syspath());
        // On the second arrival (spare), interests are taken on spare and nav, and spare's is
        // dropped again. All three devices are then unplugged: nav's removal goes to its interest
        // as terminated and never reaches onGone, while other and spare, holding no interest,
        // reach onGone in unplug order.
        if (arrived.size() == 2) {
            uint32_t handle = 0;
            ASSERT_EQ(watch.addInterest(device, onRemoved, &events, handle), 0) << "spare";
            uint32_t navHandle = 0;
            ASSERT_EQ(watch.addInterest(UsbDevice::fromSyspath(nav), onRemoved, &events, navHandle), 0);
            watch.removeInterest(handle);  // the spare is watched through `gone` only
            bed.unplug(other);
            bed.unplug(nav);
            bed.unplug(spare);
        }
    };
    auto onGone = [&](const std::string& path) {
        gone.push_back(path);
        // Spare is unplugged last, so stopping here ends run only after all three removals were
        // handled.
        if (path == spare) watch.stop();
    };
    EXPECT_EQ(watch.run(onArrived, onGone), UsbWatch::End::Stopped);

    EXPECT_EQ(arrived, (std::vector<std::string>{nav, spare}));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"terminated " + nav}));
    EXPECT_EQ(gone, (std::vector<std::string>{other, spare}));
}

TEST(UsbWatch, StopFromAnotherThreadOrBeforeRunEndsTheLoop) {
    UsbTestbed bed;
    UsbWatch watch(kVendor, 0xFFFF);
    ASSERT_EQ(watch.open(), 0);
    // The stop may land before run starts or while it waits; either way run answers Stopped.
    std::thread stopper([&] { watch.stop(); });
    EXPECT_EQ(watch.run(nullptr, nullptr), UsbWatch::End::Stopped);
    stopper.join();
    // A stop stays in force: a second run returns at once as well.
    EXPECT_EQ(watch.run(nullptr, nullptr), UsbWatch::End::Stopped);
}

TEST(UsbWatch, NoInterestForADeviceAlreadyGone) {
    UsbTestbed bed;
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    UsbWatch watch(kVendor, 0xFFFF);
    ASSERT_EQ(watch.open(), 0);
    UsbDevice device = UsbDevice::fromSyspath(nav);
    ASSERT_TRUE(device);
    // The device leaves sysfs without a uevent, so the watch finds it gone only when addInterest
    // looks, and answers ENODEV.
    bed.removeQuietly(nav);
    Events events;
    uint32_t handle = 0;
    EXPECT_EQ(watch.addInterest(device, onRemoved, &events, handle), ENODEV);
    EXPECT_FALSE(UsbDevice::fromSyspath(nav));
}

// The bus fills the top byte and each port takes the next nibble down. For example,
// "3-1.4.2.15.7.1" gives 03, 1, 4, 2, F, 7, 1, which is 0x03142F71. A port of 16 is clamped to F,
// and ports past the sixth are dropped.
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
        {1, "1-16", true, 0x01F00000},              // a port number past one nibble
        {1, "1-1.2.3.4.5.6.7", true, 0x01123456},  // deeper than the number holds
        {1, "1-", false, 0},
        {1, "1-2..3", false, 0},
        {1, "1-0", false, 0},
        {1, "hub", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(UsbDevice::locationIdOf(c.bus, c.sysname, id), c.ok) << c.sysname;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.sysname;
        }
    }
}

// Reading the location id through sysfs for 1-2.3 gives the same packing as locationIdOf.
TEST(UsbDevice, LocationIdAndNameComeFromSysfs) {
    UsbTestbed bed;
    UsbDevice device = UsbDevice::fromSyspath(bed.addUsb("1-2.3", "1234", "ffff", ""));
    uint32_t id = 0;
    ASSERT_TRUE(device.locationId(id));
    EXPECT_EQ(id, 0x01230000u);
    // Without a product text the kernel name stands in.
    EXPECT_EQ(device.registryName(), "1-2.3");
}

}  // namespace
