// The save and upload jobs as a page meets them: the spindra module loaded by the browser
// stand-in, the page's callbacks run on the browser's main thread, the device simulated.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "host/browser/Browser.h"
#include "tests/support/CommaLocale.h"
#include "tests/support/PageTestSupport.h"
#include "tests/sync/gpx/TrainFixture.h"
#include "tests/sync/transfers/TransferRig.h"

using namespace std::chrono_literals;
using nphost::Object;
using nphost::Value;

namespace {

const char kMime[] = "application/quorin-spindra-sync";

class TransferPage : public page_test::PluginPage {
protected:
    void SetUp() override { openPage(SPINDRA_PLUGIN_PATH, kMime); }

    // A page callback that records each status and, on the last one, what a busy-guarded
    // member answers from inside the handler.
    Object callback() {
        return statusCallback(statuses, [this](int status) {
            if (status == 16 || status == 18) idInHandler = std::get<std::string>(plugin.call("SPDR_GetDeviceID"));
        });
    }

    bool ended() { return !statuses.empty() && (statuses.back() == 16 || statuses.back() == 18); }

    // Once the job has ended the device is free again for the page.
    bool deviceAnswers() {
        return browser.pumpUntil([&] { return std::get<std::string>(plugin.call("SPDR_GetDeviceID")) == "SIM-100"; },
                                 10s);
    }

    DeviceRig rig;
    std::vector<int> statuses;
    std::string idInHandler = "(not called)";
};

}  // namespace

TEST_F(TransferPage, SavesATrainingAsItsGoldenFile) {
    rig.sim.setSysComm2(CyclingSim::MakeSysComm2("Team A", 0));
    TrainFixture f = ThreeLapTrain();
    f.Records();
    rig.sim.addTraining(CyclingSim::Training{f.train, f.laps, f.points});

    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string("20111231235950.gpx"), callback()}));
    EXPECT_EQ((std::vector<int>{14}), statuses);  // during the call
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 15, 16}), statuses);
    EXPECT_EQ("", idInHandler);  // the flag is still the job's while the page hears 16
    EXPECT_TRUE(deviceAnswers());
    EXPECT_EQ(test_files::readFile(GOLDEN_DIR "/three-laps.gpx"),
              test_files::readFile(rig.folder.file("20111231235950.gpx")));
    // The page finds the file where the system path says.
    EXPECT_EQ(Value(rig.folder.path() + "/"), plugin.call("SPDR_GetSystemPath"));
}

// A device that brings its packets a byte every 20 ms, just short of the silence that ends
// a read: the download ends, without a file, once it has used up the time that its bytes
// have earned, and the device is the page's again. (While the device still trickles out
// the packet given up on, a question fails: "Fail", never the busy answer "".)
TEST_F(TransferPage, ATricklingDeviceEndsTheSaveWithoutAFile) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 120));
    rig.trickleDownloadPackets(20ms);

    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string("20120601080000.gpx"), callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 60s));
    EXPECT_EQ((std::vector<int>{14, 15, 18}), statuses);
    EXPECT_FALSE(boost::filesystem::exists(rig.folder.file("20120601080000.gpx")));
    EXPECT_TRUE(browser.pumpUntil([&] { return std::get<std::string>(plugin.call("SPDR_GetDeviceID")) != ""; }, 10s));
}

TEST_F(TransferPage, AnUnpluggedDeviceEndsTheSaveWithoutAFile) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 2000));
    CyclingSim::Misbehaviour m;
    m.fault = CyclingSim::Fault::Unplug;
    m.command = 0x80;
    m.after = 3;
    rig.sim.misbehave(m);

    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string("20120601080000.gpx"), callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 15, 18}), statuses);
    EXPECT_EQ("", idInHandler);
    EXPECT_TRUE(boost::filesystem::is_empty(rig.folder.path()));
    // Once the job has let the flag go, a local file check is no longer busy (1) but finds
    // nothing (26); then a new save starts, and fails at once without a device.
    EXPECT_TRUE(browser.pumpUntil(
        [&] {
            return plugin.call("SPDR_checkFileExist", {std::string("none.gpx"), 1, rig.folder.path() + "/"}) ==
                   Value(26);
        },
        10s));
    statuses.clear();
    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string("20120601080000.gpx"), callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 15, 18}), statuses);
}

