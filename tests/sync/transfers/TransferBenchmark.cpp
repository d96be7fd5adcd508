// Long runs, measured by hand (label "benchmark"): the paced 6,000-point download and
// upload with their ratios to the line-rate bound and to the upload's pacing, a
// 20,000-point training that must go both ways whole, and how long each job takes to end
// against a device that goes wrong for the whole exchange, beside the bound that the
// device's pace gives; among them a device that trickles its bytes just short of the
// silence that ends a read, for a download and for a question.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "sync/CopyFileService.h"
#include "sync/SaveFileService.h"
#include "sync/VortanService.h"
#include "sync/protocol/PaceBudget.h"
#include "sync/protocol/TrackUpload.h"
#include "sync/protocol/TrainDownload.h"
#include "tests/sync/transfers/TransferRig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class TransferBenchmark : public testing::Test {
protected:
    std::vector<int> save(const std::string& name) {
        return runJob(cri, 600s,
                      [&](FB::JSObjectPtr page) { return CSaveFileService::Create()->SaveFile(name, &cri, page); });
    }

    std::vector<int> copy(const std::string& path) {
        return runJob(cri, 1800s,
                      [&](FB::JSObjectPtr page) { return CCopyFileService::Create()->CopyFile(path, &cri, page); });
    }

    // Downloads and uploads `points` points in `laps` laps; answers the two durations.
    std::pair<double, double> roundTrip(int laps, int points, const char* name) {
        CyclingSim::Training t = CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, laps, points);
        t.train.lTotalTime = static_cast<uint32_t>(points - 1) * 10;
        rig.sim.addTraining(t);

        const Clock::time_point d0 = Clock::now();
        EXPECT_EQ((std::vector<int>{14, 15, 16}), save(name));
        const double down = seconds(Clock::now() - d0);
        downBytes = rig.sim.bytesSent() + rig.sim.bytesReceived();
        rig.sim.clearReceived();

        const Clock::time_point u0 = Clock::now();
        EXPECT_EQ((std::vector<int>{14, 16}), copy(rig.folder.file(name)));
        const double up = seconds(Clock::now() - u0);
        EXPECT_TRUE(rig.waitForTrainings(2, 10s));
        blocks = rig.framesOf(0x91).size();

        const std::vector<CyclingSim::Training> held = rig.sim.trainings();
        EXPECT_EQ(2u, held.size());
        if (held.size() == 2) {
            EXPECT_EQ(points, held[1].train.wTotalPoint);
            EXPECT_EQ(laps, held[1].train.cLapCnts);
            EXPECT_EQ(bytesOf(t.points), bytesOf(held[1].points));
        }
        return {down, up};
    }

    DeviceRig rig;
    std::atomic<int> cri{0};
    std::size_t downBytes = 0;
    std::size_t blocks = 0;
};

}  // namespace

TEST_F(TransferBenchmark, SixThousandPointsAtLineRate) {
    rig.sim.setPacing(true);
    const auto times = roundTrip(1, 6000, "20120601080000.gpx");
    const double lineBound = static_cast<double>(downBytes) * 10 / CyclingSim::kLineRate;
    const double pacing = 2.0 * static_cast<double>(blocks);
    printf("download: %.2f s for %zu bytes; line-rate bound %.2f s; ratio %.3f\n", times.first, downBytes, lineBound,
           times.first / lineBound);
    printf("upload: %.2f s for %zu blocks; paced bound (2 cycles a block) %.2f s; ratio %.3f\n", times.second, blocks,
           pacing, times.second / pacing);
    RecordProperty("download_ratio", std::to_string(times.first / lineBound));
    RecordProperty("upload_ratio", std::to_string(times.second / pacing));
}

TEST_F(TransferBenchmark, TwentyThousandPointsGoBothWaysWhole) {
    const auto times = roundTrip(4, 20000, "20120601080000.gpx");
    printf("20,000 points: download %.2f s, upload %.2f s in %zu blocks\n", times.first, times.second, blocks);
}

namespace {

// The simulator sends an unacknowledged packet again after this long.
constexpr double kResendSeconds = 0.6;
// One empty read of the line: what completes a packet or a reply.
constexpr double kEmptyRead = 0.1;

class MisbehavingDeviceBenchmark : public TransferBenchmark {
protected:
    // A training of 2 laps and 120 points (one lap block, one point block of the
    // simulator's), downloaded against the conduct; answers the seconds to the last report.
    double download(CyclingSim::Conduct conduct) {
        rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 120));
        rig.sim.setConduct(conduct);
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ((std::vector<int>{14, 15, 18}), save("20120601080000.gpx"));
        return seconds(Clock::now() - t0);
    }

    // Prints how long a job took to end beside its bound, records it, and holds it to it.
    void expectWithin(const char* what, double took, double bound, const std::string& why) {
        printf("%s: 18 after %.3f s; bound %.2f s (%s)\n", what, took, bound, why.c_str());
        RecordProperty("seconds", std::to_string(took));
        EXPECT_LE(took, bound);
    }

    std::string track() {
        GpxTrack t;
        t.segments = {std::vector<GpxPoint>(100, GpxPoint())};
        return rig.folder.write("track.gpx", gpxText(t));
    }
};

}  // namespace

