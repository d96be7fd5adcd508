#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "sync/protocol/VortanFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(VortanFrame, HostFramesAreByteExact) {
    struct Case {
        const char* what;
        Bytes built;
        Bytes expected;
    } cases[] = {
        {"handshake", VortanFrame::BuildHandshake(), {0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76}},
        {"device ID", VortanFrame::BuildShortFrame(0xBF), {0x02, 0x00, 0x01, 0xBF, 0xBE}},
        {"UUID", VortanFrame::BuildShortFrame(0xA2), {0x02, 0x00, 0x01, 0xA2, 0xA3}},
        {"system record", VortanFrame::BuildShortFrame(0x85), {0x02, 0x00, 0x01, 0x85, 0x84}},
        {"settings record", VortanFrame::BuildShortFrame(0x86), {0x02, 0x00, 0x01, 0x86, 0x87}},
        {"training list", VortanFrame::BuildShortFrame(0x78), {0x02, 0x00, 0x01, 0x78, 0x79}},
        {"delete index 3",
         VortanFrame::BuildIndexFrame(0x79, 3),
         {0x02, 0x00, 0x05, 0x79, 0x01, 0x00, 0x03, 0x00, 0x7E}},
        {"delete index 0x1234",
         VortanFrame::BuildIndexFrame(0x79, 0x1234),
         {0x02, 0x00, 0x05, 0x79, 0x01, 0x00, 0x34, 0x12, 0x7D ^ 0x34 ^ 0x12}},
        {"download index 3",
         VortanFrame::BuildIndexFrame(0x80, 3),
         {0x02, 0x00, 0x05, 0x80, 0x01, 0x00, 0x03, 0x00, 0x87}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.what;
}

TEST(VortanFrame, ReplyCheck) {
    // 85 00 02 p q c: the command byte takes no part in the check byte of a reply.
    const uint8_t p = 0x5A, q = 0xC3, good = 0x00 ^ 0x02 ^ p ^ q;
    struct Case {
        const char* what;
        Bytes reply;
        std::size_t gathered;  // 0: all of reply
        uint8_t expected;
        VortanFrame::CheckResult result;
        int length;
    } cases[] = {
        {"valid", {0x85, 0x00, 0x02, p, q, good}, 0, 0x85, VortanFrame::kValid, 2},
        {"empty payload", {0x79, 0x00, 0x00, 0x00}, 0, 0x79, VortanFrame::kValid, 0},
        {"check over the command",
         {0x85, 0x00, 0x02, p, q, static_cast<uint8_t>(good ^ 0x85)},
         0,
         0x85,
         VortanFrame::kBadCheck,
         2},
        {"bad check", {0x85, 0x00, 0x02, p, q, static_cast<uint8_t>(good ^ 1)}, 0, 0x85, VortanFrame::kBadCheck, 2},
        {"other command", {0x86, 0x00, 0x02, p, q, good}, 0, 0x85, VortanFrame::kWrongCommand, 0},
        {"nothing arrived", {}, 0, 0x85, VortanFrame::kWrongCommand, 0},
        // Without the length check, the zero tail of the buffer would pass as a check byte.
        {"short, zeros behind", {0x85, 0x00, 0x02, 0x00, 0x02}, 5, 0x85, VortanFrame::kShort, 2},
        {"check byte not arrived", {0x85, 0x00, 0x02, p, q, good}, 5, 0x85, VortanFrame::kShort, 2},
        {"longest that fits", {0x85, 0x1F, 0x6E}, 3, 0x85, VortanFrame::kShort, 8046},
        {"beyond the buffer", {0x85, 0x1F, 0x6F}, 3, 0x85, VortanFrame::kTooLong, 8047},
    };
    for (const Case& c : cases) {
        Bytes buf(VortanFrame::kReplyBufferSize, 0);
        std::copy(c.reply.begin(), c.reply.end(), buf.begin());
        std::size_t gathered = c.gathered ? c.gathered : c.reply.size();
        VortanFrame::Check r = VortanFrame::CheckReply(c.expected, buf.data(), buf.size(), gathered);
        EXPECT_EQ(r.result, c.result) << c.what;
        if (c.result != VortanFrame::kWrongCommand) {
            EXPECT_EQ(r.length, c.length) << c.what;
        }
    }
}

TEST(VortanFrame, PayloadReceivedNeverCountsTheCheckByte) {
    struct Case {
        Bytes head;
        std::size_t gathered;
        std::size_t payload;
    } cases[] = {
        {{0xBF, 0x00, 0x14}, 24, 20},  // whole reply
        {{0xBF, 0x00, 0x14}, 12, 9},   // cut short
        {{0xBF, 0x00, 0x03}, 7, 3},    // short payload: the check byte is not payload
        {{0xBF, 0x00, 0x03}, 3, 0},   {{0x00, 0x00, 0x00}, 0, 0}, {{0xBF, 0xFF, 0xFF}, 8050, 8047},
    };
    for (const Case& c : cases) {
        Bytes buf(VortanFrame::kReplyBufferSize, 0);
        std::copy(c.head.begin(), c.head.end(), buf.begin());
        EXPECT_EQ(VortanFrame::PayloadReceived(buf.data(), c.gathered), c.payload) << c.gathered;
    }
}

// A scripted port: each entry is what one read brings; an empty entry is a read that
// timed out; -1 an error. Reads past the script time out.
struct ScriptedPort {
    std::deque<Bytes> reads;
    std::deque<int> errors;  // read numbers (from 1) that fail
    std::vector<std::size_t> asked;
    int count = 0;

    ssize_t operator()(uint8_t* buf, std::size_t size) {
        ++count;
        asked.push_back(size);
        if (!errors.empty() && errors.front() == count) {
            errors.pop_front();
            return -1;
        }
        if (reads.empty()) return 0;
        Bytes next = reads.front();
        reads.pop_front();
        std::size_t n = std::min(size, next.size());
        std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n), buf);
        if (n < next.size()) reads.push_front(Bytes(next.begin() + static_cast<std::ptrdiff_t>(n), next.end()));
        return static_cast<ssize_t>(n);
    }
};