TEST_F(TransferPage, UploadsAFileAndFreesTheDeviceAfterTheLastReport) {
    GpxTrack t;
    GpxPoint a;
    a.time = "2012-05-06T07:08:09Z";
    GpxPoint b = a;
    b.time = "2012-05-06T07:08:10Z";
    t.segments = {{a, b}};
    const std::string file = rig.folder.write("two.gpx", gpxText(t));

    EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 16}), statuses);
    EXPECT_EQ("", idInHandler);
    EXPECT_TRUE(deviceAnswers());
    ASSERT_TRUE(rig.waitForTrainings(1, 10s));
    EXPECT_EQ(2, rig.sim.trainings()[0].train.wTotalPoint);
}

// A page that chains its requests: the handler of each job's last report queues the next
// one as a task of its own (setTimeout(…, 0)), which finds the device free every time,
// while a member called inside any handler of the job still finds it taken. Downloads that
// end with 16 and with 18, uploads refused with 18, and handlers that raise take turns;
// each job's flag is let go once, so the job the task starts keeps its own.
TEST_F(TransferPage, TheDeviceIsFreeOnceTheLastReportsHandlerHasReturned) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 1, 3));
    const std::string refused = rig.folder.write("refused.gpx", "not a track");
    const std::string folder = rig.folder.path() + "/";
    const std::string missing = "missing.gpx";
    struct Job {
        const char* member;
        std::string argument;
        std::vector<int> statuses;
    };
    // Refused uploads are quick: most of the cycles.
    const Job jobs[] = {
        {"SPDR_saveFile", "20120601080000.gpx", {14, 15, 16}},
        {"SPDR_copyFile", refused, {14, 18}},
        {"SPDR_saveFile", "20000101000000.gpx", {14, 15, 18}},  // not on the device
        {"SPDR_copyFile", refused, {14, 18}},
        {"SPDR_copyFile", refused, {14, 18}},
    };
    const int kJobs = sizeof jobs / sizeof jobs[0];
    const int kCycles = 4 * kJobs;

    int cycle = 0;
    std::vector<std::vector<int>> heard(kCycles);
    std::vector<std::string> faults;  // what went wrong, by cycle
    std::function<void()> start = [&] {
        const int now = cycle;
        const Job& job = jobs[now % kJobs];
        const bool raises = now % 4 == 3;
        Object report = statusCallback(heard[now], [&, now, raises](int status) {
            // Inside the handler the flag is still the job's.
            if (!(plugin.call("SPDR_checkFileExist", {missing, 1, folder}) == Value(1)))
                faults.push_back(std::to_string(now) + ": free inside the handler of " + std::to_string(status));
            if (status != 16 && status != 18) return;
            browser.queueTask([&, now] {
                const Value answer = plugin.call("SPDR_checkFileExist", {missing, 1, folder});
                if (!(answer == Value(26))) faults.push_back(std::to_string(now) + ": busy after the handler");
                if (++cycle < kCycles) start();
            });
            if (raises) throw nphost::ScriptError("the page's handler failed");
        });
        const Value answer = plugin.call(job.member, {job.argument, report});
        if (!(answer == Value(0))) faults.push_back(std::to_string(now) + ": not started");
    };
    start();
    ASSERT_TRUE(browser.pumpUntil([&] { return cycle == kCycles || !faults.empty(); }, 120s)) << cycle;
    EXPECT_EQ(std::vector<std::string>{}, faults);
    for (int i = 0; i < cycle; ++i)
        EXPECT_EQ(jobs[i % kJobs].statuses, heard[i]) << "cycle " << i;
}

