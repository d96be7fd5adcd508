// The facade between the script object and the file service: the choice of device or disk
// by the source number, the failure texts of the device ID and SKU questions, and the point
// and lap counts of local GPX files. The device is the simulator behind umockdev's udev.
#include "sync/ZeltoServiceManager.h"

#include "common/QuorinStatus.h"
#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>

namespace fs = boost::filesystem;

namespace {

// All points share the time 2012-05-06T07:08:09Z. The first track carries <extensions/>, and a
// second track holds one point without a time, which the counts must leave out.
std::string Segments(std::initializer_list<int> points) {
    std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><name>a</name><extensions/>";
    for (int n : points) {
        gpx += "\n<trkseg>";
        for (int i = 0; i < n; ++i)
            gpx += "<trkpt lat=\"1\" lon=\"2\"><time>2012-05-06T07:08:09Z</time></trkpt>";
        gpx += "</trkseg>";
    }
    return gpx + "</trk><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>\n";
}

// The simulated device holds the single training 20110503140709.gpx; the facade is
// default-constructed.
class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.setDeviceId("SPDR-C300");
        sim.addTraining(CyclingSim::MakeTraining(11, 5, 3, 14, 7, 9, 1, 3));
        const std::string port = sim.start();
        bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), port);
    }
    std::string Write(const std::string& name, const std::string& text) { return tmp.write(name, text); }

    // Counts the received frames with the given command byte. The tests count 0xBF for the ID and
    // SKU questions, 0x78 for device listings and 0x79 for device deletes.
    size_t FramesOf(uint8_t command) const {
        const std::vector<CyclingSim::Frame> frames = sim.received();
        return std::count_if(frames.begin(), frames.end(),
                             [command](const CyclingSim::Frame& f) { return f.command == command; });
    }

    test_files::TempFolder tmp{"facade"};
    const fs::path dir = tmp.path();
    SerialTestbed bed;
    CyclingSim sim;
    CZeltoServiceManager facade;
};

TEST_F(ServiceManagerTest, DeviceIdAndSkuAskTheDeviceOnceEach) {
    struct Case {
        const char* model;
        const char* id;
        const char* sku;
    } cases[] = {
        {"SPDR-C300", "SPDR-C300", "4301"},
        {"SPDR-C500", "SPDR-C500", "4501"},
        {"SPDR-X9", "SPDR-X9", "Fail!!"},  // a model the table does not know
        {"", "Fail!!", ""},                // an empty answer
    };
    // Two frames per case: GetDeviceId and GetSKUId each ask once. An empty model answers "Fail!!"
    // for the ID and "" for the SKU. An unplugged device answers "Fail" and "Fail!!".
    for (const Case& c : cases) {
        sim.setDeviceId(c.model);
        // Cleared so each case counts only its own frames.
        sim.clearReceived();
        EXPECT_EQ(c.id, facade.GetDeviceId()) << c.model;
        EXPECT_EQ(c.sku, facade.GetSKUId()) << c.model;
        EXPECT_EQ(2u, FramesOf(0xBF)) << c.model;
    }
    sim.unplug();
    EXPECT_EQ("Fail", facade.GetDeviceId());
    EXPECT_EQ("Fail!!", facade.GetSKUId());
}