TEST(VortanFrame, GatheringTable) {
    const Bytes reply = {0x85, 0x00, 0x02, 0x11, 0x22, 0x00 ^ 0x02 ^ 0x11 ^ 0x22};
    const Bytes other = {0x79, 0x00, 0x00, 0x00};
    // clang-format off
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        std::deque<int> errors;
        int budget;
        std::size_t count;
        bool complete;
        int reads_made;
        int awaited = -1;
        std::size_t dropped = 0;
    } cases[] = {
        {"whole reply, then an empty read confirms it", {reply}, {}, 3, 6, true, 2},
        {"split over three reads", {{0x85}, {0x00, 0x02, 0x11}, {0x22, reply[5]}}, {}, 11, 6, true, 4},
        {"empty read before 3 bytes does not end it", {{0x85, 0x00}, {}, {0x02, 0x11, 0x22, reply[5]}}, {}, 11, 6,
         true, 4},
        {"empty read with bytes missing does not end it", {{0x85, 0x00, 0x02, 0x11}, {}, {0x22, reply[5]}}, {}, 11, 6,
         true, 4},
        {"error counts as a read without data", {reply}, {2}, 3, 6, true, 2},
        {"silence spends the budget", {}, {}, 11, 0, false, 11},
        {"reads that bring the reply are not charged", {{0x85}, {0x00, 0x02}, {0x11, 0x22, reply[5]}}, {}, 3, 6, true,
         4},
        {"a byte a read, beyond the budget", {{0x85}, {0x00}, {0x02}, {0x11}, {0x22}, {reply[5]}}, {}, 1, 6, true, 7},
        {"late: the budget of one read is spent waiting", {{}, reply}, {}, 1, 0, false, 1},
        {"bytes behind a whole reply are charged",
         {reply, {0xEE}, {0xEE}, {0xEE}}, {}, 3, 9, false, 4},
        {"two frames back to back: the first length decides", {{reply[0], reply[1], reply[2], reply[3], reply[4],
                                                                 reply[5], other[0], other[1], other[2], other[3]}},
         {}, 3, 10, true, 2},
        // A reply of another command than the one awaited came too late for an earlier
        // exchange: it is dropped, whether it arrives alone, split or with the awaited one.
        {"a late reply before the awaited one", {other, reply}, {}, 3, 6, true, 3, 0x85, 4},
        {"a late reply and the awaited one in one read",
         {{other[0], other[1], other[2], other[3], reply[0], reply[1], reply[2], reply[3], reply[4], reply[5]}}, {}, 3,
         6, true, 2, 0x85, 4},
        {"a late reply split, then the awaited one", {{other[0], other[1]}, {other[2], other[3], reply[0]},
                                                      {reply[1], reply[2], reply[3], reply[4], reply[5]}},
         {}, 3, 6, true, 4, 0x85, 4},
        {"only a late reply: nothing is gathered", {other}, {}, 3, 0, false, 4, 0x85, 4},
        {"the awaited command is kept", {reply}, {}, 3, 6, true, 2, 0x85, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedPort port;
        port.reads.assign(c.reads.begin(), c.reads.end());
        port.errors = c.errors;
        Bytes buf(VortanFrame::kReplyBufferSize, 0);
        VortanFrame::Gathered g = VortanFrame::Gather(std::ref(port), buf.data(), buf.size(), c.budget, c.awaited);
        EXPECT_EQ(g.count, c.count) << c.what;
        EXPECT_EQ(g.dropped, c.dropped) << c.what;
        EXPECT_TRUE(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(g.count), buf.end(),
                                [](uint8_t b) { return b == 0; }))
            << c.what << ": the room behind what was gathered stays zero";
        EXPECT_EQ(g.complete, c.complete) << c.what;
        EXPECT_EQ(g.reads, c.reads_made) << c.what;
        EXPECT_TRUE(std::equal(buf.begin(),
                               buf.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(g.count, 6)),
                               reply.begin()) ||
                    g.count == 0)
            << c.what;
    }
}

