/*
 * Checks how NavDrive finds the attached device's system and data volumes and their free bytes,
 * using a umockdev USB device with two disks, sdb and sdc, and tmpfs mounts whose sources name
 * those disks. SetUp starts the watch with no device present. attach and detach then change the
 * bed and wait for one more recorded report, so every query runs after the watch has taken or
 * dropped the device. The volumes carry device.xml or user.xml at their roots, and each test
 * varies their sources, order and markers to steer the search.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/NavDrive.h"
#include "tests/content/navdrive/PageRecorder.h"
#include "tests/content/navdrive/WatchedBed.h"
#include "tests/support/TestVolumes.h"

namespace {

// The same vendor that addUsb is given as the text "1234".
constexpr uint16_t kVendor = 0x1234;

// A navigation device with two disks, sdb and sdc, and volumes mounted for them.
struct Volumes : testing::Test {
    TestVolumes folder;
    WatchedBed bed;
    boost::shared_ptr<PageRecorder> page = boost::make_shared<PageRecorder>();
    // Declared last, so it is destroyed first: the watch stops while the bed and the mounts still
    // exist.
    NavDrive drive{kVendor};

    std::string usb;
    std::vector<std::string> disks;

    // The callback is in place before any attach, so even the first arrival is reported and
    // counted.
    void SetUp() override { ASSERT_TRUE(drive.SetDeviceConnect(page)); }

    // Plugs the device in and waits until the watch has taken it.
    void attach() {
        // Counting from what is already recorded lets attach run repeatedly; after one attach and
        // one detach, before is 2 and the wait is for a third value.
        std::size_t before = page->values().size();
        usb = bed.addUsb("1-2", "1234", "ffff");
        // The disk names are what the mount sources /dev/sdb* and /dev/sdc* refer to.
        disks = {bed.addDisk(usb, "sdb"), bed.addDisk(usb, "sdc")};
        if (!page->waitFor(before + 1)) ADD_FAILURE() << "device not taken";
    }

    // Unplugs it, the disks first as the kernel does, and waits for the report.
    void detach() {
        std::size_t before = page->values().size();
        for (const std::string& disk : disks)
            bed.unplug(disk);
        bed.unplug(usb);
        if (!page->waitFor(before + 1)) ADD_FAILURE() << "removal not reported";
    }

    // A volume with marker files at its root.
    std::string volume(const std::string& source, const std::string& name, std::vector<std::string> markers,
                       unsigned kib = 1024) {
        // Different sizes, 512 and 2048 KiB in the first test, keep the two free-byte figures
        // apart.
        std::string at = folder.mountTmpfs(source, name, kib);
        for (const std::string& marker : markers)
            test_files::writeFile(at + "/" + marker, "<x/>");
        return at;
    }
};

TEST_F(Volumes, SystemAndDataVolumesOfTheAttachedDeviceWithTheirFreeBytes) {
    // Mounted first, and a prefix match of sdb would take it.
    volume("/dev/sdba1", "lookalike", {"device.xml", "user.xml"});
    std::string system = volume("/dev/sdb1", "system", {"device.xml"}, 512);
    std::string data = volume("/dev/sdc1", "data", {"user.xml"}, 2048);
    // Filling part of the data volume lowers its free bytes further.
    test_files::writeFile(data + "/maps.bin", std::string(300000, 'm'));

    // With no device taken, every query answers an empty string.
    EXPECT_EQ(drive.mapDeviceGetDeviceDrives("S"), "");
    EXPECT_EQ(drive.mapDeviceGetAvailableStorage(true), "");
    EXPECT_EQ(drive.mapDeviceGetAvailableStorage(false), "");
    attach();

    EXPECT_EQ(drive.mapDeviceGetDeviceDrives("S"), system);
    EXPECT_EQ(drive.mapDeviceGetDeviceDrives("D"), data);
    EXPECT_EQ(drive.mapDeviceGetAvailableStorage(true), std::to_string(TestVolumes::freeBytes(system)));
    EXPECT_EQ(drive.mapDeviceGetAvailableStorage(false), std::to_string(TestVolumes::freeBytes(data)));
    EXPECT_NE(drive.mapDeviceGetAvailableStorage(true), drive.mapDeviceGetAvailableStorage(false));
    // Only the exact letters S and D select a volume; lowercase, empty, a trailing space or DEVICE
    // all give "".
    for (const char* other : {"s", "d", "", "S ", "DEVICE"})
        EXPECT_EQ(drive.mapDeviceGetDeviceDrives(other), "") << other;

    // The free size needs the mount point exactly as mounted; with a trailing slash, or for the
    // folder holding the mounts, it is 0.
    EXPECT_EQ(drive.GetSystemFreeSize(data), static_cast<long>(TestVolumes::freeBytes(data)));
    EXPECT_EQ(drive.GetSystemFreeSize(data + "/"), 0);
    EXPECT_EQ(drive.GetSystemFreeSize(folder.path()), 0);
}

TEST_F(Volumes, APageHandlerOfRemovalSeesNoDeviceAndNoStaleVolumes) {
    volume("/dev/sdb1", "system", {"device.xml"});
    volume("/dev/sdc1", "data", {"user.xml"});
    attach();
    ASSERT_NE(drive.mapDeviceGetDeviceDrives("D"), "");

    struct Seen {
        bool isConn = false;
        std::string system, data, systemBytes, dataBytes;
    } seen;
    // The hook runs inside the report on the watch's thread, before the value is recorded, so seen
    // is filled before detach's wait returns.
    page->setHook([&](int value) {
        if (value != 3) return;
        seen = {drive.isConn(), drive.mapDeviceGetDeviceDrives("S"), drive.mapDeviceGetDeviceDrives("D"),
                drive.mapDeviceGetAvailableStorage(true), drive.mapDeviceGetAvailableStorage(false)};
    });
    detach();
    // isConn reads true here, as it does whenever the hot-plug tests have no device held.
    EXPECT_TRUE(seen.isConn);
    EXPECT_EQ(seen.system, "");
    EXPECT_EQ(seen.data, "");
    EXPECT_EQ(seen.systemBytes, "");
    EXPECT_EQ(seen.dataBytes, "");
}

// Which volume each search settles on, by the order and content of the mounts.
TEST_F(Volumes, TheSearchFollowsTheFirstMountOfEachDisk) {
    struct Mount {
        const char* source;
        std::string name;
        std::vector<std::string> markers;
    };
    struct Case {
        const char* what;
        std::vector<Mount> mounts;
        const char* system;  // name of the expected mount, "" for none
        const char* data;
    } cases[] = {
        {"data on the next disk", {{"/dev/sdb1", "a", {"device.xml"}}, {"/dev/sdc1", "b", {"user.xml"}}}, "a", "b"},
        {"system on the last disk, data on the one before",
         {{"/dev/sdb2", "a", {"user.xml"}}, {"/dev/sdc", "b", {"device.xml"}}},
         "",  // the first disk's volume is examined for the system and has no marker
         "a"},
        {"first volume without device.xml is looked at again for data",
         {{"/dev/sdb1", "a", {"user.xml"}}, {"/dev/sdb2", "b", {"device.xml"}}, {"/dev/sdc1", "c", {"user.xml"}}},
         "",
         "a"},
        {"only the first mount of the data disk counts",
         {{"/dev/sdb1", "a", {"device.xml"}}, {"/dev/sdc1", "b", {}}, {"/dev/sdc2", "c", {"user.xml"}}},
         "a",
         ""},
        {"a whole-disk system volume", {{"/dev/sdb", "a", {"device.xml"}}, {"/dev/sdc", "b", {"user.xml"}}}, "a", "b"},
        {"a mount point longer than 99 characters is kept whole",
         {{"/dev/sdb1", "a", {"device.xml"}}, {"/dev/sdc1", std::string(120, 'v'), {"user.xml"}}},
         "a",
         "v"},
    };
    // Each case gets its own TestVolumes, unmounted at the end of the round. The mounts are made
    // after attach, so the expected answers depend on the search reading the mounts when it is
    // queried.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolumes here;
        attach();
        for (const Mount& m : c.mounts) {
            std::string at = here.mountTmpfs(m.source, m.name);
            for (const std::string& marker : m.markers)
                test_files::writeFile(at + "/" + marker, "<x/>");
        }
        auto expect = [&](const char* name) -> std::string {
            // An empty name means no volume is expected.
            if (!*name) return "";
            // A name beginning with 'v' is the 120-character one from the last case.
            return here.path() + "/" + (name[0] == 'v' ? std::string(120, 'v') : std::string(name));
        };
        EXPECT_EQ(drive.mapDeviceGetDeviceDrives("S"), expect(c.system));
        EXPECT_EQ(drive.mapDeviceGetDeviceDrives("D"), expect(c.data));
        // Detaching each round makes the next attach a fresh arrival.
        detach();
    }
}

}  // namespace
