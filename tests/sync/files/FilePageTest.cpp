// The file and device questions as a page asks them: the spindra module loaded by the
// browser stand-in, local GPX files in a private folder, the device simulated behind a
// pseudo-terminal that udev (umockdev's test bed) shows as its serial port.
#include <gtest/gtest.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "host/browser/Browser.h"
#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

using nphost::Value;

namespace fs = boost::filesystem;

namespace {

const char kMime[] = "application/quorin-spindra-sync";

std::string Segments(std::initializer_list<int> points) {
    std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><extensions/>";
    for (int n : points) {
        gpx += "<trkseg>";
        for (int i = 0; i < n; ++i)
            gpx += "<trkpt lat=\"1\" lon=\"2\"><time>2012-12-15T10:00:0" + std::to_string(i % 10) + "Z</time></trkpt>";
        gpx += "</trkseg>";
    }
    return gpx + "</trk></gpx>\n";
}

class FilePage : public page_test::PluginPage {
protected:
    void SetUp() override {
        fs::create_directories(dir / "sub.gpx");
        folder = dir.string() + "/";
        Write("ride.gpx", Segments({10, 5}));
        Write("ride.gpx.bak", "old");
        Write("notes.txt", "x");
        Write("broken.gpx", "<gpx><trk>");

        sim.setDeviceId("SPDR-C300");
        sim.addTraining(CyclingSim::MakeTraining(11, 5, 3, 14, 7, 9, 1, 3));
        sim.addTraining(CyclingSim::MakeTraining(11, 6, 1, 8, 0, 0, 1, 3));
        bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), sim.start());

        openPage(SPINDRA_PLUGIN_PATH, kMime);
    }
    void Write(const std::string& name, const std::string& text) { tmp.write(name, text); }
    Value Call(const char* member, const nphost::Args& args = {}) { return plugin.call(member, args); }

    test_files::TempFolder tmp{"file-page"};
    const fs::path dir = tmp.path();
    std::string folder;
    SerialTestbed bed;
    CyclingSim sim;
};

TEST_F(FilePage, ListsTheDeviceOrALocalFolder) {
    EXPECT_EQ(Value(std::string("20110503140709.gpx|20110601080000.gpx")),
              Call("SPDR_LoadFileList", {0, std::string("/ignored")}));
    // The folder's GPX names in the file system's order, whichever that is.
    const std::string local = std::get<std::string>(Call("SPDR_LoadFileList", {-1, folder}));
    std::vector<std::string> names;
    boost::split(names, local, boost::is_any_of("|"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"broken.gpx", "ride.gpx", "ride.gpx.bak"}), names) << local;
    EXPECT_EQ(Value(std::string()), Call("SPDR_LoadFileList", {3, folder + "missing"}));
}

TEST_F(FilePage, ChecksAndDeletesByNameSourceAndFolder) {
    struct Case {
        const char* member;
        std::string name;
        int source;
        std::string folder;
        int32_t answer;
    } cases[] = {
        {"SPDR_checkFileExist", "20110601080000.gpx", 0, "", 0},
        {"SPDR_checkFileExist", "110601080000.gpx", 0, "", 26},  // only whole names
        {"SPDR_checkFileExist", "", 0, "", 24},
        {"SPDR_checkFileExist", "ride.gpx", 1, folder, 0},
        {"SPDR_checkFileExist", "ride.gpx", 1, dir.string(), 26},  // no slash is added
        {"SPDR_checkFileExist", "sub.gpx", -2, folder, 36},
        {"SPDR_deleteDrvFile", "", 7, "", 24},
        {"SPDR_deleteDrvFile", "sub.gpx", 7, folder, 36},
        {"SPDR_deleteDrvFile", "none.gpx", 7, folder, 26},
        {"SPDR_deleteDrvFile", "ride.gpx.bak", 7, folder, 0},
        {"SPDR_checkFileExist", "ride.gpx.bak", 7, folder, 26},
        {"SPDR_deleteDrvFile", "20110503140709.gpx", 0, "", 0},
        {"SPDR_checkFileExist", "20110503140709.gpx", 0, "", 26},
        {"SPDR_deleteDrvFile", "20110503140709.gpx", 0, "", 26},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.answer), Call(c.member, {c.name, c.source, c.folder})) << c.member << " " << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "sub.gpx"));
    EXPECT_EQ(1u, sim.trainings().size());
}

