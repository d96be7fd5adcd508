#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "framework/ModuleThreads.h"
#include "sync/CopyFileService.h"
#include "sync/SaveFileService.h"
#include "sync/VortanService.h"
#include "sync/protocol/TrackUpload.h"
#include "sync/protocol/TrainDownload.h"
#include "tests/sync/gpx/TrainFixture.h"
#include "tests/sync/transfers/HexBytes.h"
#include "tests/sync/transfers/TransferRig.h"

namespace {

using namespace std::chrono_literals;

// The pause before each read of the device's upload reply; the plug-in waits a second.
constexpr std::chrono::milliseconds kUploadPause = 20ms;

CVortanService::Timing UploadTiming() {
    CVortanService::Timing t;
    t.uploadPause = kUploadPause;
    return t;
}

CyclingSim::Training simTraining(TrainFixture f) {
    f.Records();  // sets the counts
    return CyclingSim::Training{f.train, f.laps, f.points};
}

class TransferJobTest : public testing::Test {
protected:
    // Runs one save job to its end.
    std::vector<int> save(const std::string& name) {
        return runJob(cri, 60s,
                      [&](FB::JSObjectPtr page) { return CSaveFileService::Create()->SaveFile(name, &cri, page); });
    }

    std::vector<int> copy(const std::string& path, std::chrono::seconds timeout = 60s) {
        return runJob(cri, timeout, [&](FB::JSObjectPtr page) {
            return CCopyFileService::Create(UploadTiming())->CopyFile(path, &cri, page);
        });
    }

    std::string saved(const std::string& name) const { return rig.folder.file(name); }

    // Runs a job as `run` does, with what the plug-in logs meanwhile in *log.
    template <class Run>
    std::vector<int> logged(std::string* log, Run run) {
        testing::internal::CaptureStderr();
        const std::vector<int> statuses = run();
        *log = testing::internal::GetCapturedStderr();
        return statuses;
    }

    // A track of `points` points in one segment, which uploads in 1 + points / 63 blocks.
    std::string trackFile(std::size_t points) {
        GpxTrack t;
        t.segments = {std::vector<GpxPoint>(points, GpxPoint())};
        return rig.folder.write("track.gpx", gpxText(t));
    }

    // What a page's next device member meets once a job has ended: the flag is free (the
    // job's runner has seen it so), and the device is asked again from the start.
    std::string nextDeviceId() {
        CVortanService service;
        return service.GetDeviceID();
    }

    DeviceRig rig;
    std::atomic<int> cri{0};
};

// Three laps over 150 points, one every second, with lap records as the points make them
// and totals that a GPX file can carry (whole seconds, the time the intervals add up to).
CyclingSim::Training roundTripTraining() {
    CyclingSim::Training t = CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 3, 150);
    t.train.lTotalTime = 1490;
    uint32_t acc = 0;
    for (tagDB_LAP& lap : t.laps) {
        tagDB_LAP made;
        made.wStartPt = lap.wStartPt;
        made.wEndPt = lap.wEndPt;
        int64_t cm = 0;
        long heart = 0, hearts = 0, cadence = 0, cadences = 0;
        made.sMinAltitude = made.sMaxAltitude = t.points[lap.wStartPt].sAltitude;
        for (std::size_t i = lap.wStartPt; i <= lap.wEndPt; ++i) {
            const _TrackPoint& p = t.points[i];
            if (i > 0) cm += CVortanService::CountDist_PointCM(t.points[i - 1], p);
            made.lLapTime += p.lIntervaltime;
            made.lMaxSpeed = std::max(made.lMaxSpeed, p.lSpeed);
            made.cMaxHeart = std::max(made.cMaxHeart, p.cHeartRate);
            made.wMaxCadence = std::max(made.wMaxCadence, p.wCadence);
            made.sMinAltitude = std::min(made.sMinAltitude, p.sAltitude);
            made.sMaxAltitude = std::max(made.sMaxAltitude, p.sAltitude);
            heart += p.cHeartRate, hearts += p.cHeartRate > 0;
            cadence += p.wCadence, cadences += p.wCadence > 0;
        }
        acc += made.lLapTime;
        made.lAccTime = acc;
        made.lLapDist = static_cast<uint32_t>(static_cast<double>(cm) / 100 + 0.5);
        made.cAvgHeart = static_cast<uint8_t>(hearts ? heart / hearts : 0);
        made.wAvgCadence = static_cast<uint16_t>(cadences ? cadence / cadences : 0);
        lap = made;
    }
    return t;
}

const std::vector<int> kSaved = {14, 15, 16};
const std::vector<int> kNotSaved = {14, 15, 18};

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace

