#include <gtest/gtest.h>

#include <cstring>

#include "sync/protocol/TrackUpload.h"
#include "tests/sync/transfers/HexBytes.h"

namespace {

// A training record of `laps` laps and `points` points, with a recognisable start time.
std::vector<uint8_t> train(uint16_t laps, uint16_t points) {
    std::vector<uint8_t> t(56, 0);
    const uint8_t start[] = {12, 5, 6, 7, 8, 9};
    std::memcpy(t.data(), start, sizeof start);
    t[6] = static_cast<uint8_t>(points);
    t[7] = static_cast<uint8_t>(points >> 8);
    t[16] = static_cast<uint8_t>(laps);
    t[17] = static_cast<uint8_t>(laps >> 8);
    return t;
}

// Tables whose every record carries its own index, so a block shows which records it holds.
std::vector<uint8_t> table(std::size_t count, std::size_t recordSize) {
    std::vector<uint8_t> t(count * recordSize, 0);
    for (std::size_t i = 0; i < count; ++i) {
        t[i * recordSize] = static_cast<uint8_t>(i);
        t[i * recordSize + 1] = static_cast<uint8_t>(i >> 8);
    }
    return t;
}

std::vector<uint8_t> indexReply(uint16_t index) {
    return deviceFrame(0x92, {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)});
}

// Delivers one reply in one read and the empty read that completes it.
TrackUpload::Outcome reply(TrackUpload& up, const std::vector<uint8_t>& bytes) {
    std::size_t room = 0;
    uint8_t* at = up.readTarget(room);
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(at, bytes.data(), n);
    const TrackUpload::Outcome first = up.onRead(static_cast<long>(n));
    EXPECT_EQ(TrackUpload::Outcome::Waiting, first);
    return up.onRead(0);
}

struct Block {
    uint8_t type;
    uint16_t first;
    uint16_t last;
    std::size_t frameSize;
    bool operator==(const Block& o) const {
        return type == o.type && first == o.first && last == o.last && frameSize == o.frameSize;
    }
};

std::ostream& operator<<(std::ostream& os, const Block& b) {
    return os << std::hex << "{" << int(b.type) << " " << b.first << ".." << b.last << std::dec << " " << b.frameSize
              << "}";
}

Block describe(const std::vector<uint8_t>& f) {
    return {f[4 + 22], static_cast<uint16_t>(f[4 + 18] | f[4 + 19] << 8),
            static_cast<uint16_t>(f[4 + 20] | f[4 + 21] << 8), f.size()};
}

// Runs an upload against a device that names, in each reply, the index that follows the
// block it just received (0 after the training record and after the last lap block).
std::vector<Block> runAgainstCooperativeDevice(uint16_t laps, uint16_t points) {
    TrackUpload up(train(laps, points), table(laps, 40), table(points, 32));
    std::vector<Block> sent;
    uint16_t next = 0;
    for (int guard = 0; guard < 2000; ++guard) {
        const TrackUpload::Outcome o = reply(up, indexReply(next));
        if (o != TrackUpload::Outcome::SendBlock && o != TrackUpload::Outcome::SendLast) {
            ADD_FAILURE() << "unexpected outcome " << static_cast<int>(o);
            break;
        }
        const Block b = describe(up.frame());
        sent.push_back(b);
        const bool lastLapBlock = b.type == 0xAA && static_cast<uint16_t>(b.last + 1) == laps;
        next = lastLapBlock ? 0 : static_cast<uint16_t>(b.last + 1);
        if (o == TrackUpload::Outcome::SendLast) break;
    }
    return sent;
}

}  // namespace

TEST(TrackUpload, OnePointTrainingGoesOutAsThreeExactFrames) {
    std::vector<uint8_t> lap(40, 0);  // wStartPt 0, wEndPt 0
    // 45.5, -70.25 degrees, 123 m, 2.5 m/s, heart rate 130, cadence 85
    const std::vector<uint8_t> point = hexBytes(
        "60 46 b6 02 f0 11 d0 fb 7b 00 00 00 84 03 00 00 "
        "82 00 00 00 00 00 00 00 55 00 00 00 00 00 00 00");
    TrackUpload up(train(1, 1), lap, point);
    ASSERT_TRUE(up.valid());

    EXPECT_EQ(hexBytes("02 00 39 90 0c 05 06 07 08 09 01 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
                       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                       "00 00 00 00 a0"),
              up.trainFrame());
    ASSERT_EQ(TrackUpload::Outcome::SendBlock, reply(up, indexReply(0)));
    EXPECT_EQ(hexBytes("02 00 41 91 0c 05 06 07 08 09 01 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 aa 00 "
                       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                       "00 00 00 00 00 00 00 00 00 00 00 00 73"),
              up.frame());
    ASSERT_EQ(TrackUpload::Outcome::SendLast, reply(up, indexReply(0)));
    EXPECT_EQ(hexBytes("02 00 39 91 0c 05 06 07 08 09 01 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 55 00 "
                       "60 46 b6 02 f0 11 d0 fb 7b 00 00 00 84 03 00 00 82 00 00 00 00 00 00 00 55 00 00 00 "
                       "00 00 00 00 87"),
              up.frame());
}