TEST_F(FilePage, CountsAndNamesLocalGpxFiles) {
    const std::string golden = std::string(GOLDEN_DIR) + "/three-laps.gpx";
    struct Case {
        std::string path;
        int32_t points, laps;
        std::string name;
    } cases[] = {
        // What an upload sends: the points of every segment.
        {folder + "ride.gpx", 15, 2, "20121215100000.gpx"},
        {golden, 10, 3, "20111231235950.gpx"},
        {folder + "broken.gpx", 0, 0, ""},
        {folder + "sub.gpx", 0, 0, ""},
        {folder + "missing.gpx", 0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Value(c.points), Call("SPDR_checkFilePoints", {c.path})) << c.path;
        EXPECT_EQ(Value(c.laps), Call("SPDR_checkFileLaps", {c.path})) << c.path;
        EXPECT_EQ(Value(c.name), Call("SPDR_getDeviceFileName", {c.path})) << c.path;
    }
}

// The name a page gets for a local file is the one the device lists the file's training
// under once it is uploaded, also when the first segment holds no points: that of the
// instant the first point's time names (its offset applied, its seconds kept). A file that
// the upload refuses has no name: one broken after its first point, one that starts at a
// time the training record cannot hold (none, or outside the years 2000 to 2255), one
// whose points hold a text that is no time stamp.
TEST_F(FilePage, TheDeviceFileNameIsTheUploadedTrainingsName) {
    const std::string head = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><extensions/>";
    auto point = [](const std::string& time) { return "<trkpt lat=\"1\" lon=\"2\"><time>" + time + "</time></trkpt>"; };
    auto track = [&](const std::string& first, const std::string& second) {
        return head + "<trkseg>" + point(first) + point(second) + "</trkseg></trk></gpx>\n";
    };
    Write("later.gpx", head + "<trkseg/><trkseg>" + point("2013-04-05T06:07:20Z") + point("2013-04-05T06:07:21Z") +
                           "</trkseg></trk></gpx>\n");
    Write("cut.gpx", head + "<trkseg>" + point("2013-04-05T06:07:20Z") + "<trkpt><oops></trkseg>");
    Write("offset.gpx", track("2013-04-05T10:00:05+02:00", "2013-04-05T08:00:15Z"));
    Write("fraction.gpx", track("2013-04-05T06:07:30.5Z", "2013-04-05T06:07:31.25Z"));
    Write("late-night.gpx", track("1999-12-31T23:30:00-01:00", "2000-01-01T00:30:01Z"));
    Write("1999.gpx", track("1999-12-31T23:59:59Z", "2000-01-01T00:00:00Z"));
    Write("2256.gpx", track("2256-01-01T00:00:00Z", "2256-01-01T00:00:01Z"));
    Write("empty.gpx", track("", "2013-04-05T06:07:21Z"));
    Write("noon.gpx", track("noon", "2013-04-05T06:07:21Z"));
    Write("later-noon.gpx", track("2013-04-05T06:07:20Z", "noon"));
    struct Case {
        const char* file;
        const char* name;
        std::vector<int> statuses;
        uint32_t secondInterval;  // of an upload that is done
    } cases[] = {
        {"later.gpx", "20130405060720.gpx", {14, 16}, 10},
        {"cut.gpx", "", {14, 18}, 0},
        {"offset.gpx", "20130405080005.gpx", {14, 16}, 100},
        {"fraction.gpx", "20130405060730.gpx", {14, 16}, 7},
        {"late-night.gpx", "20000101003000.gpx", {14, 16}, 10},
        {"1999.gpx", "", {14, 18}, 0},
        {"2256.gpx", "", {14, 18}, 0},
        {"empty.gpx", "", {14, 18}, 0},
        {"noon.gpx", "", {14, 18}, 0},
        {"later-noon.gpx", "", {14, 18}, 0},
    };
    std::string listed = "20110503140709.gpx|20110601080000.gpx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Value(std::string(c.name)), Call("SPDR_getDeviceFileName", {folder + c.file}));
        std::vector<int> statuses;
        EXPECT_EQ(Value(0), Call("SPDR_copyFile", {folder + c.file, statusCallback(statuses)}));
        ASSERT_TRUE(browser.pumpUntil([&] { return statuses.size() == 2; }, std::chrono::seconds(30)));
        EXPECT_EQ(c.statuses, statuses);
        if (*c.name) listed += std::string("|") + c.name;
        // Once the job has let the device go, its list holds the name.
        std::string list;
        EXPECT_TRUE(browser.pumpUntil(
            [&] {
                list = std::get<std::string>(Call("SPDR_LoadFileList", {0, std::string()}));
                return !list.empty();
            },
            std::chrono::seconds(10)));
        ASSERT_EQ(listed, list);
        if (*c.name) {
            ASSERT_EQ(2u, sim.trainings().back().points.size());
            EXPECT_EQ(c.secondInterval, sim.trainings().back().points[1].lIntervaltime);
        }
    }
}

