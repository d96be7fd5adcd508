#include <gtest/gtest.h>

#include "platform/SerialPortDiscovery.h"
#include "sim/CyclingSim.h"
#include "sim/PseudoTerminals.h"
#include "sim/testbed/SerialTestbed.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(SerialPortDiscovery, PortsInNodeOrderWithTheirNearestUsbIdentity) {
    SerialTestbed bed;
    // A port below the device's bridge, reached through the bridge's interface, as a
    // CDC-ACM port sits in sysfs; one below another USB device; one on no USB at all.
    std::string bridge = bed.addUsbDevice("1-1", 0x0483, 0x5740);
    std::string iface = bed.addUsbInterface("1-1:1.0", bridge);
    bed.addTty("ttyACM1", iface, "/dev/ttyACM1");
    std::string other = bed.addUsbDevice("1-2", 0x1a86, 0x7523);
    bed.addTty("ttyUSB0", other, "/dev/ttyUSB0");
    bed.addTty("ttyS0", "", "/dev/ttyS0");

    std::vector<SerialPortInfo> ports = SerialPortDiscovery::List();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].path, "/dev/ttyACM1");
    EXPECT_EQ(ports[0].vendorId, 0x0483);
    EXPECT_EQ(ports[0].productId, 0x5740);
    EXPECT_EQ(ports[1].path, "/dev/ttyS0");
    EXPECT_EQ(ports[1].vendorId, 0);
    EXPECT_EQ(ports[1].productId, 0);
    EXPECT_EQ(ports[2].path, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].vendorId, 0x1a86);
    EXPECT_EQ(ports[2].productId, 0x7523);
}

TEST(SerialPortDiscovery, RemovedPortsAreGone) {
    SerialTestbed bed;
    std::string bridge = bed.addUsbDevice("1-1", 0x0483, 0x5740);
    std::string tty = bed.addTty("ttyACM0", bridge, "/dev/ttyACM0");
    ASSERT_EQ(SerialPortDiscovery::List().size(), 1u);
    bed.remove(tty);
    EXPECT_TRUE(SerialPortDiscovery::List().empty());
}

// Tests run side by side, each with its own simulated device on a pseudo-terminal. With
// the test bed in the process, a pulled device's line number must still stay taken while
// its simulator lives: a search that still knows the old node would otherwise reach the
// line of a test starting beside it.
TEST(SerialPortDiscovery, APulledDeviceKeepsItsLineNumberFromTheNextLine) {
    SerialTestbed bed;
    CyclingSim sim;
    const std::string port = sim.start();
    const std::string tty = bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), port);
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ::close(fd);
    bed.remove(tty);
    sim.unplug();

    EXPECT_LT(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0) << "a pulled line does not open";
    const std::vector<std::string> next = NextPseudoTerminals(8);
    ASSERT_EQ(8u, next.size());
    for (const std::string& name : next)
        EXPECT_NE(port, name);
}

TEST(SerialPortDiscovery, HexIdentifiers) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0483", 0x0483}, {"5740", 0x5740}, {"ffff", 0xFFFF}, {"FFFF", 0xFFFF}, {"0483\n", 0x0483},
        {"", 0},          {"xyz", 0},       {"12g4", 0},      {"-1", 0},        {"fffffffff", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialPortDiscovery::ParseHexId(c.text), c.value) << c.text;
    EXPECT_EQ(SerialPortDiscovery::ParseHexId(nullptr), 0);
}

}  // namespace
