// The script members that ask the cycling computer, as a page calls them: the spindra
// module loaded by the browser stand-in, the device simulated behind a pseudo-terminal
// that udev (umockdev's test bed) shows as its serial port.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include "host/browser/Browser.h"
#include "platform/UucpLock.h"
#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/TempFolder.h"

using nphost::Value;
using page_test::str;

namespace {

const char kMime[] = "application/quorin-spindra-sync";

class DevicePage : public page_test::PluginPage {
protected:
    void SetUp() override {
        sim.setDeviceId("SPDR-C500");
        sim.setUuid("5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e");
        sim.setSysComm(CyclingSim::MakeSysComm("V2.07", 48000, 900));
        sim.addTraining(CyclingSim::MakeTraining(11, 5, 3, 14, 7, 9, 1, 3));  // index 0
        sim.addTraining(CyclingSim::MakeTraining(11, 6, 1, 8, 0, 0, 1, 3));   // index 1
        bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), sim.start());
        openPage(SPINDRA_PLUGIN_PATH, kMime);
    }

    Value Call(const char* member, const nphost::Args& args = {}) { return plugin.call(member, args); }

    SerialTestbed bed;
    CyclingSim sim;
};

TEST_F(DevicePage, IdentityAndFreeRoom) {
    struct Case {
        const char* member;
        Value answer;
    } cases[] = {
        {"SPDR_GetDeviceID", str("SPDR-C500")},
        {"SPDR_GetSKUID", str("4501")},
        {"SPDR_GetUUID", str("5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e")},
        {"SPDR_GetFirmwareVersion", str("V2.07")},
        {"SPDR_getDeviceFreePoints", Value(int32_t{48000})},
        {"SPDR_getDeviceFreeLaps", Value(int32_t{900})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, Call(c.member)) << c.member;
    // Each question is one greeting and one command, in this order.
    std::vector<uint8_t> commands;
    for (const CyclingSim::Frame& f : sim.received())
        commands.push_back(f.command);
    EXPECT_EQ((std::vector<uint8_t>{0x75, 0xBF, 0x75, 0xBF, 0x75, 0xA2, 0x75, 0x85, 0x75, 0x85, 0x75, 0x85}), commands);
}

// The device's texts and the names in a folder go into log lines with their control bytes
// escaped: a line feed in them writes no line of its own.
TEST_F(DevicePage, OutsideTextsInTheLogKeepToTheirLine) {
    const std::string forged = "SPDR\n** forged\x1b[2J";
    sim.setDeviceId(forged);
    test_files::TempFolder folder;
    folder.write("a\n** forged.gpx", "");
    testing::internal::CaptureStderr();
    const Value id = Call("SPDR_GetDeviceID");
    const Value list = Call("SPDR_LoadFileList", {1, folder.path()});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(str(forged), id);
    EXPECT_EQ(str("a\n** forged.gpx"), list);
    EXPECT_NE(std::string::npos, log.find("get token :SPDR\\x0a** forged\\x1b[2J\n")) << log;
    EXPECT_NE(std::string::npos, log.find("get token :a\\x0a** forged.gpx\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("\n** forged")) << log;
    EXPECT_EQ(std::string::npos, log.find('\x1b')) << log;
}

TEST_F(DevicePage, ListCheckAndDeleteOnTheDevice) {
    EXPECT_EQ(str("20110503140709.gpx|20110601080000.gpx"), Call("SPDR_LoadFileList", {0, std::string("/x")}));
    EXPECT_EQ(Value(int32_t{0}), Call("SPDR_checkFileExist", {std::string("20110601080000.gpx"), 0, std::string()}));
    EXPECT_EQ(Value(int32_t{0}), Call("SPDR_deleteDrvFile", {std::string("080000.gpx"), 0, std::string("20110601")}));
    std::vector<std::vector<uint8_t>> deletes;
    for (const CyclingSim::Frame& f : sim.received())
        if (f.command == 0x79) deletes.push_back(f.bytes);
    // The training's index on the device (1) with its check byte 7D ^ 01 ^ 00.
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x02, 0x00, 0x05, 0x79, 0x01, 0x00, 0x01, 0x00, 0x7C}}), deletes);
    EXPECT_EQ(str("20110503140709.gpx"), Call("SPDR_LoadFileList", {0, std::string()}));
    EXPECT_EQ(Value(int32_t{26}), Call("SPDR_checkFileExist", {std::string("20110601080000.gpx"), 0, std::string()}));
}