TEST_F(TransferJobTest, DownloadedTrainingMatchesTheGoldenFile) {
    rig.sim.setSysComm2(CyclingSim::MakeSysComm2("Team A", 0));
    rig.sim.addTraining(simTraining(OnePointTrain()));
    rig.sim.addTraining(simTraining(ThreeLapTrain()));
    rig.sim.setBlockSizes(2, 3);  // 2 lap blocks and 4 point blocks

    EXPECT_EQ(kSaved, save("20111231235950.gpx"));
    EXPECT_EQ(test_files::readFile(GOLDEN_DIR "/three-laps.gpx"), test_files::readFile(saved("20111231235950.gpx")));
    // The request names the training's index; each of the 7 packets before the end was
    // acknowledged once.
    const auto requests = rig.framesOf(0x80);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(hexBytes("02 00 05 80 01 00 01 00 85"), requests[0].bytes);
    EXPECT_EQ(7u, rig.framesOf(0x81).size());
    for (const CyclingSim::Frame& ack : rig.framesOf(0x81))
        EXPECT_EQ(hexBytes("02 00 01 81 80"), ack.bytes);
}

TEST_F(TransferJobTest, ADamagedPacketIsDroppedAndTheDeviceSendsItAgain) {
    rig.sim.setSysComm2(CyclingSim::MakeSysComm2("Team A", 0));
    rig.sim.addTraining(simTraining(ThreeLapTrain()));
    CyclingSim::Misbehaviour m;
    m.fault = CyclingSim::Fault::BadCheck;
    m.command = 0x80;
    m.after = 1;  // the first lap block
    rig.sim.misbehave(m);

    EXPECT_EQ(kSaved, save("20111231235950.gpx"));
    EXPECT_EQ(test_files::readFile(GOLDEN_DIR "/three-laps.gpx"), test_files::readFile(saved("20111231235950.gpx")));
    EXPECT_EQ(3u, rig.framesOf(0x81).size());  // training, laps, points: the damaged one not
}

TEST_F(TransferJobTest, AnUnknownNameSendsNoDownloadRequest) {
    rig.sim.addTraining(simTraining(ThreeLapTrain()));
    EXPECT_EQ(kNotSaved, save("20111231235951.gpx"));
    EXPECT_TRUE(rig.framesOf(0x80).empty());
    EXPECT_FALSE(boost::filesystem::exists(saved("20111231235951.gpx")));
}

TEST_F(TransferJobTest, TheFileLandsInTheSystemFolderAlsoWithoutItsClosingSlash) {
    rig.sim.addTraining(simTraining(OnePointTrain()));
    setenv("TMPDIR", rig.folder.path().c_str(), 1);
    EXPECT_EQ(kSaved, save("20110503140709.gpx"));
    EXPECT_TRUE(boost::filesystem::exists(saved("20110503140709.gpx")));
}

TEST_F(TransferJobTest, NoDeviceFails) {
    rig.sim.unplug();
    EXPECT_EQ(kNotSaved, save("20111231235950.gpx"));
}

TEST_F(TransferJobTest, UnpluggingMidDownloadLeavesNoFile) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 2000));
    CyclingSim::Misbehaviour m;
    m.fault = CyclingSim::Fault::Unplug;
    m.command = 0x80;
    m.after = 4;  // after the training, its laps and two point blocks
    rig.sim.misbehave(m);

    EXPECT_EQ(kNotSaved, save("20120601080000.gpx"));
    EXPECT_EQ(4u, rig.framesOf(0x81).size());
    EXPECT_TRUE(boost::filesystem::is_empty(rig.folder.path()));
}

// Unloading the module interrupts a download at its next read: it waits neither for the
// device's silence to use up the read budget (10 s) nor for a device that goes on sending.
TEST_F(TransferJobTest, UnloadEndsADownloadTheDeviceLeftHanging) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 2000));
    CyclingSim::Misbehaviour m;
    m.fault = CyclingSim::Fault::Silent;
    m.command = 0x80;
    m.after = 4;  // the training, its laps and two point blocks; then nothing
    m.times = -1;
    rig.sim.misbehave(m);
    cri = 1;
    auto page = boost::make_shared<PageCallback>(&cri);
    ASSERT_EQ(0, CSaveFileService::Create()->SaveFile("20120601080000.gpx", &cri, page));
    ASSERT_TRUE(waitFor([&] { return rig.framesOf(0x81).size() >= 4; }, 20s));

    testing::internal::CaptureStderr();
    FB::ModuleThreads::instance().joinAll();
    const std::string log = testing::internal::GetCapturedStderr();
    // Ended by the unload itself, not by the read budget running out.
    EXPECT_NE(std::string::npos, log.find("** SendSaveFileCmd :interrupted: \n")) << log;
    EXPECT_TRUE(boost::filesystem::is_empty(rig.folder.path()));
}