TEST(VortanFrame, EndlessTrickleIsBounded) {
    // A reply that announces 8046 bytes and then brings one byte a read, without end.
    ScriptedPort port;
    port.reads.push_back({0x85, 0x1F, 0x6E});
    for (int i = 0; i < 1000; ++i)
        port.reads.push_back({0x01});
    Bytes buf(VortanFrame::kReplyBufferSize, 0);
    VortanFrame::Gathered g = VortanFrame::Gather(std::ref(port), buf.data(), buf.size(), 3);
    EXPECT_FALSE(g.complete);
    EXPECT_EQ(g.reads, VortanFrame::kFreeReads + 3);
}

// A frame longer than the buffer: the replies of two exchanges, 9,000 bytes of payload
// announced in each, on a port that brings them in reads of at most 4,096 bytes.
Bytes LongFrame(uint8_t command) {
    Bytes f(9004, 0x41);
    f[0] = command;
    f[1] = 0x23;  // 9,000 = 0x2328
    f[2] = 0x28;
    return f;
}

TEST(VortanFrame, AReplyLongerThanTheBufferIsReadToItsEndAndNeverWrittenBeyondIt) {
    const Bytes next = {0xBF, 0x00, 0x01, 0x58, 0x01 ^ 0x58};
    ScriptedPort port;
    port.reads.push_back(LongFrame(0x78));
    port.reads.push_back({});
    port.reads.push_back(next);
    Bytes buf(VortanFrame::kReplyBufferSize + 16, 0xAB);  // guard bytes behind the buffer
    std::fill(buf.begin(), buf.begin() + VortanFrame::kReplyBufferSize, 0);
    VortanFrame::Gathered g = VortanFrame::Gather(std::ref(port), buf.data(), VortanFrame::kReplyBufferSize, 3, 0x78);
    EXPECT_EQ(g.count, VortanFrame::kReplyBufferSize);
    EXPECT_EQ(g.overflow, 9004 - VortanFrame::kReplyBufferSize);
    EXPECT_FALSE(g.complete);
    EXPECT_EQ(VortanFrame::CheckReply(0x78, buf.data(), VortanFrame::kReplyBufferSize, g.count).result,
              VortanFrame::kTooLong);
    EXPECT_EQ(port.asked, (std::vector<std::size_t>{4096, 8050 - 4096, 4096, 4096}));
    for (std::size_t i = VortanFrame::kReplyBufferSize; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0xAB);

    // Nothing of it is left for the next exchange, which gets its reply whole.
    Bytes second(VortanFrame::kReplyBufferSize, 0);
    g = VortanFrame::Gather(std::ref(port), second.data(), second.size(), 3, 0xBF);
    EXPECT_TRUE(g.complete);
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 5), next);
}