// A path that holds a NUL byte names no file: the system would read it only up to the NUL
// and reach another file. Every member answers for it as for a missing file, and the file
// before the NUL is left alone.
TEST_F(FilePage, APathHoldingANulAnswersAsAMissingFile) {
    const std::string tail("\0/../notes.txt", 14);
    const std::string path = folder + "ride.gpx" + tail;
    const std::string before = test_files::readFile(folder + "ride.gpx");
    std::vector<int> statuses;
    struct Case {
        const char* member;
        nphost::Args args;
        Value answer;
    } cases[] = {
        {"SPDR_checkFileExist", {std::string("ride.gpx") + tail, 1, folder}, Value(26)},
        {"SPDR_deleteDrvFile", {std::string("ride.gpx") + tail, 1, folder}, Value(26)},
        {"SPDR_LoadFileList", {1, folder + tail}, Value(std::string())},
        {"SPDR_getDeviceFileName", {path}, Value(std::string())},
        {"SPDR_checkFilePoints", {path}, Value(0)},
        {"SPDR_checkFileLaps", {path}, Value(0)},
        {"SPDR_copyFile", {path, statusCallback(statuses)}, Value(1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, page_test::number(Call(c.member, c.args))) << c.member;
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(before, test_files::readFile(folder + "ride.gpx"));

    // A training's name: none on the device holds a NUL, and nothing is written.
    ScopedEnv tmpdir("TMPDIR", dir.string());
    EXPECT_EQ(Value(0), Call("SPDR_saveFile", {std::string("20110503140709.gpx") + tail, statusCallback(statuses)}));
    ASSERT_TRUE(browser.pumpUntil([&] { return statuses.size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ((std::vector<int>{14, 15, 18}), statuses);
    EXPECT_FALSE(fs::exists(dir / "20110503140709.gpx"));
}

TEST_F(FilePage, SystemPathAndSku) {
    {
        ScopedEnv tmpdir("TMPDIR", dir.string());
        EXPECT_EQ(Value(folder), Call("SPDR_GetSystemPath"));
    }
    {
        ScopedEnv none("TMPDIR", nullptr);
        EXPECT_EQ(Value(std::string("/tmp/")), Call("SPDR_GetSystemPath"));
    }

    struct Case {
        const char* model;
        const char* sku;
    } cases[] = {{"SPDR-C300", "4301"}, {"SPDR-C500", "4501"}, {"SPDR-Z1", "Fail!!"}, {"", ""}};
    for (const Case& c : cases) {
        sim.setDeviceId(c.model);
        EXPECT_EQ(Value(std::string(c.sku)), Call("SPDR_GetSKUID")) << c.model;
    }
}

}  // namespace