TEST_F(DevicePage, ADeviceThatAnswersWithoutAnIdentity) {
    sim.setReplyPayload(0xBF, {});
    EXPECT_EQ(str("Fail!!"), Call("SPDR_GetDeviceID"));
    EXPECT_EQ(str(""), Call("SPDR_GetSKUID"));
}

TEST_F(DevicePage, NoDevice) {
    sim.unplug();
    struct Case {
        const char* member;
        nphost::Args args;
        Value answer;
    } cases[] = {
        {"SPDR_GetDeviceID", {}, str("Fail")},
        {"SPDR_GetSKUID", {}, str("Fail!!")},
        {"SPDR_GetUUID", {}, str("Fail")},
        {"SPDR_GetFirmwareVersion", {}, str("")},
        {"SPDR_getDeviceFreePoints", {}, Value(int32_t{0})},
        {"SPDR_getDeviceFreeLaps", {}, Value(int32_t{0})},
        {"SPDR_LoadFileList", {0, std::string()}, str("Fail")},
        {"SPDR_checkFileExist", {std::string("20110503140709.gpx"), 0, std::string()}, Value(int32_t{26})},
        {"SPDR_deleteDrvFile", {std::string("20110503140709.gpx"), 0, std::string()}, Value(int32_t{26})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, Call(c.member, c.args)) << c.member;
}

TEST_F(DevicePage, InvalidRepliesFromAnAttachedDevice) {
    CyclingSim::Misbehaviour m;
    m.fault = CyclingSim::Fault::BadCheck;
    m.command = 0x85;
    m.times = -1;
    sim.misbehave(m);
    m.command = 0x78;
    sim.misbehave(m);
    m.fault = CyclingSim::Fault::Silent;
    m.command = 0xBF;
    sim.misbehave(m);
    EXPECT_EQ(str("Fail!!"), Call("SPDR_GetDeviceID")) << "greeted, then no answer: an empty identity";
    EXPECT_EQ(str(""), Call("SPDR_GetFirmwareVersion"));
    EXPECT_EQ(Value(int32_t{0}), Call("SPDR_getDeviceFreePoints"));
    EXPECT_EQ(Value(int32_t{0}), Call("SPDR_getDeviceFreeLaps"));
    EXPECT_EQ(str(""), Call("SPDR_LoadFileList", {0, std::string()}));
    EXPECT_EQ(Value(int32_t{26}), Call("SPDR_checkFileExist", {std::string("20110503140709.gpx"), 0, std::string()}));
}

// A reply that comes after its exchange has given up is never taken for the reply of the
// next one. "held" replies reach the host in the middle of the next exchange, after its
// greeting was written; "late" ones at a time of the device's choosing, before or during
// it. The late exchange itself fails as it always did: the delete is not confirmed (24),
// the identity is empty ("Fail!!"); only when the device holds its reply back is that
// certain, a timed reply may still make it on a slow machine.
TEST_F(DevicePage, AReplyTooLateForItsExchangeNeverAnswersTheNextOne) {
    using namespace std::chrono_literals;
    sim.addTraining(CyclingSim::MakeTraining(11, 7, 1, 8, 0, 0, 1, 3));  // index 2
    const std::string first = "20110503140709.gpx", second = "20110601080000.gpx", third = "20110701080000.gpx";
    struct Case {
        const char* what;
        CyclingSim::Fault fault;
        uint8_t command;
        std::chrono::milliseconds delay;
        const char* member;
        nphost::Args args;
        Value own;  // the late exchange's answer when it is certain, else Undefined
        const char* next;
        nphost::Args nextArgs;
        Value nextAnswer;
        std::size_t replies;  // of both exchanges, the late one included
    };
    // clang-format off
    const Case cases[] = {
        {"delete reply 150 ms late", CyclingSim::Fault::Late, 0x79, 150ms, "SPDR_deleteDrvFile", {third, 0, std::string()},
         nphost::Undefined{}, "SPDR_LoadFileList", {0, std::string()}, str("20110503140709.gpx|20110601080000.gpx"), 8},
        {"delete reply held", CyclingSim::Fault::Held, 0x79, 0ms, "SPDR_deleteDrvFile", {second, 0, std::string()},
         Value(int32_t{24}), "SPDR_LoadFileList", {0, std::string()}, str("20110503140709.gpx"), 8},
        {"identity 400 ms late", CyclingSim::Fault::Late, 0xBF, 400ms, "SPDR_GetDeviceID", {}, nphost::Undefined{},
         "SPDR_GetDeviceID", {}, str("SPDR-C500"), 4},
        {"identity held", CyclingSim::Fault::Held, 0xBF, 0ms, "SPDR_GetDeviceID", {}, str("Fail!!"),
         "SPDR_GetDeviceID", {}, str("SPDR-C500"), 4},
        {"identity held, then another question", CyclingSim::Fault::Held, 0xBF, 0ms, "SPDR_GetDeviceID", {},
         str("Fail!!"), "SPDR_checkFileExist", {first, 0, std::string()}, Value(int32_t{0}), 4},
    };
    // clang-format on
    for (const Case& c : cases) {
        CyclingSim::Misbehaviour m;
        m.fault = c.fault;
        m.command = c.command;
        m.delay = c.delay;
        sim.misbehave(m);
        const std::size_t repliesBefore = sim.repliesSent();
        const Value own = Call(c.member, c.args);
        if (!std::holds_alternative<nphost::Undefined>(c.own)) {
            EXPECT_EQ(c.own, own) << c.what;
        }
        EXPECT_EQ(c.nextAnswer, Call(c.next, c.nextArgs)) << c.what;
        // The late reply went out before the next exchange was answered.
        EXPECT_TRUE(sim.waitForReplies(repliesBefore + c.replies, 5s)) << c.what;
        EXPECT_EQ(repliesBefore + c.replies, sim.repliesSent()) << c.what;
    }
}

using namespace std::chrono_literals;

// A device that keeps the line just short of silent, a byte every 20 to 90 ms, fails the
// question in about the time a silent one does, whatever part of the reply had come. The
// next question is answered: at once when little of the reply given up on is still to come
// (what is left of that frame is passed over), and once the device has sent it all when
// the rest would take the device longer than the greeting may.
TEST_F(DevicePage, ATricklingReplyFailsItsQuestionAndTheNextOneIsAnswered) {
    struct Case {
        const char* what;
        uint8_t command;
        std::chrono::milliseconds pace;
        const char* member;
        nphost::Args args;
        Value answer;
        bool waitForTheRest;
    } cases[] = {
        {"device ID at 20 ms a byte", 0xBF, 20ms, "SPDR_GetDeviceID", {}, str("Fail!!"), false},
        {"UUID at 20 ms a byte", 0xA2, 20ms, "SPDR_GetUUID", {}, str(""), false},
        {"training list at 90 ms a byte", 0x78, 90ms, "SPDR_LoadFileList", {0, std::string()}, str(""), true},
        {"system record at 20 ms a byte", 0x85, 20ms, "SPDR_GetFirmwareVersion", {}, str(""), true},
    };
    for (const Case& c : cases) {
        CyclingSim::Misbehaviour m;
        m.fault = CyclingSim::Fault::Trickle;
        m.command = c.command;
        m.gap = c.pace;
        sim.misbehave(m);
        const std::size_t replies = sim.repliesSent();
        EXPECT_EQ(c.answer, Call(c.member, c.args)) << c.what;
        // The greeting, and the trickled reply once its last byte is out.
        if (c.waitForTheRest) {
            EXPECT_TRUE(sim.waitForReplies(replies + 2, 30s)) << c.what;
        }
        EXPECT_EQ(str("SPDR-C500"), Call("SPDR_GetDeviceID")) << c.what;
    }
}

// A frame of another command never answers a question, however long, and what it or an
// overlong reply leaves on the line never spoils the next question.
TEST_F(DevicePage, AForeignOrOverlongReplyAnswersNothingAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        uint8_t command;
        const char* member;
        nphost::Args args;
        Value answer;
    } cases[] = {
        {"a 9,000-byte frame for the device ID", 0xBF, "SPDR_GetDeviceID", {}, str("Fail!!")},
        {"a 9,000-byte frame for the UUID", 0xA2, "SPDR_GetUUID", {}, str("")},
        {"a 9,000-byte frame for the list", 0x78, "SPDR_LoadFileList", {0, std::string()}, str("")},
    };
    for (const Case& c : cases) {
        CyclingSim::Misbehaviour m;
        m.fault = CyclingSim::Fault::Foreign;
        m.command = c.command;
        m.size = 9000;
        sim.misbehave(m);
        EXPECT_EQ(c.answer, Call(c.member, c.args)) << c.what;
        EXPECT_EQ(str("SPDR-C500"), Call("SPDR_GetDeviceID")) << c.what;
    }
    // A list reply that announces 65,535 bytes, and brings them: refused as a list, and
    // read to its end.
    sim.setReplyPayload(0x78, std::vector<uint8_t>(65535, 0x11));
    EXPECT_EQ(str(""), Call("SPDR_LoadFileList", {0, std::string()}));
    sim.clearReplyPayload(0x78);
    EXPECT_EQ(str("SPDR-C500"), Call("SPDR_GetDeviceID"));
    EXPECT_EQ(str("20110503140709.gpx|20110601080000.gpx"), Call("SPDR_LoadFileList", {0, std::string()}));
}

