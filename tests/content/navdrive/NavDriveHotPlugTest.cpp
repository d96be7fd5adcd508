#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

#include "content/NavDrive.h"
#include "tests/content/navdrive/PageRecorder.h"
#include "tests/content/navdrive/WatchedBed.h"

namespace {

constexpr uint16_t kVendor = 0x1234;
using Values = std::vector<int>;

struct HotPlug : testing::Test {
    WatchedBed bed;
    boost::shared_ptr<PageRecorder> page = boost::make_shared<PageRecorder>();
    NavDrive drive{kVendor};  // last: stops before the test bed goes
};

TEST_F(HotPlug, PresentAtStartThenRemovedThenBackAgain) {
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    EXPECT_TRUE(drive.isConn());
    EXPECT_TRUE(drive.SetDeviceConnect(page));
    ASSERT_TRUE(page->waitFor(1));
    EXPECT_FALSE(drive.isConn());

    bed.unplug(nav);
    ASSERT_TRUE(page->waitFor(2));
    EXPECT_TRUE(drive.isConn());

    bed.addUsb("1-2", "1234", "ffff");
    ASSERT_TRUE(page->waitFor(3));
    EXPECT_EQ(page->values(), (Values{0, 3, 0}));
    EXPECT_FALSE(drive.isConn());
}

TEST_F(HotPlug, ASecondCallWhileAttachedHearsZeroBeforeItReturnsAndTakesOverTheReports) {
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    ASSERT_TRUE(drive.SetDeviceConnect(page));
    ASSERT_TRUE(page->waitFor(1));

    auto second = boost::make_shared<PageRecorder>();
    bool answer = drive.SetDeviceConnect(second);
    EXPECT_TRUE(answer);
    EXPECT_EQ(second->values(), Values{0});

    bed.unplug(nav);
    ASSERT_TRUE(second->waitFor(2));
    EXPECT_EQ(second->values(), (Values{0, 3}));
    EXPECT_EQ(page->values(), Values{0});
}

TEST_F(HotPlug, OtherProductsAndASecondDeviceAreNeverReported) {
    // Two calls before any device: one watch, and only the latest callback hears.
    auto earlier = boost::make_shared<PageRecorder>();
    ASSERT_TRUE(drive.SetDeviceConnect(earlier));
    ASSERT_TRUE(drive.SetDeviceConnect(page));

    std::string other = bed.addUsb("1-3", "1234", "0001");
    std::string first = bed.addUsb("1-2", "1234", "ffff");
    ASSERT_TRUE(page->waitFor(1));
    std::string second = bed.addUsb("1-4", "1234", "ffff");
    bed.unplug(second);
    bed.unplug(other);
    // Had the other product or the second device been taken, this removal would go unheard.
    bed.unplug(first);
    ASSERT_TRUE(page->waitFor(2));
    EXPECT_EQ(page->values(), (Values{0, 3}));
    EXPECT_TRUE(earlier->values().empty());
}

TEST_F(HotPlug, ADeviceThatCannotBeSetUpIsGivenUpAgain) {
    // Without a bus number the device has no location: it cannot be set up. Both
    // devices are there before the watch starts, the failing one first in path order, so
    // the watch takes them in one pass.
    g_free(umockdev_testbed_add_device(bed.bed().get(), "usb", "1-1", nullptr, "idVendor", "1234", "idProduct", "ffff",
                                       nullptr, "DEVTYPE", "usb_device", nullptr));
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    ASSERT_TRUE(drive.SetDeviceConnect(page));
    // Had the first device stayed taken, this one would go unreported.
    ASSERT_TRUE(page->waitFor(1));
    bed.unplug(nav);
    ASSERT_TRUE(page->waitFor(2));
    EXPECT_EQ(page->values(), (Values{0, 3}));
    EXPECT_TRUE(drive.isConn());
}

TEST_F(HotPlug, ANullCallbackIsKeptQuietUntilAFunctionComes) {
    bed.addUsb("1-2", "1234", "ffff");
    ASSERT_TRUE(drive.SetDeviceConnect(boost::shared_ptr<FB::JSObject>()));
    for (int i = 0; i < 1000 && drive.isConn(); ++i)
        usleep(10000);
    ASSERT_FALSE(drive.isConn());
    ASSERT_TRUE(drive.SetDeviceConnect(page));
    EXPECT_EQ(page->values(), Values{0});
}

TEST_F(HotPlug, AReportThatFailsIsDroppedAndTheWatchGoesOn) {
    std::string nav = bed.addUsb("1-2", "1234", "ffff");
    page->setRaises();
    ASSERT_TRUE(drive.SetDeviceConnect(page));
    ASSERT_TRUE(page->waitFor(1));
    bed.unplug(nav);
    ASSERT_TRUE(page->waitFor(2));
    bed.addUsb("1-2", "1234", "ffff");
    ASSERT_TRUE(page->waitFor(3));
    EXPECT_EQ(page->values(), (Values{0, 3, 0}));
}

TEST_F(HotPlug, AWatchThatCannotStartReportsOneAndTheNextCallTriesAgain) {
    bed.addUsb("1-2", "1234", "ffff");
    // The test bed's netlink stand-in is a socket made in its folder; on a read-only
    // folder no monitor can be opened. (The test program has a mount namespace of its own.)
    const std::string root = bed.bed().root();
    ASSERT_EQ(mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_TRUE(drive.SetDeviceConnect(page));
    bool failed = page->waitFor(1);
    umount2(root.c_str(), MNT_DETACH);
    ASSERT_TRUE(failed);
    EXPECT_EQ(page->values(), Values{1});

    // Once the failed thread has ended, a new call starts a watch anew.
    for (int i = 0; i < 200 && page->values().size() < 2; ++i) {
        drive.SetDeviceConnect(page);
        page->waitFor(2, std::chrono::milliseconds(50));
    }
    EXPECT_EQ(page->values(), (Values{1, 0}));
}

}  // namespace