// A page that passes no callback hears nothing, and each job lets the device go when it
// ends: a download with its file written, an upload refused.
TEST_F(TransferPage, AJobWithoutCallbackFreesTheDeviceWhenItEnds) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 1, 3));
    const std::string refused = rig.folder.write("refused.gpx", "not a track");
    const std::string saved = "20120601080000.gpx";
    const std::pair<const char*, std::string> jobs[] = {{"SPDR_saveFile", saved}, {"SPDR_copyFile", refused}};
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.first);
        for (const Value& none : {Value(nphost::Null{}), Value(nphost::Undefined{})}) {
            EXPECT_EQ(Value(0), plugin.call(job.first, {job.second, none}));
            EXPECT_TRUE(browser.pumpUntil(
                [&] {
                    return plugin.call("SPDR_checkFileExist", {std::string("none.gpx"), 1, rig.folder.path() + "/"}) ==
                           Value(26);
                },
                10s));
        }
    }
    EXPECT_TRUE(boost::filesystem::is_regular_file(rig.folder.file(saved)));
}

// A page that goes away while its job runs cannot hear the job's reports: the job lets
// the device go all the same, once, and the next page's job holds it in its turn.
TEST_F(TransferPage, AJobWhosePageWentAwayFreesTheDeviceForTheNextPage) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 120));
    const std::string name = "20120601080000.gpx";
    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {name, callback()}));
    EXPECT_EQ((std::vector<int>{14}), statuses);
    plugin = Object();
    instance.reset();

    instance = module->embed(kMime);
    plugin = instance->scriptable();
    EXPECT_TRUE(deviceAnswers());
    statuses.clear();
    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {name, callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 15, 16}), statuses);
    EXPECT_EQ("", idInHandler);
}

// A file that is no track, and one whose declaration hides an entity behind a parameter
// entity (the parser skips the declarations after it, so "&x;" would read as text).
TEST_F(TransferPage, AFileWithNothingToSendIsRefused) {
    GpxPoint a;
    a.time = "2012-05-06T07:08:09Z";
    a.ele = "&x;";
    GpxTrack t;
    t.segments = {{a}};
    std::string hidden = gpxText(t);
    hidden.insert(hidden.find("<gpx"), "<!DOCTYPE gpx [ %pe; <!ENTITY x \"12\"> ]>\n");
    for (const std::string& text : {std::string("not a track"), hidden}) {
        SCOPED_TRACE(text);
        const std::string file = rig.folder.write("bad.gpx", text);
        EXPECT_EQ(Value(0), plugin.call("SPDR_checkFilePoints", {file}));
        EXPECT_EQ(Value(std::string()), plugin.call("SPDR_getDeviceFileName", {file}));
        statuses.clear();
        EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
        EXPECT_EQ((std::vector<int>{14, 18}), statuses);
        EXPECT_TRUE(deviceAnswers());
        EXPECT_TRUE(rig.framesOf(0x90).empty());
    }
}

// Other GPX writers leave out what they do not measure. Such files upload whole: the device
// holds every point of every segment, with the values the file gives and 0 for the rest,
// and the counts a page checks first are what the upload sends.
TEST_F(TransferPage, PointsLackingValuesUploadWholeAndAreCountedAsSent) {
    auto point = [](int i) {
        GpxPoint p;
        p.lat = "52.00" + std::to_string(1000 + i);
        p.lon = "13.00" + std::to_string(2000 + i);
        p.ele = std::to_string(100 + i);
        p.time = "2012-05-06T07:08:" + std::to_string(10 + i) + "Z";
        p.speed = "2.5";
        p.cadence = "77";
        p.heartrate = "130";
        return p;
    };
    struct Case {
        const char* what;
        std::vector<std::size_t> segments;  // points in each
        bool extensions;                    // the points carry speed, cadence and heart rate
        int withoutHeart;                   // the one point whose heartrate is left out, or -1
    };
    const Case cases[] = {
        {"no point has extensions", {3}, false, -1},
        {"one point without heartrate, two segments", {3, 2}, true, 1},
    };
    std::size_t uploaded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpxTrack t;
        int n = 0;
        for (std::size_t size : c.segments) {
            t.segments.emplace_back();
            for (std::size_t k = 0; k < size; ++k, ++n) {
                GpxPoint p = point(n);
                p.extensions = c.extensions;
                if (n == c.withoutHeart) p.heartrate = kAbsent;
                t.segments.back().push_back(p);
            }
        }
        const std::string file = rig.folder.write("partial.gpx", gpxText(t));
        EXPECT_EQ(Value(n), plugin.call("SPDR_checkFilePoints", {file}));
        EXPECT_EQ(Value(static_cast<int>(c.segments.size())), plugin.call("SPDR_checkFileLaps", {file}));

        statuses.clear();
        EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 60s));
        EXPECT_EQ((std::vector<int>{14, 16}), statuses);
        ASSERT_TRUE(rig.waitForTrainings(++uploaded, 10s));
        const CyclingSim::Training got = rig.sim.trainings().back();
        EXPECT_EQ(n, got.train.wTotalPoint);
        EXPECT_EQ(c.segments.size(), got.train.cLapCnts);
        ASSERT_EQ(static_cast<std::size_t>(n), got.points.size());
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const _TrackPoint& p = got.points[static_cast<std::size_t>(i)];
            EXPECT_EQ(52001000 + i, p.lLatitude);
            EXPECT_EQ(13002000 + i, p.lLongitude);
            EXPECT_EQ(100 + i, p.sAltitude);
            EXPECT_EQ(i == 0 ? 0u : 10u, p.lIntervaltime);
            EXPECT_EQ(c.extensions ? 900 : 0, p.lSpeed);
            EXPECT_EQ(c.extensions ? 77 : 0, p.wCadence);
            EXPECT_EQ(c.extensions && i != c.withoutHeart ? 130 : 0, p.cHeartRate);
        }
    }
}