TEST_F(TransferJobTest, OnePointFileGoesOutAsThreeExactFrames) {
    const std::string file =
        rig.folder.write("one.gpx",
                         "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><extensions>"
                         "<length>1234</length><timelength>60</timelength><maxspeed>2.5</maxspeed>"
                         "<minaltitude>100</minaltitude><maxaltitude>130</maxaltitude><totalascent>30</totalascent>"
                         "<totaldescent>0</totaldescent><calories>77</calories><avgcadence>85</avgcadence>"
                         "<maxcadence>90</maxcadence><avgheartrate>130</avgheartrate><maxheartrate>150</maxheartrate>"
                         "</extensions><trkseg><trkpt lat=\"45.5\" lon=\"-70.25\"><ele>123</ele>"
                         "<time>2012-05-06T07:08:09Z</time><extensions><speed>2.5</speed><cadence>85</cadence>"
                         "<heartrate>130</heartrate></extensions></trkpt></trkseg></trk></gpx>\n");

    EXPECT_EQ((std::vector<int>{14, 16}), copy(file));
    EXPECT_TRUE(rig.waitForTrainings(1, 10s));
    const std::vector<std::vector<uint8_t>> expected = {
        hexBytes("02 00 39 90 0c 05 06 07 08 09 01 00 58 02 00 00 d2 04 00 00 01 00 00 00 "
                 "00 00 00 00 4d 00 00 00 84 03 00 00 96 82 1e 00 00 00 64 00 82 00 55 00 "
                 "5a 00 00 00 00 00 00 00 00 00 00 00 05"),
        hexBytes("02 00 41 91 0c 05 06 07 08 09 01 00 58 02 00 00 d2 04 00 00 01 00 00 00 "
                 "00 00 aa 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 84 03 00 00 "
                 "82 82 7b 00 7b 00 55 00 55 00 00 00 00 00 00 00 00 00 00 00 78"),
        hexBytes("02 00 39 91 0c 05 06 07 08 09 01 00 58 02 00 00 d2 04 00 00 01 00 00 00 "
                 "00 00 55 00 60 46 b6 02 f0 11 d0 fb 7b 00 00 00 84 03 00 00 82 00 00 00 "
                 "58 02 00 00 55 00 00 00 00 00 00 00 51"),
    };
    std::vector<std::vector<uint8_t>> sent;
    for (const CyclingSim::Frame& f : rig.sim.received())
        if (f.command == 0x90 || f.command == 0x91) sent.push_back(f.bytes);
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(1u, rig.sim.trainings().size());
}

TEST_F(TransferJobTest, FilesWithNothingToSendAreRefusedBeforeTheDeviceIsTouched) {
    GpxTrack noSummary;
    noSummary.withSummary = false;
    noSummary.segments = {{GpxPoint()}};
    GpxTrack noPoints;
    noPoints.segments = {{}};
    const std::vector<std::pair<const char*, std::string>> files = {
        {"not XML", "no track here"},
        {"no summary", gpxText(noSummary)},
        {"no points", gpxText(noPoints)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        EXPECT_EQ((std::vector<int>{14, 18}), copy(rig.folder.write("bad.gpx", f.second)));
    }
    EXPECT_TRUE(rig.sim.received().empty());
}

TEST_F(TransferJobTest, ASilentDeviceEndsTheUploadAfterItsCycles) {
    GpxTrack t;
    t.segments = {{GpxPoint(), GpxPoint()}};
    const std::string file = rig.folder.write("two.gpx", gpxText(t));
    CyclingSim::Misbehaviour m;
    m.fault = CyclingSim::Fault::Silent;
    m.command = 0x92;
    m.times = -1;
    rig.sim.misbehave(m);

    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    const std::vector<int> statuses = copy(file);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<int>{14, 18}), statuses);
    // Every cycle paused and read once before the upload gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, TrackUpload::kCycleLimit * kUploadPause);
    EXPECT_NE(std::string::npos, log.find("===count:" + std::to_string(TrackUpload::kCycleLimit) + "\n")) << log;
    EXPECT_EQ(1u, rig.framesOf(0x90).size());
    EXPECT_TRUE(rig.framesOf(0x91).empty());
}