TEST(VortanFrame, AForeignFrameOfAnyLengthIsDroppedAsItComes) {
    const Bytes reply = {0xBF, 0x00, 0x01, 0x58, 0x01 ^ 0x58};
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        std::size_t count;
        std::size_t dropped;
    } cases[] = {
        {"a long foreign frame alone", {LongFrame(0x78)}, 0, 9004},
        {"a long foreign frame, then the reply", {LongFrame(0x78), reply}, 5, 9004},
        {"a long foreign frame and the reply in one stream",
         {[&] {
             Bytes b = LongFrame(0xA2);
             b.insert(b.end(), reply.begin(), reply.end());
             return b;
         }()},
         5,
         9004},
        {"two long foreign frames, a USB packet a read", {}, 5, 2 * 9004},
        // The buffer's worth of it is passed over, and what comes next begins like the reply.
        {"a long foreign frame cut short, its rest beginning like the reply",
         {[] {
             Bytes b = LongFrame(0x78);
             b.resize(VortanFrame::kReplyBufferSize + 32);
             const Bytes looksLikeReply = {0xBF, 0x00, 0x00, 0x00};
             std::copy(looksLikeReply.begin(), looksLikeReply.end(), b.begin() + VortanFrame::kReplyBufferSize);
             return b;
         }()},
         0,
         VortanFrame::kReplyBufferSize + 32},
    };
    // The last case: the frames come 64 bytes a read, as a USB bridge brings them at the
    // line rate.
    Bytes stream = LongFrame(0x78);
    const Bytes other = LongFrame(0x86);
    stream.insert(stream.end(), other.begin(), other.end());
    stream.insert(stream.end(), reply.begin(), reply.end());
    for (std::size_t i = 0; i < stream.size(); i += 64)
        cases[3].reads.push_back(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(i),
                                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(i + 64, stream.size()))));
    for (const Case& c : cases) {
        ScriptedPort port;
        port.reads.assign(c.reads.begin(), c.reads.end());
        Bytes buf(VortanFrame::kReplyBufferSize, 0);
        VortanFrame::Gathered g = VortanFrame::Gather(std::ref(port), buf.data(), buf.size(), 3, 0xBF);
        EXPECT_EQ(g.count, c.count) << c.what;
        EXPECT_EQ(g.dropped, c.dropped) << c.what;
        EXPECT_EQ(g.complete, c.count != 0) << c.what;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(c.count), reply.begin()))
            << c.what;
        EXPECT_TRUE(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(c.count), buf.end(), [](uint8_t b) {
            return b == 0;
        })) << c.what;
    }
}

// The rest of a frame that an earlier exchange gave up on comes ahead of the greeting's
// reply 75 00 00 00: the reply is found behind it, whatever its last bytes look like.
TEST(VortanFrame, WhatAnEarlierExchangeLeftIsPassedOver) {
    const Bytes greeting = {0x75, 0x00, 0x00, 0x00};
    struct Case {
        const char* what;
        Bytes left;
    } cases[] = {
        {"text and zeros", {'4', 'a', '5', 'd', 0x00, 0x00, 0x5A}},
        {"ending in the awaited code", {'6', 'e', 0x00, 0x75}},
        {"ending in another reply's code", {'6', 'e', 0x00, 0x78}},
        {"ending in another reply's code and a short length", {0x78, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes stream = c.left;
        stream.insert(stream.end(), greeting.begin(), greeting.end());
        ScriptedPort port;
        for (uint8_t b : stream)
            port.reads.push_back({b});  // a byte a read, as a slow device brings them
        Bytes buf(VortanFrame::kReplyBufferSize, 0);
        VortanFrame::Gathered g = VortanFrame::Gather(std::ref(port), buf.data(), buf.size(), 11, 0x75);
        EXPECT_TRUE(g.complete) << c.what;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(g.count)), greeting) << c.what;
        EXPECT_EQ(g.dropped, c.left.size()) << c.what;
    }
}

TEST(VortanFrame, TheStopFunctionEndsTheGatheringWithWhatHasArrived) {
    // A reply that announces 20 bytes and brings one a read: the stop function sees the
    // bytes that have arrived before each read, and ends it after the fifth.
    ScriptedPort port;
    port.reads.push_back({0xBF, 0x00, 0x14});
    for (int i = 0; i < 20; ++i)
        port.reads.push_back({0x41});
    std::vector<std::size_t> seen;
    Bytes buf(VortanFrame::kReplyBufferSize, 0);
    VortanFrame::Gathered g =
        VortanFrame::Gather(std::ref(port), buf.data(), buf.size(), 3, 0xBF, [&](std::size_t received) {
            seen.push_back(received);
            return received >= 5;
        });
    EXPECT_TRUE(g.stopped);
    EXPECT_FALSE(g.complete);
    EXPECT_EQ(g.count, 5u);
    EXPECT_EQ(g.reads, 3);
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 3, 4, 5}));
}

}  // namespace
