#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "sim/CyclingSim.h"
#include "sim/PseudoTerminals.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The host side of the line, set up the way the plug-in sets up its port.
class Host {
public:
    explicit Host(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 1;
        cfsetspeed(&t, B57600);
        tcsetattr(fd, TCSANOW, &t);
    }
    ~Host() {
        if (fd >= 0) ::close(fd);
    }
    void send(const Bytes& b) { ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Reads until `want` bytes arrived or `quiet` passed without any.
    Bytes receive(std::size_t want, Clock::duration quiet = 1500ms) {
        Bytes out;
        Clock::time_point last = Clock::now();
        while (out.size() < want && Clock::now() - last < quiet) {
            uint8_t buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
                reads.push_back(static_cast<std::size_t>(n));
                last = Clock::now();
            } else if (n < 0) {
                break;
            }
        }
        return out;
    }
    int fd = -1;
    std::vector<std::size_t> reads;
};

// Checks are computed here apart from the simulator: both kinds of frame end in the XOR of
// every byte after their first one.
Bytes Checked(Bytes head, const Bytes& payload) {
    head.insert(head.end(), payload.begin(), payload.end());
    uint8_t x = 0;
    for (std::size_t i = 1; i < head.size(); ++i)
        x ^= head[i];
    head.push_back(x);
    return head;
}

// start byte | length of command and payload (big-endian) | command | payload | check
Bytes HostFrame(uint8_t command, const Bytes& payload) {
    const std::size_t length = payload.size() + 1;
    return Checked({0x02, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), command}, payload);
}

// command | length of the payload (big-endian) | payload | check
Bytes DeviceFrame(uint8_t command, const Bytes& payload) {
    return Checked({command, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())}, payload);
}

template <class R>
Bytes Encode(const R& r) {
    Bytes b(R::kSize);
    r.encode(b.data());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class CyclingSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.setDeviceId("AB");
        sim.setUuid("u1");
        sim.setSysComm(CyclingSim::MakeSysComm("V1", 500, 20));
        sim.setSysComm2(CyclingSim::MakeSysComm2("Me", 1));
        training = CyclingSim::MakeTraining(11, 5, 3, 14, 7, 9, 2, 5);
        sim.addTraining(CyclingSim::MakeTraining(10, 1, 1, 0, 0, 0, 1, 1));  // index 0
        sim.addTraining(training);                                           // index 1
        host.reset(new Host(sim.start()));
        ASSERT_GE(host->fd, 0);
    }

    Bytes exchange(const Bytes& frame, std::size_t want) {
        host->send(frame);
        return host->receive(want);
    }

    CyclingSim sim;
    CyclingSim::Training training;
    std::unique_ptr<Host> host;
};