TEST_F(ServiceManagerTest, SourceZeroIsTheDeviceAnyOtherTheDisk) {
    Write("local.gpx", "x");
    Write("20110503140709.gpx", "x");
    // Every source other than 0 lists the folder, including the file named like the device's
    // training.
    for (int source : {-1, 1, 7}) {
        const std::string list = facade.LoadFileList(source, dir.string());
        // In the file system's order, whichever that is.
        EXPECT_TRUE(list == "20110503140709.gpx|local.gpx" || list == "local.gpx|20110503140709.gpx") << list;
    }
    sim.clearReceived();
    EXPECT_EQ("20110503140709.gpx", facade.LoadFileList(0, dir.string()));
    EXPECT_EQ("20110503140709.gpx", facade.LoadFileList(0, "/no/such/folder"));
    // Two listing frames, one per call with source 0, since the folder argument is not used for
    // the device.
    EXPECT_EQ(2u, FramesOf(0x78));

    std::string onDevice = "20110503140709.gpx", local = (dir / "local.gpx").string();
    std::string missing = (dir / "none.gpx").string(), folder = dir.string();
    EXPECT_EQ(E_QUORIN_PLUGIN_STATUS_SUCCESS, facade.CheckFileExist(0, onDevice));
    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, facade.CheckFileExist(0, local));
    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, facade.CheckFileExist(-1, onDevice));
    EXPECT_EQ(E_QUORIN_PLUGIN_STATUS_SUCCESS, facade.CheckFileExist(-1, local));
    // A folder with a disk source is refused with the parameter code, not the not-exist code.
    EXPECT_EQ(E_QUORIN_PLUGIN_PARAM_STATUS_FAIL, facade.CheckFileExist(2, folder));

    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, facade.DeleteFile(3, missing));
    EXPECT_EQ(E_QUORIN_PLUGIN_PARAM_STATUS_FAIL, facade.DeleteFile(3, folder));
    EXPECT_EQ(E_QUORIN_PLUGIN_STATUS_SUCCESS, facade.DeleteFile(3, local));
    EXPECT_FALSE(fs::exists(local));
    // Disk deletes send no delete frame; the device delete that follows sends exactly one.
    EXPECT_EQ(0u, FramesOf(0x79));
    EXPECT_EQ(E_QUORIN_PLUGIN_STATUS_SUCCESS, facade.DeleteFile(0, onDevice));
    EXPECT_EQ(1u, FramesOf(0x79));
    // With its one training deleted, the device lists "", unlike the "Fail" of an absent device.
    EXPECT_EQ("", facade.LoadFileList(0, ""));
}

// The counts are what an upload of the file sends: the points of every segment of the
// first track, one lap per segment that holds points; 0 for a file the upload refuses.
TEST_F(ServiceManagerTest, CountsWhatAnUploadSends) {
    const std::string two = Write("two.gpx", Segments({10, 5}));
    // Segments of 0, 4 and 1 points give 5 points but only 2 laps, since the empty segment counts
    // no lap.
    const std::string three = Write("three.gpx", Segments({0, 4, 1}));
    const std::string broken = Write("broken.gpx", "<gpx><trk>");
    // Without <extensions/> and with an empty time, the file counts 0 even though it holds a
    // point.
    const std::string noSummary = Write("plain.gpx",
                                        "<gpx><trk><trkseg><trkpt lat='1' lon='2'><time/></trkpt>"
                                        "</trkseg></trk></gpx>");
    fs::create_directory(dir / "folder.gpx");
    struct Case {
        std::string path;
        long points, laps;
        // Whether the file is opened: a folder and a missing path are never read, so their logs do
        // not end with the count line.
        bool read;
    } cases[] = {
        {two, 15, 2, true},
        {three, 5, 2, true},
        {broken, 0, 0, true},
        {noSummary, 0, 0, true},
        {(dir / "folder.gpx").string(), 0, 0, false},
        {(dir / "missing.gpx").string(), 0, 0, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.points, facade.GetPointCount(c.path)) << c.path;
        const std::string pointLog = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.laps, facade.GetLapCount(c.path)) << c.path;
        const std::string lapLog = testing::internal::GetCapturedStderr();
        // Each count ends its log with its answer; a file that is not there is never opened.
        const auto endsWith = [](const std::string& log, const std::string& tail) {
            return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
        };
        EXPECT_EQ(c.read, endsWith(pointLog, "count for point:" + std::to_string(c.points) + "\n")) << pointLog;
        // The lap count logs its answer with the same "count for point:" text as the point count.
        EXPECT_EQ(c.read, endsWith(lapLog, "count for point:" + std::to_string(c.laps) + "\n")) << lapLog;
    }
    // A file without the track summary says where its reading stopped.
    testing::internal::CaptureStderr();
    facade.GetLapCount(noSummary);
    // The log runs: the existence check, the GetNodeCount failure for the path, then the count of
    // 0.
    EXPECT_EQ("** check file exist :" + noSummary + ": \nGetNodeCount - can not get node:" + noSummary +
                  "\ncount for point:0\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(ServiceManagerTest, PassesTheLocalQuestionsThrough) {
    {
        ScopedEnv tmpdir("TMPDIR", dir.string());
        EXPECT_EQ(dir.string() + "/", facade.GetSystemPath());
    }
    ScopedEnv none("TMPDIR", nullptr);
    EXPECT_EQ("/tmp/", facade.GetSystemPath());
    EXPECT_EQ("20120506070809.gpx", facade.GetDeviceFileName(Write("t.gpx", Segments({1}))));
    // Segments({0}) leaves the first track without points, and the second track's point has no
    // time, so there is no name.
    EXPECT_EQ("", facade.GetDeviceFileName(Write("u.gpx", Segments({0}))));
}

}  // namespace