// A device that has stopped reading: the write of the greeting fails after its bound, the
// member answers its failure, and once the device reads again it answers as ever.
TEST_F(DevicePage, APortThatTakesNoBytesFailsTheQuestion) {
    sim.setConduct(CyclingSim::Conduct::Deaf);
    EXPECT_EQ(str("Fail"), Call("SPDR_GetDeviceID"));
    EXPECT_EQ(str("Fail"), Call("SPDR_LoadFileList", {0, std::string()}));
    EXPECT_TRUE(sim.received().empty());
    sim.setConduct(CyclingSim::Conduct::Cooperative);
    EXPECT_EQ(str("SPDR-C500"), Call("SPDR_GetDeviceID"));
}

// Another program's use of a port that it has locked, as serial programs lock them.
class LockedPortPage : public DevicePage {
protected:
    void TearDown() override {
        if (m_other >= 0) ::close(m_other);
        if (!m_lockFile.empty()) ::unlink(m_lockFile.c_str());
        DevicePage::TearDown();
    }

    // Opens the port as another program does: its own speed, and a greeting of its own
    // whose answer it has not read yet.
    int openAsAnotherProgram() {
        m_other = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        tcgetattr(m_other, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        tcsetattr(m_other, TCSANOW, &t);
        const uint8_t greeting[] = {0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76};
        EXPECT_EQ(7, ::write(m_other, greeting, sizeof greeting));
        EXPECT_TRUE(sim.waitForReplies(1, 5s));
        return m_other;
    }

    // The other program's input is still there, and its speed.
    void expectTheOtherProgramsPortUntouched() {
        pollfd p{m_other, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, 5000));
        uint8_t reply[16];
        EXPECT_EQ(4, ::read(m_other, reply, sizeof reply));
        EXPECT_EQ(0x75, reply[0]);
        termios t{};
        tcgetattr(m_other, &t);
        EXPECT_EQ(B9600, cfgetospeed(&t));
        EXPECT_EQ(1u, sim.received().size()) << "only the other program's greeting reached the device";
    }

