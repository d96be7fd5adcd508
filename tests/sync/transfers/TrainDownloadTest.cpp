#include <gtest/gtest.h>

#include <cstring>

#include "sync/protocol/TrainDownload.h"
#include "tests/sync/transfers/HexBytes.h"

namespace {

std::vector<uint8_t> pointBlock(uint16_t first, uint16_t count, uint8_t fill) {
    std::vector<uint8_t> p(24 + 32u * count, fill);
    const uint16_t last = static_cast<uint16_t>(first + count - 1);
    p[18] = static_cast<uint8_t>(first);
    p[19] = static_cast<uint8_t>(first >> 8);
    p[20] = static_cast<uint8_t>(last);
    p[21] = static_cast<uint8_t>(last >> 8);
    p[22] = 0x55;
    return deviceFrame(0x80, p);
}

// Drives a TrainDownload the way the serial loop does, from a script of reads.
struct Driver {
    TrainDownload dl;
    int acks = 0;
    bool ended = false;

    Driver(uint16_t laps, uint16_t points) : dl(laps, points) {}

    // Bytes arriving back to back: as many reads as the read size needs.
    TrainDownload::Step read(const std::vector<uint8_t>& bytes) {
        TrainDownload::Step s = TrainDownload::Step::Reading;
        std::size_t off = 0;
        do {
            std::size_t room = 0;
            uint8_t* at = dl.readTarget(room);
            const std::size_t n = std::min(room, bytes.size() - off);
            std::memcpy(at, bytes.data() + off, n);
            off += n;
            s = dl.onRead(static_cast<long>(n));
        } while (off < bytes.size());
        return s;
    }

    // An empty read; examines a completed packet as the download does.
    TrainDownload::Step silence() {
        const TrainDownload::Step s = dl.onRead(0);
        if (s == TrainDownload::Step::PacketComplete) {
            const TrainPacket p = classifyTrainPacket(dl.packet(), dl.packetSize());
            if (p.kind == TrainPacketKind::End)
                ended = true;
            else if (p.usable()) {
                dl.appendRecords(p.headerSize, p.dataSize);
                ++acks;
            }
        }
        return s;
    }
};

}  // namespace

TEST(TrainDownload, GathersSplitPacketsAndAppendsTheirRecordsInOrder) {
    Driver d(1, 2);
    std::vector<uint8_t> train(56, 0);
    train[0] = 11;
    train[6] = 2;   // two points
    train[16] = 1;  // one lap
    const std::vector<uint8_t> trainFrame = deviceFrame(0x80, train);
    std::vector<uint8_t> lap(24 + 40, 0x4C);
    lap[18] = lap[19] = lap[20] = lap[21] = 0;
    lap[22] = 0xAA;
    const std::vector<uint8_t> lapFrame = deviceFrame(0x80, lap);

    // The training record arrives in two pieces; an empty read before its length is known
    // does not end it.
    EXPECT_EQ(TrainDownload::Step::Reading, d.read({trainFrame.begin(), trainFrame.begin() + 2}));
    EXPECT_EQ(TrainDownload::Step::Reading, d.silence());
    EXPECT_EQ(TrainDownload::Step::Reading, d.read({trainFrame.begin() + 2, trainFrame.end()}));
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    // Bytes behind the announced length go with their packet.
    std::vector<uint8_t> lapAndNoise = lapFrame;
    lapAndNoise.insert(lapAndNoise.end(), {0x80, 0x00, 0x01});
    d.read(lapAndNoise);
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    d.read(pointBlock(0, 2, 0x50));
    d.silence();
    d.read(hexBytes("8A 00 00 00"));
    d.silence();

    EXPECT_TRUE(d.ended);
    EXPECT_EQ(3, d.acks);
    ASSERT_EQ(56u + 40 + 64, d.dl.recordsFilled());
    const std::vector<uint8_t>& r = d.dl.records();
    EXPECT_TRUE(std::equal(train.begin(), train.end(), r.begin()));
    EXPECT_EQ(std::vector<uint8_t>(40, 0x4C), std::vector<uint8_t>(r.begin() + 56, r.begin() + 96));
    EXPECT_EQ(std::vector<uint8_t>(64, 0x50), std::vector<uint8_t>(r.begin() + 96, r.begin() + 160));
    EXPECT_EQ(0, r[160]);
}