TEST_F(TransferPage, AFileWithoutPositionsIsRefusedBeforeAnythingIsSent) {
    GpxPoint a;
    a.lat = kAbsent;
    a.lon = kAbsent;
    a.time = "2012-05-06T07:08:09Z";
    GpxTrack t;
    t.segments = {{a, a}};
    const std::string file = rig.folder.write("nowhere.gpx", gpxText(t));
    EXPECT_EQ(Value(0), plugin.call("SPDR_checkFilePoints", {file}));
    EXPECT_EQ(Value(0), plugin.call("SPDR_checkFileLaps", {file}));
    EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 18}), statuses);
    EXPECT_TRUE(deviceAnswers());
    EXPECT_TRUE(rig.framesOf(0x90).empty());
    EXPECT_TRUE(rig.framesOf(0x91).empty());
}

// Every point the device sends is in the file, also the points that no lap reaches, and a
// GPX reader written elsewhere (gpxpy) finds the same points at the same places and times.
TEST_F(TransferPage, SavesEveryPointWhateverItsLapsCover) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, uint16_t>> laps;
        std::vector<int> segmentOf;  // of each of the ten points
    };
    const Case cases[] = {
        {"no lap", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"laps over part of the points", {{2, 4}, {7, 8}}, {0, 0, 1, 1, 1, 2, 2, 3, 3, 4}},
    };
    uint8_t minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CyclingSim::Training t = CyclingSim::MakeTraining(12, 6, 1, 8, ++minute, 0, 0, 10);
        for (const auto& range : c.laps) {
            tagDB_LAP lap;
            lap.wStartPt = range.first;
            lap.wEndPt = range.second;
            t.laps.push_back(lap);
        }
        t.train.cLapCnts = static_cast<uint16_t>(t.laps.size());
        rig.sim.addTraining(t);
        char name[32];
        snprintf(name, sizeof name, "20120601080%u00.gpx", static_cast<unsigned>(minute));

        statuses.clear();
        EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string(name), callback()}));
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
        EXPECT_EQ((std::vector<int>{14, 15, 16}), statuses);

        int status = -1;
        std::vector<std::string> lines = Lines(RunCommand(GpxpyCommand(rig.folder.file(name)), &status));
        ASSERT_EQ(0, status);
        ASSERT_FALSE(lines.empty());
        lines.pop_back();  // the profile
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < t.points.size(); ++i) {
            char line[128];
            snprintf(line, sizeof line, "%d %.6f %.6f 2012-06-01T08:%02u:%02zuZ", c.segmentOf[i],
                     t.points[i].lLatitude / 1e6, t.points[i].lLongitude / 1e6, static_cast<unsigned>(minute), i);
            expected.push_back(line);
        }
        EXPECT_EQ(expected, lines);
    }
}

