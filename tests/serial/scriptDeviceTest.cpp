// The script members that reach the cycling computer, called by name on the plug-in's
// scriptable object as the page calls them, against the simulated device.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>

#include "CyclingSim.h"
#include "serialTestbed.h"
#include "spindraAPI.h"
#include "variant_list.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a simulated cycling computer with two trainings on a pseudo-terminal, registered
// in the serial testbed under USB identity 0483:5740. The scriptable object is built with a null
// plug-in pointer and a null host, and its members are reached by name through Invoke, as a page
// reaches them.
class ScriptDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.setDeviceId("SPDR-C300");
        sim.setUuid("5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e");
        sim.setSysComm(CyclingSim::MakeSysComm("V2.07", 48000, 900));
        // The listing renders this as 20110503140709.gpx: 11, 5, 3, 14, 7 and 9 become 2011, 05,
        // 03 and 14:07:09.
        sim.addTraining(CyclingSim::MakeTraining(11, 5, 3, 14, 7, 9, 1, 3));  // index 0
        sim.addTraining(CyclingSim::MakeTraining(11, 6, 1, 8, 0, 0, 1, 3));   // index 1
        bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), sim.start());
        api = boost::make_shared<spindraAPI>(boost::shared_ptr<spindra>(), FB::BrowserHostPtr());
    }

    // call passes the arguments through unchanged; text and number convert the variant it returns.
    FB::variant call(const std::string& name, const FB::VariantList& args = FB::VariantList())
    {
        return api->Invoke(name, args);
    }
    std::string text(const std::string& name, const FB::VariantList& args = FB::VariantList())
    {
        return call(name, args).convert_cast<std::string>();
    }
    long number(const std::string& name, const FB::VariantList& args = FB::VariantList())
    {
        return call(name, args).convert_cast<long>();
    }

    SerialTestbed bed;
    CyclingSim sim;
    boost::shared_ptr<spindraAPI> api;
};

TEST_F(ScriptDeviceTest, IdentityAndFreeRoom)
{
    EXPECT_EQ(text("SPDR_GetDeviceID"), "SPDR-C300");
    EXPECT_EQ(text("SPDR_GetSKUID"), "4301");
    EXPECT_EQ(text("SPDR_GetUUID"), "5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e");
    EXPECT_EQ(text("SPDR_GetFirmwareVersion"), "V2.07");
    EXPECT_EQ(number("SPDR_getDeviceFreePoints"), 48000);
    EXPECT_EQ(number("SPDR_getDeviceFreeLaps"), 900);
    // A method without parameters ignores what the page passes.
    EXPECT_EQ(text("SPDR_GetDeviceID", FB::variant_list_of(1)("x")), "SPDR-C300");
}

TEST_F(ScriptDeviceTest, IdentityOfAnEmptyOrUnknownModel)
{
    // With an empty 0xBF payload the ID reads "Fail!!" and the SKU is empty. A trailing space in
    // the model makes the SKU lookup fail, so the model text must match exactly.
    sim.setReplyPayload(0xBF, {});
    EXPECT_EQ(text("SPDR_GetDeviceID"), "Fail!!");
    EXPECT_EQ(text("SPDR_GetSKUID"), "");
    sim.setDeviceId("SPDR-C300 ");
    sim.clearReplyPayload(0xBF);
    EXPECT_EQ(text("SPDR_GetSKUID"), "Fail!!");
}