TEST(TrackUpload, SplitsLapsBy56AndPointsBy63) {
    struct Case {
        uint16_t laps, points;
        std::vector<Block> blocks;
    };
    const std::vector<Case> cases = {
        {0, 1, {{0xAA, 0, 0xFFFF, 29}, {0x55, 0, 0, 61}}},
        {1, 0, {{0xAA, 0, 0, 69}, {0x55, 0, 0xFFFF, 29}}},
        {56, 63, {{0xAA, 0, 55, 2269}, {0x55, 0, 62, 2045}}},
        {57, 64, {{0xAA, 0, 55, 2269}, {0xAA, 56, 56, 69}, {0x55, 0, 62, 2045}, {0x55, 63, 63, 61}}},
        {1, 126, {{0xAA, 0, 0, 69}, {0x55, 0, 62, 2045}, {0x55, 63, 125, 2045}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.laps << " laps, " << c.points << " points");
        EXPECT_EQ(c.blocks, runAgainstCooperativeDevice(c.laps, c.points));
    }
}

TEST(TrackUpload, BlocksCarryTheRecordsOfTheirRange) {
    TrackUpload up(train(1, 100), table(1, 40), table(100, 32));
    reply(up, indexReply(0));
    reply(up, indexReply(0));
    ASSERT_EQ(TrackUpload::Outcome::SendLast, reply(up, indexReply(63)));
    const std::vector<uint8_t>& f = up.frame();
    ASSERT_EQ(29u + 37 * 32, f.size());
    for (std::size_t i = 0; i < 37; ++i)
        EXPECT_EQ(63 + i, f[28 + i * 32]) << i;
}

TEST(TrackUpload, TheDeviceSteersWithItsIndex) {
    TrackUpload up(train(1, 200), table(1, 40), table(200, 32));
    reply(up, indexReply(0));            // lap block
    reply(up, indexReply(0));            // points 0..62
    reply(up, hexBytes("93 00 00 00"));  // not an index: go on
    EXPECT_EQ((Block{0x55, 63, 125, 2045}), describe(up.frame()));
    reply(up, indexReply(10));  // asks again from 10
    EXPECT_EQ((Block{0x55, 10, 72, 2045}), describe(up.frame()));
    reply(up, hexBytes("92 00 01 07 06"));  // too short to carry an index
    EXPECT_EQ((Block{0x55, 73, 135, 2045}), describe(up.frame()));
    EXPECT_EQ(TrackUpload::Outcome::SendLast, reply(up, indexReply(200)));  // empty tail
    EXPECT_EQ((Block{0x55, 200, 199, 29}), describe(up.frame()));
}

TEST(TrackUpload, AnIndexBeyondTheDataFails) {
    TrackUpload up(train(2, 10), table(2, 40), table(10, 32));
    EXPECT_EQ(TrackUpload::Outcome::BadIndex, reply(up, indexReply(3)));

    TrackUpload points(train(2, 10), table(2, 40), table(10, 32));
    reply(points, indexReply(0));
    EXPECT_EQ(TrackUpload::Outcome::BadIndex, reply(points, indexReply(11)));
}

TEST(TrackUpload, SilenceEndsAfter31CyclesWithoutProgress) {
    TrackUpload silent(train(1, 5), table(1, 40), table(5, 32));
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(TrackUpload::Outcome::Waiting, silent.onRead(0)) << i;
    EXPECT_EQ(TrackUpload::Outcome::NoReply, silent.onRead(0));

    // The limit counts the cycles since the last progress: a reply completed in the 31st
    // cycle whose block carries new records starts the count again.
    TrackUpload slow(train(1, 5), table(1, 40), table(5, 32));
    for (int i = 0; i < 29; ++i)
        ASSERT_EQ(TrackUpload::Outcome::Waiting, slow.onRead(-1)) << i;
    EXPECT_EQ(TrackUpload::Outcome::SendBlock, reply(slow, indexReply(0)));
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(TrackUpload::Outcome::Waiting, slow.onRead(0)) << i;
    EXPECT_EQ(TrackUpload::Outcome::NoReply, slow.onRead(0));
}

TEST(TrackUpload, RepliesAreGatheredAcrossReadsAndExtraBytesDropped) {
    TrackUpload up(train(1, 100), table(1, 40), table(100, 32));
    reply(up, indexReply(0));
    // Two replies in one read: one block, from the first reply's index.
    std::vector<uint8_t> two = indexReply(0);
    const std::vector<uint8_t> second = indexReply(50);
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(TrackUpload::Outcome::SendBlock, reply(up, two));
    EXPECT_EQ((Block{0x55, 0, 62, 2045}), describe(up.frame()));
    // A reply split over reads completes at the first empty read after its last byte.
    const std::vector<uint8_t> r = indexReply(63);
    std::size_t room = 0;
    std::memcpy(up.readTarget(room), r.data(), 2);
    EXPECT_EQ(TrackUpload::Outcome::Waiting, up.onRead(2));
    EXPECT_EQ(TrackUpload::Outcome::Waiting, up.onRead(0));
    std::memcpy(up.readTarget(room), r.data() + 2, r.size() - 2);
    EXPECT_EQ(TrackUpload::Outcome::Waiting, up.onRead(static_cast<long>(r.size() - 2)));
    EXPECT_EQ(TrackUpload::Outcome::SendLast, up.onRead(0));
    EXPECT_EQ((Block{0x55, 63, 99, 29 + 37 * 32}), describe(up.frame()));
}

TEST(TrackUpload, CountsBeyondTheTablesAreRefused) {
    EXPECT_FALSE(TrackUpload(train(2, 1), table(1, 40), table(1, 32)).valid());
    EXPECT_FALSE(TrackUpload(train(1, 2), table(1, 40), table(1, 32)).valid());
    EXPECT_TRUE(TrackUpload(train(1, 1), table(1, 40), table(1, 32)).valid());
}

TEST(TrackUpload, ADeviceThatKeepsAskingForWhatItHasEndsAfter31CyclesWithoutProgress) {
    // Asks for point 0 after every block: the first point block is progress, its copies
    // are not. A block takes two cycles (the reply's read and the empty read after it).
    TrackUpload up(train(1, 200), table(1, 40), table(200, 32));
    ASSERT_EQ(TrackUpload::Outcome::SendBlock, reply(up, indexReply(0)));  // laps
    ASSERT_EQ(TrackUpload::Outcome::SendBlock, reply(up, indexReply(0)));  // points 0..62
    EXPECT_EQ(0, up.cycles());
    int copies = 0;
    for (;;) {
        std::size_t room = 0;
        const std::vector<uint8_t> r = indexReply(0);
        std::memcpy(up.readTarget(room), r.data(), r.size());
        TrackUpload::Outcome o = up.onRead(static_cast<long>(r.size()));
        if (o == TrackUpload::Outcome::Waiting) o = up.onRead(0);
        if (o != TrackUpload::Outcome::SendBlock) {
            EXPECT_EQ(TrackUpload::Outcome::NoReply, o);
            break;
        }
        EXPECT_EQ((Block{0x55, 0, 62, 2045}), describe(up.frame()));
        ASSERT_LT(++copies, 100);
    }
    EXPECT_EQ(15, copies);
    EXPECT_EQ(TrackUpload::kCycleLimit, up.cycles());

    // Asking again from within what was sent is progress once the block reaches further.
    TrackUpload back(train(1, 200), table(1, 40), table(200, 32));
    reply(back, indexReply(0));
    reply(back, indexReply(0));  // points 0..62
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(TrackUpload::Outcome::Waiting, back.onRead(0)) << i;
    EXPECT_EQ(TrackUpload::Outcome::SendBlock, reply(back, indexReply(10)));  // 10..72
    EXPECT_EQ(0, back.cycles());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(TrackUpload::Outcome::Waiting, back.onRead(0)) << i;
    EXPECT_EQ(TrackUpload::Outcome::SendBlock, reply(back, indexReply(10)));  // 10..72 again
    EXPECT_EQ(22, back.cycles());
}