// A training becomes a file only when every record it announced arrived, each in its place:
// an end packet before the announced laps and points, a gap between point blocks, or an
// announcement the device never meets fails the download (18), leaves no file and lets the
// device go; the same training sent whole is saved.
TEST_F(TransferPage, ATrainingBecomesAFileOnlyWhenEveryAnnouncedRecordArrived) {
    CyclingSim::Training unmet = CyclingSim::MakeTraining(12, 6, 1, 8, 2, 0, 0, 0);
    unmet.train.wTotalPoint = 65535;  // announced, none sent
    struct Case {
        const char* what;
        CyclingSim::Conduct conduct;
        CyclingSim::Training training;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {"an end before the laps and points",
         CyclingSim::Conduct::EarlyEnd,
         CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 120),
         {14, 15, 18}},
        {"points 0-9, then 50-59",
         CyclingSim::Conduct::PointGap,
         CyclingSim::MakeTraining(12, 6, 1, 8, 1, 0, 2, 120),
         {14, 15, 18}},
        {"65,535 points announced, none sent", CyclingSim::Conduct::Cooperative, unmet, {14, 15, 18}},
        {"the whole training",
         CyclingSim::Conduct::Cooperative,
         CyclingSim::MakeTraining(12, 6, 1, 8, 3, 0, 2, 120),
         {14, 15, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.sim.setConduct(c.conduct);
        rig.sim.addTraining(c.training);
        const tagDB_TRAIN& t = c.training.train;
        char name[32];
        snprintf(name, sizeof name, "20%02u%02u%02u%02u%02u%02u.gpx", t.cYear, t.cMonth, t.cDay, t.cHour, t.cMinute,
                 t.cSecond);
        statuses.clear();
        EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string(name), callback()}));
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
        EXPECT_EQ(c.statuses, statuses);
        EXPECT_EQ(c.statuses.back() == 16, boost::filesystem::exists(rig.folder.file(name)));
        EXPECT_EQ(Value(std::string("SIM-100")), plugin.call("SPDR_GetDeviceID"));
    }
    // The saved training holds every point the device sent, each in its place.
    EXPECT_EQ(Value(120), plugin.call("SPDR_checkFilePoints", {rig.folder.file("20120601080300.gpx")}));
}

// Whatever a page names is read only if it is a regular file of bounded size and nesting:
// a file nested 40,000 deep (the parser would recurse once per level), a named pipe
// (opening it would wait for a writer for good) and /dev/zero (it never ends) are refused
// at once, like a file that is not GPX, and none of them grows the browser's memory.
TEST_F(TransferPage, HostileFilesAreRefusedAtOnce) {
    std::string deep =
        "<?xml version=\"1.0\"?><gpx><trk><extensions/><trkseg><trkpt lat=\"1\" lon=\"2\">"
        "<time>2012-05-06T07:08:09Z</time>";
    for (int i = 0; i < 40000; ++i)
        deep += "<e>";
    for (int i = 0; i < 40000; ++i)
        deep += "</e>";
    deep += "</trkpt></trkseg></trk></gpx>\n";
    const std::string fifo = rig.folder.file("pipe.gpx");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string cases[] = {rig.folder.write("deep.gpx", deep), fifo, "/dev/zero"};

    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        EXPECT_EQ(Value(0), plugin.call("SPDR_checkFilePoints", {path}));
        EXPECT_EQ(Value(0), plugin.call("SPDR_checkFileLaps", {path}));
        EXPECT_EQ(Value(std::string()), plugin.call("SPDR_getDeviceFileName", {path}));
        statuses.clear();
        EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {path, callback()}));
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
        EXPECT_EQ((std::vector<int>{14, 18}), statuses);
        EXPECT_TRUE(deviceAnswers());
        // Each member made its upload tables (2.5 MB) and nothing of the size of what it
        // was given; /dev/zero read whole would take all there is.
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
    }
    EXPECT_TRUE(rig.framesOf(0x90).empty());
}