TEST_F(MisbehavingDeviceBenchmark, DamagedPacketsWithoutEnd) {
    const double took = download(CyclingSim::Conduct::EndlessDamage);
    expectWithin("damaged packets without end", took,
                 TrainDownload::kWastedPackets * (kResendSeconds + 2 * kEmptyRead) + 1,
                 std::to_string(TrainDownload::kWastedPackets) +
                     " packets, one per resend of the device, and the list, settings and greetings");
}

TEST_F(MisbehavingDeviceBenchmark, ARepeatedBlockWithoutEnd) {
    const double took = download(CyclingSim::Conduct::EndlessRepeat);
    expectWithin("a repeated block without end", took, (TrainDownload::kWastedPackets + 2) * 2 * kEmptyRead + 1,
                 std::to_string(TrainDownload::kWastedPackets + 2) + " packets, each complete at an empty read");
}

TEST_F(MisbehavingDeviceBenchmark, PointZeroAskedAgainAfterEveryBlock) {
    const std::string file = track();
    rig.sim.setConduct(CyclingSim::Conduct::UploadRewind);
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ((std::vector<int>{14, 18}), copy(file));
    // The training record and the two blocks that move on take two paced cycles each.
    const double pace = std::chrono::duration<double>(CVortanService::kUploadPause).count();
    expectWithin("point 0 asked again after every block", seconds(Clock::now() - t0),
                 (3 * 2 + TrackUpload::kCycleLimit) * pace + 2,
                 std::to_string(TrackUpload::kCycleLimit) + " cycles without progress of the device's second");
}

TEST_F(MisbehavingDeviceBenchmark, PulledDuringAnUpload) {
    const std::string file = track();
    rig.sim.setConduct(CyclingSim::Conduct::UploadPull);
    cri = 1;
    auto page = boost::make_shared<PageCallback>(&cri);
    ASSERT_EQ(0, CCopyFileService::Create()->CopyFile(file, &cri, page));
    ASSERT_TRUE(waitFor([&] { return !rig.sim.plugged(); }, 60s));
    const Clock::time_point pulled = Clock::now();
    ASSERT_TRUE(page->waitForEnd(60s));
    const double took = seconds(Clock::now() - pulled);
    EXPECT_EQ((std::vector<int>{14, 18}), page->statuses());
    expectWithin("pulled during an upload, after the pull", took, 1.0, "the line's hang-up ends the pause");
    EXPECT_TRUE(waitForFree(cri, 5s));
}

namespace {

// A device that sends a byte every `pace`: the download (its packets trickled, the list,
// settings and greeting answered as usual) or a question (every reply trickled).
class TricklingDeviceBenchmark : public MisbehavingDeviceBenchmark,
                                 public testing::WithParamInterface<std::chrono::milliseconds> {
protected:
    // How long a budget of `base` lasts against this pace: the deadline grows by the byte
    // allowance for each byte that comes one pace after the last.
    double lasts(std::chrono::milliseconds base) const {
        const double pace = seconds(GetParam()), perByte = seconds(PaceBudget::kPerByte);
        return seconds(base) * pace / (pace - perByte);
    }
};

}  // namespace

TEST_P(TricklingDeviceBenchmark, Download) {
    rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, 1, 8, 0, 0, 2, 120));
    rig.trickleDownloadPackets(GetParam());
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ((std::vector<int>{14, 15, 18}), save("20120601080000.gpx"));
    const double took = seconds(Clock::now() - t0);
    // A quarter second for each packet that brought records: at most the training record
    // and the lap block come whole in the time. A second for the questions before it.
    const double bound =
        lasts(CVortanService::kDownloadAllowance.base + 2 * CVortanService::kDownloadAllowance.perPacket) + 1;
    expectWithin(("download, a byte every " + std::to_string(GetParam().count()) + " ms").c_str(), took, bound,
                 "the download's 10 s, its bytes' allowance and two packets' quarter seconds, the questions before it");
}

TEST_P(TricklingDeviceBenchmark, Question) {
    for (int i = 0; i < 20; ++i)
        rig.sim.addTraining(CyclingSim::MakeTraining(12, 6, static_cast<uint8_t>(1 + i), 8, 0, 0, 1, 10));
    rig.sim.setTricklePace(GetParam());
    rig.sim.setConduct(CyclingSim::Conduct::Trickle);
    CVortanService s;
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ("", s.LoadFileList());
    const double took = seconds(Clock::now() - t0);
    // The greeting's four bytes come whole; the list's reply is given up on.
    const double greeting = 4 * seconds(GetParam()) + 0.1;
    const double bound = greeting + lasts(CVortanService::kReadWindow * CVortanService::kCommandReads) + 0.5;
    printf("question, a byte every %lld ms: failure after %.3f s; bound %.2f s\n",
           static_cast<long long>(GetParam().count()), took, bound);
    RecordProperty("seconds", std::to_string(took));
    EXPECT_LE(took, bound);
}

INSTANTIATE_TEST_SUITE_P(EveryPace, TricklingDeviceBenchmark, testing::Values(20ms, 90ms),
                         [](const testing::TestParamInfo<std::chrono::milliseconds>& p) {
                             return "At" + std::to_string(p.param.count()) + "ms";
                         });
