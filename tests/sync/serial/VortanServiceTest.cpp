/*
 * Checks the serial service against a simulated cycling device that a testbed exposes as
 * USB-backed tty nodes. Each case configures the simulator with identity, records, trainings,
 * reply payloads or faults. It then builds a fresh CVortanService, calls operations and compares
 * both the answers and the frames the simulator received. The fixture's simulator outlives the
 * loop iterations inside a test, so every case clears its misbehaviour, payload override or
 * received log before the next one. A Timing can cut one exchange to a single read, so failing
 * cases end quickly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "sync/VortanService.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Frames written out by hand from the protocol's tables.
const Bytes kHandshake = {0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76};
const Bytes kDeviceId = {0x02, 0x00, 0x01, 0xBF, 0xBE};
const Bytes kUuid = {0x02, 0x00, 0x01, 0xA2, 0xA3};
const Bytes kSysComm = {0x02, 0x00, 0x01, 0x85, 0x84};
const Bytes kSysComm2 = {0x02, 0x00, 0x01, 0x86, 0x87};
const Bytes kList = {0x02, 0x00, 0x01, 0x78, 0x79};

// Builds a simulator training from its start time; the two trailing arguments are the same for
// every training here.
CyclingSim::Training Training(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    return CyclingSim::MakeTraining(year, month, day, hour, minute, second, 1, 3);
}

// One list entry as the device sends it.
Bytes Entry(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint16_t index) {
    // Fills 24 bytes, all zero except the time in bytes 0 to 5 and the index, low byte first, in
    // bytes 18 and 19; index 0x0102 gives e[18] = 0x02 and e[19] = 0x01.
    Bytes e(24, 0);
    e[0] = year, e[1] = month, e[2] = day, e[3] = hour, e[4] = minute, e[5] = second;
    e[18] = static_cast<uint8_t>(index), e[19] = static_cast<uint8_t>(index >> 8);
    return e;
}

// One read of the line's window for the exchange that a case makes fail (0x75: the
// greeting, 0x79: the delete), where the case checks the failure and not how long a reply
// is awaited; the other exchanges keep their budgets.
CVortanService::Timing OneReadFor(int failing) {
    CVortanService::Timing t;
    (failing == 0x75 ? t.handshakeReads : failing == 0x79 ? t.deleteReads : t.commandReads) = 1;
    return t;
}

class VortanServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.setDeviceId("SIM-100");
        sim.setUuid("5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e");
        sim.setSysComm(CyclingSim::MakeSysComm("V2.07", 48000, 900));
        sim.setSysComm2(CyclingSim::MakeSysComm2("Rider", 2));
        port = sim.start();
        // The bridge name returned here is what addTty takes to tie ttyACM0 to this USB device,
        // which is how discovery finds the port.
        bridge = bed.addUsbDevice("1-1", 0x0483, 0x5740);
        bed.addTty("ttyACM0", bridge, port);
    }

    // Keeps only the bytes of each received frame, so the log compares directly with the Bytes
    // constants.
    std::vector<Bytes> frames() const {
        std::vector<Bytes> out;
        for (const CyclingSim::Frame& f : sim.received())
            out.push_back(f.bytes);
        return out;
    }

    SerialTestbed bed;
    CyclingSim sim;
    std::string port;
    std::string bridge;
};

// Every operation must open with the greeting; a delete also sends the list and a second greeting
// before its own frame. Four trainings make index 3 exist.
TEST_F(VortanServiceTest, EveryCommandGoesOutByteExact) {
    for (int i = 0; i < 4; ++i)
        sim.addTraining(Training(11, 5, 3, 14, 7, static_cast<uint8_t>(i)));  // indices 0 to 3
    // Declared outside the cases so that the reference-capturing lambdas write into objects that
    // outlive them.
    tagDB_SYSCOMM sys;
    tagDB_SYSCOMM2 sys2;
    tagDB_TRAIN_Header header;
    struct Case {
        const char* what;
        std::function<void(CVortanService&)> run;
        std::vector<Bytes> frames;
    } cases[] = {
        {"GetDeviceID", [](CVortanService& s) { s.GetDeviceID(); }, {kHandshake, kDeviceId}},
        {"GetUUID", [](CVortanService& s) { s.GetUUID(); }, {kHandshake, kUuid}},
        {"GetSysCommObj", [&](CVortanService& s) { s.GetSysCommObj(&sys); }, {kHandshake, kSysComm}},
        {"GetFirmwareVersion", [](CVortanService& s) { s.GetFirmwareVersion(); }, {kHandshake, kSysComm}},
        {"GetDeviceFreeLaps", [](CVortanService& s) { s.GetDeviceFreeLaps(); }, {kHandshake, kSysComm}},
        {"GetDeviceFreePoints", [](CVortanService& s) { s.GetDeviceFreePoints(); }, {kHandshake, kSysComm}},
        {"GetSysComm2Obj", [&](CVortanService& s) { s.GetSysComm2Obj(&sys2); }, {kHandshake, kSysComm2}},
        {"LoadFileList", [](CVortanService& s) { s.LoadFileList(); }, {kHandshake, kList}},
        {"OnGetTrainHeader",
         [&](CVortanService& s) { s.OnGetTrainHeader("20110503140703.gpx", &header); },
         {kHandshake, kList}},
        {"DeleteDriveFile of index 3",
         [](CVortanService& s) { EXPECT_EQ(s.DeleteDriveFile("20110503140703.gpx"), 0); },
         {kHandshake, kList, kHandshake, {0x02, 0x00, 0x05, 0x79, 0x01, 0x00, 0x03, 0x00, 0x7E}}},
    };
    // Clearing the log and building a new service per case keeps each expected frame list
    // independent of the previous case.
    for (const Case& c : cases) {
        sim.clearReceived();
        CVortanService service;
        c.run(service);
        EXPECT_EQ(frames(), c.frames) << c.what;
        EXPECT_EQ(service.GetConnPort(), -1) << c.what << ": the port is closed after the operation";
    }
}

// Each expected value is the one SetUp handed to the simulator.
TEST_F(VortanServiceTest, DeviceInformation) {
    CVortanService s;
    EXPECT_EQ(s.GetDeviceID(), "SIM-100");
    EXPECT_EQ(s.GetUUID(), "5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e");
    EXPECT_EQ(s.GetFirmwareVersion(), "V2.07");
    EXPECT_EQ(s.GetDeviceFreePoints(), 48000);
    EXPECT_EQ(s.GetDeviceFreeLaps(), 900);
    tagDB_SYSCOMM2 settings;
    EXPECT_EQ(s.GetSysComm2Obj(&settings), 0);
    EXPECT_EQ(settings.szProfile(), "Rider");
    EXPECT_EQ(settings.cSportType(), 2);
}

// The device ID is cut to 20 characters and the UUID to 49, and shorter text ends at the first NUL
// or at the payload's end.
TEST_F(VortanServiceTest, TextsAreBoundedByTheirFieldsAndWhatArrived) {
    struct Case {
        uint8_t command;
        Bytes payload;
        std::string expected;
    } cases[] = {
        {0xBF, Bytes(20, 'A'), std::string(20, 'A')},  // 20 bytes without a NUL: 20 characters
        {0xBF, Bytes(25, 'B'), std::string(20, 'B')},
        {0xBF, {'X', '1'}, "X1"},  // a short payload without a NUL: the check byte stays out
        {0xBF, {}, ""},
        {0xA2, Bytes(60, 'u'), std::string(49, 'u')},
        {0xA2, {'i', 'd', 0, 'z'}, "id"},
        {0xA2, {'i', 'd'}, "id"},
    };
    for (const Case& c : cases) {
        // Overrides only this command's reply; clearing it afterwards restores the default
        // identity for the next case.
        sim.setReplyPayload(c.command, c.payload);
        CVortanService s;
        EXPECT_EQ(c.command == 0xBF ? s.GetDeviceID() : s.GetUUID(), c.expected) << int(c.command);
        sim.clearReplyPayload(c.command);
    }
}

TEST_F(VortanServiceTest, SystemRecordReplies) {
    // A valid reply with a payload shorter than the record: what came is copied, the rest is
    // zero, never what the record held before.
    const tagDB_SYSCOMM full = CyclingSim::MakeSysComm("V9", 0x1234, 0x0056);
    // The first 78 bytes of the record; the expectations show that the free points lie inside them
    // and the free laps beyond.
    Bytes shortRecord(full.raw, full.raw + 78);
    sim.setReplyPayload(0x85, shortRecord);
    {
        CVortanService s;
        tagDB_SYSCOMM rec;
        // 0xEE everywhere, so any byte the call left alone would fail the zero check from byte 78
        // on.
        std::memset(rec.raw, 0xEE, sizeof rec.raw);
        EXPECT_EQ(s.GetSysCommObj(&rec), 0);
        EXPECT_EQ(rec.szFirmwareVersion(), "V9");
        EXPECT_EQ(rec.wFreePoints(), 0x1234);
        EXPECT_EQ(rec.wFreeLaps(), 0);
        for (std::size_t i = 78; i < tagDB_SYSCOMM::kSize; ++i)
            EXPECT_EQ(rec.raw[i], 0) << i;
    }
    sim.clearReplyPayload(0x85);

    struct Case {
        const char* what;
        CyclingSim::Fault fault;
    } cases[] = {
        {"bad check byte", CyclingSim::Fault::BadCheck},
        {"short reply", CyclingSim::Fault::Short},
        {"no reply", CyclingSim::Fault::Silent},
        {"another command", CyclingSim::Fault::WrongCommand},
    };
    for (const Case& c : cases) {
        CyclingSim::Misbehaviour m;
        m.fault = c.fault;
        m.command = 0x85;
        m.times = 4;
        sim.misbehave(m);
        // Only the 0x85 exchange gets a single read, so the fault is seen without waiting out the
        // full budget.
        CVortanService s(OneReadFor(m.command));
        tagDB_SYSCOMM rec;
        // A sentinel byte shows whether a failed call wrote into the caller's record.
        rec.raw[0] = 0x5A;
        EXPECT_EQ(s.GetSysCommObj(&rec), -1) << c.what;
        EXPECT_EQ(rec.raw[0], 0x5A) << c.what << ": the record stays untouched";
        // The getters built on the same record fail under the same fault, answering empty text and
        // zero counts.
        EXPECT_EQ(s.GetFirmwareVersion(), "") << c.what;
        EXPECT_EQ(s.GetDeviceFreePoints(), 0) << c.what;
        EXPECT_EQ(s.GetDeviceFreeLaps(), 0) << c.what;
        sim.clearMisbehaviour();
    }

    // An invalid settings reply leaves the caller's record as prepared and still answers 0.
    CyclingSim::Misbehaviour bad;
    bad.fault = CyclingSim::Fault::BadCheck;
    bad.command = 0x86;
    sim.misbehave(bad);
    CVortanService s;
    tagDB_SYSCOMM2 settings;
    // Unlike GetSysCommObj, the settings call answers 0 on a bad reply, and the record keeps its
    // prepared empty values.
    EXPECT_EQ(s.GetSysComm2Obj(&settings), 0);
    EXPECT_EQ(settings.szProfile(), "");
    EXPECT_EQ(settings.cSportType(), 0);
}

TEST_F(VortanServiceTest, Handshake) {
    struct Case {
        const char* what;
        CyclingSim::Misbehaviour m;
        std::string id;
    } cases[] = {
        {"silent device", {CyclingSim::Fault::Silent, 0x75, 1, 3, 30ms, 500ms}, "Fail"},
        {"bad check byte", {CyclingSim::Fault::BadCheck, 0x75, 1, 3, 30ms, 500ms}, "Fail"},
        {"reply to something else", {CyclingSim::Fault::WrongCommand, 0x75, 1, 3, 30ms, 500ms}, "Fail"},
        {"reply in three pieces", {CyclingSim::Fault::Split, 0x75, 1, 3, 30ms, 500ms}, "SIM-100"},
        {"reply with a pause longer than a read's wait",
         {CyclingSim::Fault::Split, 0x75, 1, 2, 250ms, 500ms},
         "SIM-100"},
    };
    for (const Case& c : cases) {
        sim.clearReceived();
        sim.misbehave(c.m);
        // Only the failing cases shorten the greeting's budget; split replies keep the full one so
        // that all pieces can be gathered.
        CVortanService s(c.id == "Fail" ? OneReadFor(c.m.command) : CVortanService::Timing());
        EXPECT_EQ(s.GetDeviceID(), c.id) << c.what;
        std::vector<Bytes> sent = frames();
        ASSERT_FALSE(sent.empty()) << c.what;
        EXPECT_EQ(sent[0], kHandshake) << c.what;
        // A failed greeting stops the operation after one frame; a good one adds exactly the
        // identity command.
        EXPECT_EQ(sent.size(), c.id == "Fail" ? 1u : 2u) << c.what << ": no command without a greeting";
        sim.clearMisbehaviour();
    }
}

TEST_F(VortanServiceTest, ShortCommandReplySplitIntoPieces) {
    // Splits the identity reply itself, not the greeting, checking that a short command reply is
    // also reassembled.
    sim.misbehave({CyclingSim::Fault::Split, 0xBF, 1, 3, 30ms, 500ms});
    CVortanService s;
    EXPECT_EQ(s.GetDeviceID(), "SIM-100");
}

TEST_F(VortanServiceTest, LongRepliesPacedAtTheLineRateArriveWhole) {
    // 2404 and 408 bytes take 417 ms and 71 ms on the line, a USB packet at a time: far
    // more reads than the exchange's budget of three.
    std::string names;
    for (int i = 0; i < 100; ++i) {
        // Month cycles 1 to 12 and the day steps every 12 trainings; i = 13 gives month 2, day 2,
        // named 20120202100000.gpx.
        sim.addTraining(Training(12, static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(1 + i / 12), 10, 0, 0));
        char name[32];
        std::snprintf(name, sizeof name, "2012%02d%02d100000.gpx", 1 + i % 12, 1 + i / 12);
        names += (i ? "|" : "") + std::string(name);
    }
    // Pacing sends replies at the line's rate instead of at once.
    sim.setPacing(true);
    CVortanService s;
    // Names are joined by '|' in the order the trainings were added.
    EXPECT_EQ(s.LoadFileList(), names);
    tagDB_SYSCOMM2 settings;
    EXPECT_EQ(s.GetSysComm2Obj(&settings), 0);
    EXPECT_EQ(settings.szProfile(), "Rider");
    EXPECT_EQ(s.GetDeviceID(), "SIM-100");
}

// Each case runs a first operation whose reply is delayed, then a second service that must still
// read its own identity reply.
TEST_F(VortanServiceTest, LateReplyDoesNotSpoilTheNextOperation) {
    // A reply 600 ms late waits on the line for the next operation, unless a slow machine
    // let it make its own exchange after all; a held reply goes out only once the next
    // operation has begun, in the middle of its greeting.
    struct Case {
        const char* what;
        CyclingSim::Fault fault;
        bool ownCertain;  // the late exchange surely gave up
    } cases[] = {{"600 ms late", CyclingSim::Fault::Late, false}, {"held", CyclingSim::Fault::Held, true}};
    for (const Case& c : cases) {
        CyclingSim::Misbehaviour m;
        m.fault = c.fault;
        m.command = 0x85;
        m.delay = 600ms;
        sim.misbehave(m);
        const std::size_t before = sim.repliesSent();
        {
            CVortanService s;
            tagDB_SYSCOMM rec;
            const long own = s.GetSysCommObj(&rec);
            // A late reply may still reach its own exchange on a slow machine, so only the held
            // case can require a failure.
            if (c.ownCertain) {
                EXPECT_EQ(own, -1) << c.what;
            }
        }
        CVortanService s;
        EXPECT_EQ(s.GetDeviceID(), "SIM-100") << c.what;
        // Both greetings, the late record and the identity went out.
        EXPECT_TRUE(sim.waitForReplies(before + 4, 5s)) << c.what;
    }
}

TEST_F(VortanServiceTest, UnpluggedDevice) {
    // The unplug comes with the identity command, after the greeting has been answered.
    sim.misbehave({CyclingSim::Fault::Unplug, 0xBF, 1, 3, 30ms, 500ms});
    {
        CVortanService s;
        EXPECT_EQ(s.GetDeviceID(), "") << "greeted, then gone before the reply";
    }
    CVortanService s;
    // Once the device is gone, no port opens, so each operation gives its no-port answer: "Fail",
    // 0 or 24.
    EXPECT_EQ(s.GetDeviceID(), "Fail");
    EXPECT_EQ(s.LoadFileList(), "Fail");
    EXPECT_EQ(s.GetDeviceFreeLaps(), 0);
    EXPECT_EQ(s.DeleteDriveFile("20110503140709.gpx"), 24);
    EXPECT_EQ(s.GetConnPort(), -1);
    // Closing answers true even though no port is open.
    EXPECT_TRUE(s.ClosePort());
}

TEST_F(VortanServiceTest, TrainingList) {
    auto join = [](std::vector<Bytes> entries) {
        Bytes p;
        for (const Bytes& e : entries)
            p.insert(p.end(), e.begin(), e.end());
        return p;
    };
    Bytes twoAndABit = join({Entry(11, 5, 3, 14, 7, 9, 0), Entry(11, 6, 1, 8, 0, 0, 1)});
    // Two stray bytes, less than an entry, are left out of the walk.
    twoAndABit.push_back(0x11);
    twoAndABit.push_back(0x22);
    Bytes many;
    std::string manyNames;
    // 150 entries, more than the walk's table holds, must all be listed.
    for (int i = 0; i < 150; ++i) {
        Bytes e = Entry(12, static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(1 + i / 12), 10, 0, 0,
                        static_cast<uint16_t>(i));
        many.insert(many.end(), e.begin(), e.end());
        char name[32];
        std::snprintf(name, sizeof name, "2012%02d%02d100000.gpx", 1 + i % 12, 1 + i / 12);
        manyNames += (i ? "|" : "") + std::string(name);
    }
    struct Case {
        const char* what;
        Bytes payload;
        std::string list;
    } cases[] = {
        {"three trainings",
         join({Entry(11, 5, 3, 14, 7, 9, 0), Entry(11, 6, 1, 8, 0, 0, 1), Entry(12, 1, 31, 23, 59, 59, 2)}),
         "20110503140709.gpx|20110601080000.gpx|20120131235959.gpx"},
        {"month 13 ends the walk",
         join({Entry(11, 5, 3, 14, 7, 9, 0), Entry(11, 13, 1, 8, 0, 0, 1), Entry(12, 1, 31, 23, 59, 59, 2)}),
         "20110503140709.gpx"},
        {"day 32 ends the walk", join({Entry(11, 5, 32, 14, 7, 9, 0), Entry(11, 6, 1, 8, 0, 0, 1)}), ""},
        {"month 0 and day 0 are listed", join({Entry(11, 0, 0, 0, 0, 0, 0), Entry(11, 12, 31, 0, 0, 0, 1)}),
         "20110000000000.gpx|20111231000000.gpx"},
        {"a 50-byte payload holds two entries", twoAndABit, "20110503140709.gpx|20110601080000.gpx"},
        {"empty list", {}, ""},
        {"less than one entry", Bytes(23, 1), ""},
        {"more entries than the walk's table", many, manyNames},
    };
    for (const Case& c : cases) {
        // Replaces the list reply with the case's raw entries.
        sim.setReplyPayload(0x78, c.payload);
        CVortanService s;
        EXPECT_EQ(s.LoadFileList(), c.list) << c.what;
    }
}

// A failed list reply gives empty text, while a failed greeting gives "Fail". Either way, the
// header search answers 2 and the delete answers 24.
TEST_F(VortanServiceTest, TrainingListFailures) {
    struct Case {
        const char* what;
        CyclingSim::Misbehaviour m;
        std::string list;
    } cases[] = {
        {"bad check byte", {CyclingSim::Fault::BadCheck, 0x78, 3, 3, 30ms, 500ms}, ""},
        {"no reply", {CyclingSim::Fault::Silent, 0x78, 3, 3, 30ms, 500ms}, ""},
        {"short reply", {CyclingSim::Fault::Short, 0x78, 3, 3, 30ms, 500ms}, ""},
        {"no greeting", {CyclingSim::Fault::Silent, 0x75, 3, 3, 30ms, 500ms}, "Fail"},
    };
    sim.addTraining(Training(11, 5, 3, 14, 7, 9));
    for (const Case& c : cases) {
        sim.misbehave(c.m);
        // Only the exchange the fault targets is cut to one read.
        CVortanService s(OneReadFor(c.m.command));
        tagDB_TRAIN_Header h;
        EXPECT_EQ(s.LoadFileList(), c.list) << c.what;
        EXPECT_EQ(s.OnGetTrainHeader("20110503140709.gpx", &h), 2) << c.what;
        EXPECT_EQ(s.DeleteDriveFile("20110503140709.gpx"), 24) << c.what;
        sim.clearMisbehaviour();
    }
    // No fault case deleted the one training.
    EXPECT_EQ(sim.trainings().size(), 1u);
}

TEST_F(VortanServiceTest, TrainHeaderSearch) {
    Bytes first = Entry(11, 5, 3, 14, 7, 9, 7);
    // Bytes outside the time and the index must come back through encode unchanged.
    first[20] = 0x34, first[21] = 0x12, first[22] = 0x77, first[23] = 0xEE;  // kept as sent
    first[6] = 0x10, first[16] = 0x02;
    Bytes twin = Entry(11, 5, 3, 14, 7, 9, 8);
    // An earlier non-matching entry checks that the search walks past it; the twin entry with the
    // same time checks that the first match wins.
    Bytes payload = Entry(10, 1, 1, 0, 0, 0, 1);
    payload.insert(payload.end(), first.begin(), first.end());
    payload.insert(payload.end(), twin.begin(), twin.end());
    sim.setReplyPayload(0x78, payload);

    CVortanService s;
    tagDB_TRAIN_Header h;
    ASSERT_EQ(s.OnGetTrainHeader("20110503140709.gpx", &h), 0);
    Bytes copied(24);
    h.encode(copied.data());
    EXPECT_EQ(copied, first) << "the first match, all 24 bytes as the device sent them";
    EXPECT_EQ(h.wStartIndex, 7);
    // Matching is exact: a different case, a path prefix, a missing extension or a dropped digit
    // each answer 2.
    for (const char* name : {"20110503140709.GPX", "/tmp/20110503140709.gpx", "20110503140709", "0110503140709.gpx"})
        EXPECT_EQ(s.OnGetTrainHeader(name, &h), 2) << name;
}

TEST_F(VortanServiceTest, DeleteByIndex) {
    for (int i = 0; i < 6; ++i)
        sim.addTraining(Training(11, 5, 3, 14, 7, static_cast<uint8_t>(i)));  // indices 0 to 5
    {
        CVortanService s;
        // Deletes index 3, and only that name is missing from the list that follows.
        EXPECT_EQ(s.DeleteDriveFile("20110503140703.gpx"), 0);
        EXPECT_EQ(s.LoadFileList(),
                  "20110503140700.gpx|20110503140701.gpx|20110503140702.gpx|20110503140704.gpx|20110503140705.gpx");
    }
    sim.clearReceived();
    {
        CVortanService s;
        // An unknown name answers 24 after the list alone, without a second greeting.
        EXPECT_EQ(s.DeleteDriveFile("20110503140709.gpx"), 24);
        EXPECT_EQ(frames(), (std::vector<Bytes>{kHandshake, kList})) << "no delete frame for an unknown name";
    }
    struct Case {
        const char* what;
        CyclingSim::Misbehaviour m;
        const char* name;
    } failures[] = {
        {"no reply", {CyclingSim::Fault::Silent, 0x79, 1, 3, 30ms, 500ms, 0}, "20110503140700.gpx"},
        {"reply too late for the one read",
         {CyclingSim::Fault::Held, 0x79, 1, 3, 30ms, 300ms, 0},
         "20110503140701.gpx"},
        {"bad check byte", {CyclingSim::Fault::BadCheck, 0x79, 1, 3, 30ms, 500ms, 0}, "20110503140702.gpx"},
        // The list's greeting goes through, the delete's does not.
        {"no greeting for the delete", {CyclingSim::Fault::Silent, 0x75, 1, 3, 30ms, 500ms, 1}, "20110503140704.gpx"},
    };
    for (const Case& c : failures) {
        sim.misbehave(c.m);
        // Only the delete's greeting fails; the list's must come through.
        CVortanService s(c.m.after ? CVortanService::Timing() : OneReadFor(c.m.command));
        // Every failure mode answers 2, whether the reply was lost, late or bad, or the greeting
        // failed.
        EXPECT_EQ(s.DeleteDriveFile(c.name), 2) << c.what;
        sim.clearMisbehaviour();
    }
    // The device carried out the deletes whose replies were lost.
    CVortanService s;
    // 140704 remains because its delete's greeting failed, so its delete frame never went out.
    EXPECT_EQ(s.LoadFileList(), "20110503140704.gpx|20110503140705.gpx");
}

TEST_F(VortanServiceTest, PortLeftWithoutExclusiveUse) {
    CVortanService s;
    ASSERT_EQ(s.GetDeviceID(), "SIM-100");
    // Opening the same node again, after the operation has closed it, shows the flags the service
    // left on the port.
    int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int exclusive = -1;
    // TIOCGEXCL reports whether the tty is in exclusive mode; 0 means that another open is
    // allowed.
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(fd);
}

// Port choice, with simulators of their own.
TEST(VortanServiceDiscovery, TheLastMatchingPortInNodeOrderIsOpened) {
    SerialTestbed bed;
    CyclingSim a, b;
    a.setDeviceId("FIRST");
    b.setDeviceId("SECOND");
    // Each simulator gets its own path from start.
    std::string pa = a.start(), pb = b.start();
    bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), pa);
    bed.addTty("ttyACM1", bed.addUsbDevice("1-2", 0x0483, 0x5740), pb);
    // Ports of other devices are never opened, whatever their order.
    CyclingSim other, plain;
    std::string po = other.start(), pp = plain.start();
    // The same vendor with another product ID, and below it a tty with no USB bridge; neither
    // matches.
    bed.addTty("ttyUSB0", bed.addUsbDevice("1-3", 0x0483, 0x5741), po);
    bed.addTty("ttyS0", "", pp);

    CVortanService s;
    // The winner is the simulator whose path compares greater, so the check holds whatever paths
    // start hands out.
    EXPECT_EQ(s.GetDeviceID(), pa > pb ? "FIRST" : "SECOND");
    // The matching port that was not chosen receives no frame at all.
    EXPECT_EQ((pa > pb ? b : a).received().size(), 0u);
    EXPECT_EQ(other.received().size(), 0u);
    EXPECT_EQ(plain.received().size(), 0u);
}

TEST(VortanServiceDiscovery, NoUsablePort) {
    SerialTestbed bed;
    CyclingSim present;
    std::string path = present.start();
    std::string bridge = bed.addUsbDevice("1-1", 0x0483, 0x5740);
    bed.addTty("ttyACM0", bridge, path);
    // A matching port whose device node is not there, sorted after the present one.
    bed.addTty("ttyACM9", bed.addUsbDevice("1-2", 0x0483, 0x5740), "/dev/zz-absent-vortan-port");

    CVortanService s;
    EXPECT_EQ(s.GetDeviceID(), "Fail");
    EXPECT_EQ(s.GetUUID(), "Fail");
    EXPECT_EQ(s.LoadFileList(), "Fail");
    tagDB_SYSCOMM2 settings;
    // With no port, the settings call answers 2, unlike the 0 it gives for a bad reply.
    EXPECT_EQ(s.GetSysComm2Obj(&settings), 2);
    EXPECT_EQ(s.GetConnPort(), -1);
    // The present device never saw a frame, confirming that there was no fallback.
    EXPECT_EQ(present.received().size(), 0u);
}

}  // namespace