// Numbers in a GPX file are held at the ends of their fields instead of overflowing: a
// summary time of 922337203685477581 seconds and time stamps eight thousand years apart.
TEST_F(TransferPage, HugeNumbersInAFileSaturate) {
    GpxPoint a;
    a.time = "2000-01-01T00:00:00Z";
    GpxPoint b = a;
    b.time = "9999-12-31T23:59:59Z";
    GpxTrack t;
    t.summary = {{"timelength", "922337203685477581"}, {"length", "99999999999999999999"}};
    t.segments = {{a, b}};
    const std::string file = rig.folder.write("huge.gpx", gpxText(t));
    EXPECT_EQ(Value(2), plugin.call("SPDR_checkFilePoints", {file}));
    EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 16}), statuses);
    ASSERT_TRUE(rig.waitForTrainings(1, 10s));
    const CyclingSim::Training got = rig.sim.trainings()[0];
    EXPECT_EQ(UINT32_MAX, got.train.lTotalTime);
    EXPECT_EQ(UINT32_MAX, got.points[1].lIntervaltime);
}

// A browser in a locale whose decimal mark is a comma: the file's numbers read as in any
// other, so the points arrive on the device exact to the millionth, the counts and the
// name answer as they do in "C", a downloaded training is written as its golden file, and
// a number the page hands over as text keeps its point.
TEST_F(TransferPage, NumbersReadAndWriteAlikeInACommaLocale) {
    CommaLocale comma;
    ASSERT_TRUE(comma.writesDecimalComma());
    GpxPoint a;
    a.lat = "45.123456";
    a.lon = "-7.654321";
    a.ele = "100.6";
    a.speed = "2.75";
    a.time = "2012-05-06T07:08:09Z";
    GpxPoint b = a;
    b.lat = "45.123457";
    b.lon = "-7.654322";
    b.ele = "-0.5";
    b.speed = "0.1";
    b.time = "2012-05-06T07:08:10Z";
    GpxTrack t;
    t.summary = {{"maxspeed", "12.75"}, {"minaltitude", "-3.5"}};
    t.segments = {{a, b}};
    const std::string file = rig.folder.write("fractions.gpx", gpxText(t));
    EXPECT_EQ(Value(2), plugin.call("SPDR_checkFilePoints", {file}));
    EXPECT_EQ(Value(1), plugin.call("SPDR_checkFileLaps", {file}));
    EXPECT_EQ(Value(std::string("20120506070809.gpx")), plugin.call("SPDR_getDeviceFileName", {file}));

    EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 16}), statuses);
    ASSERT_TRUE(rig.waitForTrainings(1, 10s));
    const CyclingSim::Training got = rig.sim.trainings()[0];
    ASSERT_EQ(2u, got.points.size());
    EXPECT_EQ(45123456, got.points[0].lLatitude);
    EXPECT_EQ(-7654321, got.points[0].lLongitude);
    EXPECT_EQ(101, got.points[0].sAltitude);
    EXPECT_EQ(990, got.points[0].lSpeed);
    EXPECT_EQ(45123457, got.points[1].lLatitude);
    EXPECT_EQ(-7654322, got.points[1].lLongitude);
    EXPECT_EQ(-1, got.points[1].sAltitude);
    EXPECT_EQ(36, got.points[1].lSpeed);
    EXPECT_EQ(4590, got.train.lMaxSpeed);
    EXPECT_EQ(-4, got.train.sMinAltitude);

    rig.sim.setSysComm2(CyclingSim::MakeSysComm2("Team A", 0));
    TrainFixture f = ThreeLapTrain();
    f.Records();
    rig.sim.addTraining(CyclingSim::Training{f.train, f.laps, f.points});
    ASSERT_TRUE(deviceAnswers());
    statuses.clear();
    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string("20111231235950.gpx"), callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 15, 16}), statuses);
    EXPECT_EQ(test_files::readFile(GOLDEN_DIR "/three-laps.gpx"),
              test_files::readFile(rig.folder.file("20111231235950.gpx")));

    plugin.setProperty("testString", 2.75);
    EXPECT_EQ(Value(std::string("2.75")), plugin.property("testString"));
}
