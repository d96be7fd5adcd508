// The save and upload jobs as a page meets them: the spindra module loaded by the browser
// stand-in, the page's callbacks run on the browser's main thread, the device simulated.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

#include "TrainFixture.h"
#include "nphost/Browser.h"
#include "transferRig.h"

using namespace std::chrono_literals;
using nphost::Args;
using nphost::Object;
using nphost::Undefined;
using nphost::Value;

namespace {

const char kMime[] = "application/quorin-spindra-sync";

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TransferPage : public testing::Test {
protected:
    void SetUp() override
    {
        module = browser.load(SPINDRA_PLUGIN_PATH);
        instance = module->embed(kMime);
        plugin = instance->scriptable();
    }
    void TearDown() override { EXPECT_EQ(0u, browser.offThreadCalls()); }

    // A page callback that records each status and, on the last one, what a busy-guarded
    // member answers from inside the handler.
    Object callback()
    {
        return browser.function([this](const Args& args) -> Value {
            const int status = std::get<int32_t>(args.at(0));
            statuses.push_back(status);
            if (status == 16 || status == 18)
                idInHandler = std::get<std::string>(plugin.call("SPDR_GetDeviceID"));
            return Undefined{};
        });
    }

    bool ended()
    {
        return !statuses.empty() && (statuses.back() == 16 || statuses.back() == 18);
    }

    // Once the job has ended the device is free again for the page.
    bool deviceAnswers()
    {
        return browser.pumpUntil(
            [&] { return std::get<std::string>(plugin.call("SPDR_GetDeviceID")) == "SIM-100"; }, 10s);
    }

    DeviceRig rig;
    nphost::Browser browser;
    std::unique_ptr<nphost::Module> module;
    std::unique_ptr<nphost::Instance> instance;
    Object plugin;
    std::vector<int> statuses;
    std::string idInHandler = "(not called)";
};

}  // namespace

TEST_F(TransferPage, SavesATrainingAsItsGoldenFile)
{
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
    EXPECT_EQ(slurp(GOLDEN_DIR "/three-laps.gpx"), slurp(rig.folder.file("20111231235950.gpx")));
    // The page finds the file where the system path says.
    EXPECT_EQ(Value(rig.folder.path() + "/"), plugin.call("SPDR_GetSystemPath"));
}

TEST_F(TransferPage, AnUnpluggedDeviceEndsTheSaveWithoutAFile)
{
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
            return plugin.call("SPDR_checkFileExist", {std::string("none.gpx"), 1, rig.folder.path()}) ==
                   Value(26);
        },
        10s));
    statuses.clear();
    EXPECT_EQ(Value(0), plugin.call("SPDR_saveFile", {std::string("20120601080000.gpx"), callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 15, 18}), statuses);
}

TEST_F(TransferPage, UploadsAFileAndFreesTheDeviceAfterTheLastReport)
{
    GpxTrack t;
    GpxPoint a;
    a.time = "2012-05-06T07:08:09Z";
    GpxPoint b = a;
    b.time = "2012-05-06T07:08:10Z";
    t.segments = {{a, b}};
    const std::string file = writeFile(rig.folder.file("two.gpx"), gpxText(t));

    EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 16}), statuses);
    EXPECT_EQ("", idInHandler);
    EXPECT_TRUE(deviceAnswers());
    ASSERT_TRUE(rig.waitForTrainings(1, 10s));
    EXPECT_EQ(2, rig.sim.trainings()[0].train.wTotalPoint);
}

TEST_F(TransferPage, AFileWithNothingToSendIsRefused)
{
    const std::string file = writeFile(rig.folder.file("bad.gpx"), "not a track");
    EXPECT_EQ(Value(0), plugin.call("SPDR_copyFile", {file, callback()}));
    ASSERT_TRUE(browser.pumpUntil([&] { return ended(); }, 30s));
    EXPECT_EQ((std::vector<int>{14, 18}), statuses);
    EXPECT_TRUE(deviceAnswers());
    EXPECT_TRUE(rig.framesOf(0x90).empty());
}