    std::string lockFile() { return m_lockFile = UucpLock().pathFor(sim.slavePath()); }
    void writeLock(pid_t pid) {
        std::ofstream(lockFile()) << std::string(10 - std::to_string(pid).size(), ' ') << pid << "\n";
    }

    int m_other = -1;
    std::string m_lockFile;
};

TEST_F(LockedPortPage, APortUnderAnotherProgramsFlockIsLeftAlone) {
    ASSERT_EQ(0, flock(openAsAnotherProgram(), LOCK_EX | LOCK_NB));
    EXPECT_EQ(str("Fail"), Call("SPDR_GetDeviceID"));
    expectTheOtherProgramsPortUntouched();
    ::close(m_other);
    m_other = -1;
    EXPECT_EQ(str("SPDR-C500"), Call("SPDR_GetDeviceID"));
}

TEST_F(LockedPortPage, APortUnderALiveProgramsLockFileIsLeftAlone) {
    openAsAnotherProgram();
    writeLock(getppid());
    EXPECT_EQ(str("Fail"), Call("SPDR_GetDeviceID"));
    expectTheOtherProgramsPortUntouched();
}

TEST_F(LockedPortPage, AStaleLockFileGivesWayAndThePortIsLockedWhileInUse) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    writeLock(gone);
    // The greeting's answer comes late, so the port is seen in use.
    CyclingSim::Misbehaviour late;
    late.fault = CyclingSim::Fault::Late;
    late.command = 0x75;
    late.delay = 300ms;
    sim.misbehave(late);
    pid_t owner = 0;
    std::thread watch([&] {
        if (sim.waitForFrames(1, 10s)) owner = UucpLock::ReadOwner(m_lockFile);
    });
    EXPECT_EQ(str("SPDR-C500"), Call("SPDR_GetDeviceID"));
    watch.join();
    EXPECT_EQ(getpid(), owner);
    EXPECT_NE(0, ::access(m_lockFile.c_str(), F_OK)) << "the lock file goes with the use";
}

}  // namespace