TEST_F(ScriptDeviceTest, TrainingsOfTheDevice)
{
    // Neither the leading number nor the path changes the answer. The names are joined by '|' in
    // device index order.
    EXPECT_EQ(text("SPDR_LoadFileList", FB::variant_list_of(0)("/not/used")),
              "20110503140709.gpx|20110601080000.gpx");
    struct Case {
        const char* what;
        const char* method;
        std::string name;
        std::string folder;
        long answer;
    } cases[] = {
        {"listed", "SPDR_checkFileExist", "20110601080000.gpx", "", 0},
        {"listed, folder joined without a separator", "SPDR_checkFileExist", "01080000.gpx", "201106", 0},
        {"not listed", "SPDR_checkFileExist", "20110601080001.gpx", "", 26},
        {"empty path", "SPDR_checkFileExist", "", "", 24},
        {"delete, not listed", "SPDR_deleteDrvFile", "20110601080001.gpx", "", 26},
        {"delete, empty path", "SPDR_deleteDrvFile", "", "", 24},
        {"delete", "SPDR_deleteDrvFile", "20110601080000.gpx", "", 0},
        {"gone after the delete", "SPDR_checkFileExist", "20110601080000.gpx", "", 26},
    };
    // The arguments are name, zero and folder. The folder is joined to the name without a
    // separator, so "201106" and "01080000.gpx" find a listed name. The answer is 0 when found, 26
    // when not listed and 24 for an empty path. The rows run in order, so the last one sees the
    // delete.
    for (const Case& c : cases)
        EXPECT_EQ(number(c.method, FB::variant_list_of(c.name)(0)(c.folder)), c.answer) << c.what;
    std::vector<CyclingSim::Frame> frames = sim.received();
    std::vector<std::vector<uint8_t>> deletes;
    for (const CyclingSim::Frame& f : frames)
        if (f.command == 0x79)
            deletes.push_back(f.bytes);
    // Only the accepted delete reached the device. Its frame carries index 1 in the third and
    // fourth payload bytes, and its check 0x7C is the XOR 00^05^79^01^00^01^00.
    EXPECT_EQ(deletes, (std::vector<std::vector<uint8_t>>{{0x02, 0x00, 0x05, 0x79, 0x01, 0x00, 0x01, 0x00, 0x7C}}));
    EXPECT_EQ(text("SPDR_LoadFileList", FB::variant_list_of(0)("")), "20110503140709.gpx");
}

TEST_F(ScriptDeviceTest, NoDevice)
{
    // With the line hung up, each member falls back to its own failure answer. The text answers
    // differ from member to member, and both file calls answer 26, as for an unlisted name.
    sim.unplug();
    EXPECT_EQ(text("SPDR_GetDeviceID"), "Fail");
    EXPECT_EQ(text("SPDR_GetSKUID"), "Fail!!");
    EXPECT_EQ(text("SPDR_GetUUID"), "Fail");
    EXPECT_EQ(text("SPDR_GetFirmwareVersion"), "");
    EXPECT_EQ(number("SPDR_getDeviceFreePoints"), 0);
    EXPECT_EQ(number("SPDR_getDeviceFreeLaps"), 0);
    EXPECT_EQ(text("SPDR_LoadFileList", FB::variant_list_of(0)("")), "Fail");
    EXPECT_EQ(number("SPDR_checkFileExist", FB::variant_list_of("20110503140709.gpx")(0)("")), 26);
    EXPECT_EQ(number("SPDR_deleteDrvFile", FB::variant_list_of("20110503140709.gpx")(0)("")), 26);
}

TEST_F(ScriptDeviceTest, BusyDeviceIsNotTouched)
{
    // While Cri is nonzero, every member answers empty, 0 or 1. It is set back to 0 before the
    // test ends.
    Cri = 1;  // held by a job
    EXPECT_EQ(text("SPDR_GetDeviceID"), "");
    EXPECT_EQ(text("SPDR_GetSKUID"), "");
    EXPECT_EQ(text("SPDR_GetUUID"), "");
    EXPECT_EQ(text("SPDR_GetFirmwareVersion"), "");
    EXPECT_EQ(text("SPDR_LoadFileList", FB::variant_list_of(0)("")), "");
    EXPECT_EQ(number("SPDR_getDeviceFreePoints"), 0);
    EXPECT_EQ(number("SPDR_getDeviceFreeLaps"), 0);
    EXPECT_EQ(number("SPDR_checkFileExist", FB::variant_list_of("20110503140709.gpx")(0)("")), 1);
    EXPECT_EQ(number("SPDR_deleteDrvFile", FB::variant_list_of("20110503140709.gpx")(0)("")), 1);
    Cri = 0;
    // No frame reached the simulator while the device was busy, and the call after shows the
    // device still answers.
    EXPECT_TRUE(sim.received().empty());
    EXPECT_EQ(text("SPDR_GetDeviceID"), "SPDR-C300");
}

}  // namespace