TEST_F(TransferJobTest, ADownloadedTrainingUploadsBackWhole) {
    const CyclingSim::Training original = roundTripTraining();
    rig.sim.addTraining(original);
    ASSERT_EQ(kSaved, save("20120601080000.gpx"));
    ASSERT_EQ((std::vector<int>{14, 16}), copy(saved("20120601080000.gpx")));
    ASSERT_TRUE(rig.waitForTrainings(2, 10s));

    const std::vector<CyclingSim::Training> held = rig.sim.trainings();
    ASSERT_EQ(2u, held.size());
    const CyclingSim::Training& back = held[1];
    EXPECT_EQ(bytesOf(std::vector<tagDB_TRAIN>{original.train}), bytesOf(std::vector<tagDB_TRAIN>{back.train}));
    EXPECT_EQ(bytesOf(original.laps), bytesOf(back.laps));
    EXPECT_EQ(bytesOf(original.points), bytesOf(back.points));
    // One lap block and three point blocks of at most 63.
    EXPECT_EQ(4u, rig.framesOf(0x91).size());
}

// Devices that go wrong for a whole exchange. Each job ends with 18 on a count of its own,
// not on the device's mercy, lets the device go, and the next member is answered.

TEST_F(TransferJobTest, ADeviceThatSendsOnlyDamagedPacketsEndsTheDownload) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 120));
    rig.sim.setConduct(CyclingSim::Conduct::EndlessDamage);
    std::string log;
    EXPECT_EQ(kNotSaved, logged(&log, [&] { return save("20120601080000.gpx"); }));
    // Each packet was complete, so no packet's own read budget ran out: the training's did,
    // on as many damaged packets as it allows. None was acknowledged.
    EXPECT_EQ(static_cast<std::size_t>(TrainDownload::kWastedPackets), occurrences(log, "** false - checksum:"));
    EXPECT_NE(std::string::npos, log.find("too many packets that bring nothing")) << log;
    EXPECT_TRUE(rig.framesOf(0x81).empty());
    EXPECT_TRUE(boost::filesystem::is_empty(rig.folder.path()));
    EXPECT_EQ("SIM-100", nextDeviceId());
}

TEST_F(TransferJobTest, ADeviceThatRepeatsABlockWithoutEndEndsTheDownload) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 120));
    rig.sim.setConduct(CyclingSim::Conduct::EndlessRepeat);
    EXPECT_EQ(kNotSaved, save("20120601080000.gpx"));
    // The training record and the first block moved the training on; every copy of the
    // block was acknowledged (a device that missed an acknowledgement needs it) until the
    // one that used the budget up.
    EXPECT_EQ(TrainDownload::kWastedPackets + 1u, rig.framesOf(0x81).size());
    EXPECT_TRUE(boost::filesystem::is_empty(rig.folder.path()));
    EXPECT_EQ("SIM-100", nextDeviceId());
}

TEST_F(TransferJobTest, ADeviceThatAsksForPointZeroAfterEveryBlockEndsTheUpload) {
    const std::string file = trackFile(100);
    rig.sim.setConduct(CyclingSim::Conduct::UploadRewind);
    std::string log;
    EXPECT_EQ((std::vector<int>{14, 18}), logged(&log, [&] { return copy(file); }));
    EXPECT_NE(std::string::npos, log.find("===count:" + std::to_string(TrackUpload::kCycleLimit) + "\n")) << log;
    // The laps, then points 0 to 62 over and over: a block takes at least two cycles, so
    // at most 15 copies fit into the cycles without progress.
    const std::vector<CyclingSim::Frame> blocks = rig.framesOf(0x91);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_LE(blocks.size(), 2u + TrackUpload::kCycleLimit / 2);
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(blocks[i].payload.size(), 24u);
        EXPECT_EQ(0x55, blocks[i].payload[22]);
        EXPECT_EQ(0, blocks[i].payload[18] | blocks[i].payload[19] << 8);
        EXPECT_EQ(62, blocks[i].payload[20] | blocks[i].payload[21] << 8);
    }
    EXPECT_EQ("SIM-100", nextDeviceId());
}

// The line hangs up when the device is pulled: the upload ends in the pause it is in,
// without going through its cycles.
TEST_F(TransferJobTest, AnUploadWhoseDeviceIsPulledEndsAtOnce) {
    const std::string file = trackFile(100);
    rig.sim.setConduct(CyclingSim::Conduct::UploadPull);
    std::string log;
    EXPECT_EQ((std::vector<int>{14, 18}), logged(&log, [&] { return copy(file); }));
    EXPECT_NE(std::string::npos, log.find("the line hung up")) << log;
    EXPECT_EQ(std::string::npos, log.find("===count:")) << log;
    EXPECT_EQ(1u, rig.framesOf(0x91).size());
    // Gone, not busy.
    EXPECT_EQ("Fail", nextDeviceId());
}
