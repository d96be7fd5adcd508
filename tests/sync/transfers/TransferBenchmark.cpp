// Long runs, measured by hand (label "benchmark"): the paced 6,000-point download and
// upload with their ratios to the line-rate bound and to the upload's pacing, and a
// 20,000-point training that must go both ways whole.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "sync/CopyFileService.h"
#include "sync/SaveFileService.h"
#include "sync/VortanService.h"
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