TEST(TrainDownload, EachPacketHasItsOwnReadBudget) {
    Driver d(0, 0);
    // Three packets, each after 90 silent reads: 270 reads in all, far beyond one budget.
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 90; ++i)
            ASSERT_EQ(TrainDownload::Step::Reading, d.silence()) << "packet " << k << " read " << i;
        d.read(pointBlock(static_cast<uint16_t>(k), 1, 0x22));
        ASSERT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    }
    EXPECT_EQ(3, d.acks);
    // A silent device: the 100th read without a complete packet gives up.
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(TrainDownload::Step::Reading, d.silence());
    EXPECT_EQ(TrainDownload::Step::GaveUp, d.silence());
    EXPECT_FALSE(d.ended);
}

TEST(TrainDownload, ALongPacketInManySmallReadsIsNotCutOff) {
    Driver d(0, 250);
    const std::vector<uint8_t> block = pointBlock(0, 250, 0x44);  // 8028 bytes
    for (std::size_t off = 0; off < block.size(); off += 16) {
        const std::vector<uint8_t> piece(block.begin() + off, block.begin() + std::min(block.size(), off + 16));
        ASSERT_EQ(TrainDownload::Step::Reading, d.read(piece)) << off;
    }
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    EXPECT_EQ(8000u, d.dl.recordsFilled());
}

TEST(TrainDownload, APacketFollowedByMoreBytesThanTheBufferHoldsIsTakenWhole) {
    // A device that sends its packet again before the acknowledgement: the first copy is
    // taken once the buffer is full, the rest is dropped until the line falls quiet.
    Driver d(0, 250);
    std::vector<uint8_t> twice = pointBlock(0, 200, 0x66);  // 6428 bytes
    const std::vector<uint8_t> again = twice;
    twice.insert(twice.end(), again.begin(), again.end());
    std::size_t off = 0, complete = 0;
    while (off < twice.size()) {
        std::size_t room = 0;
        uint8_t* at = d.dl.readTarget(room);
        ASSERT_GT(room, 0u);
        const std::size_t n = std::min(room, twice.size() - off);
        std::memcpy(at, twice.data() + off, n);
        off += n;
        if (d.dl.onRead(static_cast<long>(n)) == TrainDownload::Step::PacketComplete) {
            ++complete;
            EXPECT_EQ(6428u, d.dl.packetSize());
            EXPECT_EQ(TrainPacketKind::Points, classifyTrainPacket(d.dl.packet(), d.dl.packetSize()).kind);
        }
    }
    EXPECT_EQ(1u, complete);
    EXPECT_EQ(TrainDownload::Step::Reading, d.silence());
    d.read(pointBlock(200, 1, 0x77));
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
}

TEST(TrainDownload, RecordsStopAtTheEndOfTheRecordBuffer) {
    Driver d(0, 0);
    const std::size_t size = d.dl.records().size();
    const std::size_t blocks = size / (32 * 250) + 2;
    for (std::size_t k = 0; k < blocks; ++k) {
        d.read(pointBlock(static_cast<uint16_t>(k * 250), 250, static_cast<uint8_t>(k)));
        ASSERT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    }
    EXPECT_EQ(size, d.dl.recordsFilled());
    EXPECT_EQ(size / (32 * 250), d.dl.records().back());  // the block that fitted in part
}

TEST(TrainDownload, RecordBufferFitsWhatTheListEntryDescribes) {
    EXPECT_EQ(204800u, TrainDownload::recordBufferSize(1, 6000));
    EXPECT_EQ(56u + 40 * 3 + 32 * 20000, TrainDownload::recordBufferSize(3, 20000));
    EXPECT_EQ(56u + 40 * 65535 + 32 * 65535, TrainDownload::recordBufferSize(65535, 65535));
}

TEST(TrainDownload, APacketTooLongForTheBufferIsLostWithoutOverrun) {
    Driver d(0, 0);
    std::vector<uint8_t> huge = {0x80, 0x27, 0x10};  // announces 10000 payload bytes
    huge.resize(10004, 0x55);
    d.read(huge);
    d.silence();
    d.silence();
    EXPECT_EQ(0, d.acks);
    // The next packet gathers from the start of the buffer and is taken.
    d.read(pointBlock(0, 1, 0x33));
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    EXPECT_EQ(1, d.acks);
    EXPECT_EQ(32u, d.dl.recordsFilled());
}