TEST_F(CyclingSimTest, AnswersEachCommandByteExact) {
    const Bytes id = {0x41, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const tagDB_SYSCOMM system = CyclingSim::MakeSysComm("V1", 500, 20);
    const Bytes sys(system.raw, system.raw + 90);
    tagDB_SYSCOMM2 settings = CyclingSim::MakeSysComm2("Me", 1);
    const Bytes sys2(settings.raw, settings.raw + 404);
    tagDB_TRAIN_Header first = CyclingSim::MakeTraining(10, 1, 1, 0, 0, 0, 1, 1).train.header();
    tagDB_TRAIN_Header second = training.train.header();
    second.wStartIndex = 1;
    struct Case {
        const char* what;
        Bytes sent;
        Bytes reply;
    } cases[] = {
        {"handshake", {0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76}, {0x75, 0x00, 0x00, 0x00}},
        {"device ID, padded to 20 bytes", {0x02, 0x00, 0x01, 0xBF, 0xBE}, Cat({{0xBF, 0x00, 0x14}, id, {0x17}})},
        {"UUID with its NUL", {0x02, 0x00, 0x01, 0xA2, 0xA3}, {0xA2, 0x00, 0x03, 0x75, 0x31, 0x00, 0x47}},
        {"system record", {0x02, 0x00, 0x01, 0x85, 0x84}, DeviceFrame(0x85, sys)},
        {"settings record", {0x02, 0x00, 0x01, 0x86, 0x87}, DeviceFrame(0x86, sys2)},
        {"training list", {0x02, 0x00, 0x01, 0x78, 0x79}, DeviceFrame(0x78, Cat({Encode(first), Encode(second)}))},
        {"delete index 0", {0x02, 0x00, 0x05, 0x79, 0x01, 0x00, 0x00, 0x00, 0x7D}, {0x79, 0x00, 0x00, 0x00}},
        {"list after the delete", {0x02, 0x00, 0x01, 0x78, 0x79}, DeviceFrame(0x78, Encode(second))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exchange(c.sent, c.reply.size()), c.reply) << c.what;
    std::vector<CyclingSim::Frame> got = sim.received();
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, cases[i].sent) << cases[i].what;
        EXPECT_TRUE(got[i].checkOk);
    }
    EXPECT_EQ(got[6].command, 0x79);
    EXPECT_EQ(got[6].payload, (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST_F(CyclingSimTest, DownloadSendsEachPacketAfterTheAcknowledgement) {
    sim.setBlockSizes(1, 3);  // two lap blocks of one lap, point blocks of three and two
    const Bytes ack = {0x02, 0x00, 0x01, 0x81, 0x80};
    auto block = [&](uint8_t type, uint16_t first, uint16_t last, Bytes records) {
        tagDB_TRAIN_Header h = training.train.header();
        h.wStartIndex = first, h.wEndIndex = last, h.cBlockType = type;
        return DeviceFrame(0x80, Cat({Encode(h), records}));
    };
    const auto& L = training.laps;
    const auto& P = training.points;
    std::vector<std::pair<Bytes, Bytes>> steps = {
        {{0x02, 0x00, 0x05, 0x80, 0x01, 0x00, 0x01, 0x00, 0x85}, DeviceFrame(0x80, Encode(training.train))},
        {ack, block(0xAA, 0, 0, Encode(L[0]))},
        {ack, block(0xAA, 1, 1, Encode(L[1]))},
        {ack, block(0x55, 0, 2, Cat({Encode(P[0]), Encode(P[1]), Encode(P[2])}))},
        {ack, block(0x55, 3, 4, Cat({Encode(P[3]), Encode(P[4])}))},
        {ack, {0x8A, 0x00, 0x00, 0x00}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(exchange(steps[i].first, steps[i].second.size()), steps[i].second) << "packet " << i;
        EXPECT_EQ(host->receive(1, 200ms), Bytes()) << "nothing more before the next acknowledgement";
    }

    // An unknown training: only the end packet.
    EXPECT_EQ(exchange({0x02, 0x00, 0x05, 0x80, 0x01, 0x00, 0x09, 0x00, 0x8D}, 4), (Bytes{0x8A, 0x00, 0x00, 0x00}));
}

TEST_F(CyclingSimTest, UnacknowledgedPacketIsSentAgain) {
    Bytes train = DeviceFrame(0x80, Encode(training.train));
    EXPECT_EQ(exchange({0x02, 0x00, 0x05, 0x80, 0x01, 0x00, 0x01, 0x00, 0x85}, train.size()), train);
    EXPECT_EQ(host->receive(train.size(), 2s), train);
}

TEST_F(CyclingSimTest, UploadIsAnsweredWithTheNextIndexAndKept) {
    CyclingSim::Training up = CyclingSim::MakeTraining(13, 7, 4, 9, 30, 0, 1, 2);
    Bytes train = Encode(up.train);
    auto block = [&](uint8_t type, uint16_t first, uint16_t last, Bytes records) {
        Bytes h(train.begin(), train.begin() + 24);
        h[18] = static_cast<uint8_t>(first), h[19] = static_cast<uint8_t>(first >> 8);
        h[20] = static_cast<uint8_t>(last), h[21] = static_cast<uint8_t>(last >> 8);
        h[22] = type;
        return HostFrame(0x91, Cat({h, records}));
    };
    struct Step {
        Bytes sent;
        Bytes reply;
    } steps[] = {
        {HostFrame(0x90, train), {0x92, 0x00, 0x02, 0x00, 0x00, 0x02}},
        {block(0xAA, 0, 0, Encode(up.laps[0])), {0x92, 0x00, 0x02, 0x00, 0x00, 0x02}},  // points from 0
        {block(0x55, 0, 0, Encode(up.points[0])), {0x92, 0x00, 0x02, 0x01, 0x00, 0x03}},
        {block(0x55, 1, 1, Encode(up.points[1])), {0x92, 0x00, 0x02, 0x02, 0x00, 0x00}},
    };
    EXPECT_EQ(HostFrame(0x90, train).size(), 61u);
    for (const Step& s : steps)
        EXPECT_EQ(exchange(s.sent, s.reply.size()), s.reply);
    std::vector<CyclingSim::Training> all = sim.trainings();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(Encode(all[2].train), train);
    ASSERT_EQ(all[2].points.size(), 2u);
    EXPECT_EQ(Encode(all[2].points[1]), Encode(up.points[1]));
    EXPECT_EQ(Encode(all[2].laps[0]), Encode(up.laps[0]));
}

TEST_F(CyclingSimTest, DamagedUnknownAndNoisyFrames) {
    // A damaged frame is recorded but not answered, an unknown command is not answered, and
    // bytes before a start byte are skipped. The simulator answers in order, so a reply to
    // either of the first two would come before the greeting's.
    host->send({0x02, 0x00, 0x01, 0xBF, 0xBF});
    ASSERT_TRUE(sim.waitForFrames(1, 5s));
    host->send({0x02, 0x00, 0x01, 0x33, 0x32});
    ASSERT_TRUE(sim.waitForFrames(2, 5s));
    EXPECT_EQ(exchange({0xFF, 0x00, 0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76}, 4), (Bytes{0x75, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(sim.waitForReplies(1, 5s));
    EXPECT_EQ(sim.repliesSent(), 1u);
    std::vector<CyclingSim::Frame> got = sim.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].checkOk);
    EXPECT_TRUE(got[1].checkOk);
    EXPECT_EQ(got[1].command, 0x33);
    EXPECT_EQ(got[2].command, 0x75);
}

TEST_F(CyclingSimTest, Misbehaviour) {
    const Bytes handshake = {0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76};
    const Bytes good = {0x75, 0x00, 0x00, 0x00};
    struct Case {
        const char* what;
        CyclingSim::Misbehaviour m;
        Bytes reply;
        std::size_t pieces;  // 0: any
    } cases[] = {
        {"silent", {CyclingSim::Fault::Silent, 0x75, 1, 3, 30ms, 500ms, 0}, {}, 0},
        {"bad check", {CyclingSim::Fault::BadCheck, 0x75, 1, 3, 30ms, 500ms, 0}, {0x75, 0x00, 0x00, 0xFF}, 1},
        {"other command", {CyclingSim::Fault::WrongCommand, 0x75, 1, 3, 30ms, 500ms, 0}, {0x35, 0x00, 0x00, 0x00}, 1},
        {"short", {CyclingSim::Fault::Short, 0x75, 1, 3, 30ms, 500ms, 0}, {0x75, 0x00}, 1},
        {"split", {CyclingSim::Fault::Split, 0x75, 1, 4, 150ms, 500ms, 0}, good, 4},
        {"late", {CyclingSim::Fault::Late, 0x75, 1, 3, 30ms, 400ms, 0}, good, 1},
        {"held", {CyclingSim::Fault::Held, 0x75, 1, 3, 30ms, 500ms, 0}, {}, 0},
        {"only after the first", {CyclingSim::Fault::Silent, -1, 1, 3, 30ms, 500ms, 1}, good, 1},
        {"then back to normal", {CyclingSim::Fault::BadCheck, 0x85, 1, 3, 30ms, 500ms, 0}, good, 1},
    };
    // A frame left unanswered is shown by the next one: the simulator answers in order, so
    // only the next reply arrives, and it is the only one counted.
    auto unansweredThenAnswered = [&](const char* what) {
        const std::size_t replies = sim.repliesSent();
        host->send(handshake);
        EXPECT_EQ(exchange(handshake, 4), good) << what;
        EXPECT_TRUE(sim.waitForReplies(replies + 1, 5s)) << what;
        EXPECT_EQ(sim.repliesSent(), replies + 1) << what;
    };
    for (const Case& c : cases) {
        sim.misbehave(c.m);
        host->reads.clear();
        if (c.m.fault == CyclingSim::Fault::Silent && c.m.after == 0) {
            unansweredThenAnswered(c.what);
            continue;
        }
        Clock::time_point t0 = Clock::now();
        EXPECT_EQ(exchange(handshake, 4), c.reply) << c.what;
        if (c.pieces) {
            EXPECT_EQ(host->reads.size(), c.pieces) << c.what;
        }
        if (c.m.fault == CyclingSim::Fault::Late && c.m.command == 0x75) {
            EXPECT_GE(Clock::now() - t0, 400ms) << c.what;
        }
        if (c.m.fault == CyclingSim::Fault::Held) {
            EXPECT_EQ(exchange(handshake, 8), (Bytes{0x75, 0x00, 0x00, 0x00, 0x75, 0x00, 0x00, 0x00}))
                << c.what << ": sent with the reply to the next frame, before it";
        }
        if (c.m.after) {
            unansweredThenAnswered("the second reply is the one dropped");
        }
    }
}

TEST_F(CyclingSimTest, UnplugHangsUpTheLine) {
    std::string path = sim.slavePath();
    sim.misbehave({CyclingSim::Fault::Unplug, 0xBF, 1, 3, 30ms, 500ms, 0});
    host->send({0x02, 0x00, 0x01, 0xBF, 0xBE});
    EXPECT_EQ(host->receive(1, 500ms), Bytes());
    // The simulator hangs up on its own thread; a loaded machine may get there late, and
    // the read below would block on a line that is still up.
    const Clock::time_point until = Clock::now() + 10s;
    while (sim.plugged() && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(sim.plugged());
    uint8_t b;
    EXPECT_LE(::read(host->fd, &b, 1), 0) << "the host sees the line hung up";
    EXPECT_NE(::write(host->fd, &b, 1), 1);
    // Once the host has let go, the pulled line cannot be opened again, and its number is
    // not handed to another line while the simulator lives (another program's port would
    // answer in its place).
    host.reset();
    EXPECT_LT(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
    const std::vector<std::string> next = NextPseudoTerminals(8);
    ASSERT_EQ(8u, next.size());
    for (const std::string& name : next)
        EXPECT_NE(path, name);

    // Plugged in again: a new line that answers.
    std::string again = sim.start();
    Host second(again);
    ASSERT_GE(second.fd, 0);
    second.send({0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76});
    EXPECT_EQ(second.receive(4), (Bytes{0x75, 0x00, 0x00, 0x00}));
}

TEST_F(CyclingSimTest, PacedRepliesTakeTheirLineTime) {
    sim.setPacing(true);
    Clock::time_point t0 = Clock::now();
    Bytes reply = exchange({0x02, 0x00, 0x01, 0x86, 0x87}, 408);
    Clock::duration took = Clock::now() - t0;
    ASSERT_EQ(reply.size(), 408u);
    // 5 bytes in and 408 out at 10 bits a byte and 57,600 baud.
    EXPECT_GE(took, std::chrono::microseconds((5 + 408) * 10 * 1000000LL / 57600));
    EXPECT_EQ(sim.bytesReceived(), 5u);
    // The simulator counts a chunk once its write has returned, which can be after the
    // bytes have arrived here.
    const Clock::time_point deadline = Clock::now() + 2s;
    while (sim.bytesSent() < 408u && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sim.bytesSent(), 408u);
}

}  // namespace
