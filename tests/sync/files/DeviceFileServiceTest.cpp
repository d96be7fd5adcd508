// The device half of the file service, against the simulated cycling computer on a
// pseudo-terminal that udev (umockdev's test bed) shows as the device's serial port.
#include "sync/FileService.h"

#include "common/QuorinStatus.h"
#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each test gets a fresh simulator holding two trainings and a set ID, UUID and status record. Its
// pseudo-terminal is registered as ttyACM0 under USB device 1-1 (0x0483/0x5740), and the service
// is default-constructed, given no port. Members are built in declaration order and destroyed in
// reverse, so the service goes before the simulator, and the simulator before the test bed.
class DeviceFileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.setDeviceId("SPDR-C500");
        sim.setUuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        sim.setSysComm(CyclingSim::MakeSysComm("V3.10", 41000, 750));
        // The device lists this training as 20110503140709.gpx, so the first six arguments read
        // 11→2011, 5, 3, 14, 7, 9; the second training likewise gives 20110601080000.gpx.
        sim.addTraining(CyclingSim::MakeTraining(11, 5, 3, 14, 7, 9, 1, 3));
        sim.addTraining(CyclingSim::MakeTraining(11, 6, 1, 8, 0, 0, 2, 5));
        // The tty can only be added once start() has returned the pseudo-terminal's path.
        const std::string port = sim.start();
        bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), port);
    }

    // Counts the received frames whose command byte is 0x79, the frame a successful
    // DeviceDeleteFile sends exactly once.
    size_t DeleteFramesSent() const {
        const std::vector<CyclingSim::Frame> frames = sim.received();
        return std::count_if(frames.begin(), frames.end(),
                             [](const CyclingSim::Frame& f) { return f.command == 0x79; });
    }

    SerialTestbed bed;
    CyclingSim sim;
    CFileService service;
};

// The list joins the trainings' names with '|', and the free points and laps are the second and
// third MakeSysComm arguments.
TEST_F(DeviceFileServiceTest, ForwardsTheDeviceQuestions) {
    EXPECT_EQ("20110503140709.gpx|20110601080000.gpx", service.DeviceLoadFileList());
    EXPECT_EQ("SPDR-C500", service.GetDeviceId());
    EXPECT_EQ("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", service.GetUUId());
    EXPECT_EQ("V3.10", service.GetFirmwareVersion());
    EXPECT_EQ(41000, service.GetDeviceFreePoints());
    EXPECT_EQ(750, service.GetDeviceFreeLaps());
}

// A name passes only when it equals a whole list entry: a tail of one, one without ".gpx", a
// second later, the joined list itself and the empty string all fail.
TEST_F(DeviceFileServiceTest, ATrainingExistsOnlyUnderItsWholeName) {
    struct Case {
        const char* name;
        long code;
    } cases[] = {
        {"20110601080000.gpx", E_QUORIN_PLUGIN_STATUS_SUCCESS},
        {"20110503140709.gpx", E_QUORIN_PLUGIN_STATUS_SUCCESS},
        {"110503140709.gpx", E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL},  // the tail of a listed name
        {"20110503140709", E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL},
        {"20110503140710.gpx", E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL},
        {"20110503140709.gpx|20110601080000.gpx", E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL},
        {"", E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL},
    };
    // The name is printed in quotes so the empty case shows in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(c.code, service.DeviceCheckFileExist(c.name)) << "'" << c.name << "'";
}

// An unlisted name is refused with the not-exist code before any delete frame goes out; a listed
// one is removed from both the list and the existence check.
TEST_F(DeviceFileServiceTest, DeletesOnlyAListedTraining) {
    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, service.DeviceDeleteFile("110503140709.gpx"));
    EXPECT_EQ(0u, DeleteFramesSent());

    EXPECT_EQ(E_QUORIN_PLUGIN_STATUS_SUCCESS, service.DeviceDeleteFile("20110503140709.gpx"));
    EXPECT_EQ(1u, DeleteFramesSent());
    EXPECT_EQ("20110601080000.gpx", service.DeviceLoadFileList());
    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, service.DeviceCheckFileExist("20110503140709.gpx"));
}

// The delete failure code, rather than the not-exist code, shows that the name was found on the
// list and only the unanswered delete frame failed.
TEST_F(DeviceFileServiceTest, DeleteThatTheDeviceDoesNotConfirmFails) {
    CyclingSim::Misbehaviour m;
    m.fault = CyclingSim::Fault::Silent;
    m.command = 0x79;
    m.times = -1;
    sim.misbehave(m);
    EXPECT_EQ(E_QUORIN_PLUGIN_DELETE_STATUS_FAIL, service.DeviceDeleteFile("20110601080000.gpx"));
}

// Once unplugged, the list comes back as the text "Fail", and every count is 0.
TEST_F(DeviceFileServiceTest, AnAbsentDeviceHasNoTrainings) {
    sim.unplug();
    EXPECT_EQ("Fail", service.DeviceLoadFileList());
    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, service.DeviceCheckFileExist("20110601080000.gpx"));
    // "Fail" must not be mistaken for a one-entry list naming a training called "Fail".
    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, service.DeviceCheckFileExist("Fail"));
    EXPECT_EQ(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, service.DeviceDeleteFile("20110601080000.gpx"));
    EXPECT_EQ(0, service.GetDeviceFreeLaps());
    EXPECT_EQ(0, service.GetDeviceFreePoints());
}

}  // namespace
