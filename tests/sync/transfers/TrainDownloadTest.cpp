/*
 * Exercises TrainDownload by building device frames for training records, lap blocks and point
 * blocks, then feeding them through a Driver that imitates the serial loop. Bytes go into the
 * buffer that readTarget hands out, and onRead reports each read. An empty read completes a
 * gathered packet, which is then classified with classifyTrainPacket and judged. The Driver counts
 * acknowledgements and notes the End verdict, so each test can check what was acknowledged and
 * what landed in records(), and in which order. The cases cover split and over-long packets,
 * per-packet read budgets, the packet budget spent by damaged or repeated packets, record buffer
 * sizing, and the order and count rules a training must satisfy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sync/protocol/TrainDownload.h"
#include "tests/sync/transfers/HexBytes.h"

namespace {

using Verdict = TrainDownload::Verdict;

// Builds one block frame: a 24-byte header with the first and last record index little-endian at
// bytes 18-19 and 20-21 and the type at byte 22, then count records of recordSize bytes; every
// other byte is fill. For first 4 and count 2, last is 5. count must be at least 1: with 0, last
// wraps to first - 1 modulo 65536.
std::vector<uint8_t> block(uint8_t type, std::size_t recordSize, uint16_t first, uint16_t count, uint8_t fill) {
    std::vector<uint8_t> p(24 + recordSize * count, fill);
    const uint16_t last = static_cast<uint16_t>(first + count - 1);
    p[18] = static_cast<uint8_t>(first);
    p[19] = static_cast<uint8_t>(first >> 8);
    p[20] = static_cast<uint8_t>(last);
    p[21] = static_cast<uint8_t>(last >> 8);
    p[22] = type;
    return deviceFrame(0x80, p);
}

// Point blocks are marked 0x55 and carry 32 bytes a point, so 250 points make a frame of 3 + 24 +
// 8000 + 1 = 8028 bytes.
std::vector<uint8_t> pointBlock(uint16_t first, uint16_t count, uint8_t fill) {
    return block(0x55, 32, first, count, fill);
}

// Lap blocks are marked 0xAA and carry 40 bytes a lap.
std::vector<uint8_t> lapBlock(uint16_t first, uint16_t count, uint8_t fill) {
    return block(0xAA, 40, first, count, fill);
}

// The training record's packet, announcing `laps` laps and `points` points.
std::vector<uint8_t> trainingPacket(uint16_t laps, uint16_t points) {
    // Counts are little-endian, points at bytes 6-7 and laps at 16-17; byte 22 stays 0, so the
    // packet is not taken for a lap or point block.
    std::vector<uint8_t> train(56, 0);
    train[0] = 11;
    train[6] = static_cast<uint8_t>(points);
    train[7] = static_cast<uint8_t>(points >> 8);
    train[16] = static_cast<uint8_t>(laps);
    train[17] = static_cast<uint8_t>(laps >> 8);
    return deviceFrame(0x80, train);
}

// Drives a TrainDownload the way the serial loop does, from a script of reads.
struct Driver {
    TrainDownload dl;
    // acks counts Records and Nothing verdicts, the ones the loop answers; ended is set by an End
    // verdict; verdicts keeps every verdict in arrival order.
    int acks = 0;
    bool ended = false;
    std::vector<Verdict> verdicts;

    Driver(uint16_t laps, uint16_t points) : dl(laps, points) {}

    // Bytes arriving back to back: as many reads as the read size needs.
    TrainDownload::Step read(const std::vector<uint8_t>& bytes) {
        // Each pass copies only as much as readTarget has room for, so one call may become several
        // reads, and the step returned is the last read's. The loop tests after a pass, so an
        // empty vector still makes one onRead(0).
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

    // An empty read; judges a completed packet as the download does.
    TrainDownload::Step silence() {
        // The packet is judged with its usability, whether it is the end packet, and its header
        // and data sizes, as the download would.
        const TrainDownload::Step s = dl.onRead(0);
        if (s == TrainDownload::Step::PacketComplete) {
            const TrainPacket p = classifyTrainPacket(dl.packet(), dl.packetSize());
            const Verdict v = dl.judge(p.usable(), p.kind == TrainPacketKind::End, p.headerSize, p.dataSize);
            verdicts.push_back(v);
            if (v == Verdict::End) ended = true;
            // End, Dropped, Spent, Beyond, Unfinished and OutOfOrder are not acknowledged.
            if (v == Verdict::Records || v == Verdict::Nothing) ++acks;
        }
        return s;
    }

    // One whole packet and the empty read that completes it; answers its verdict.
    Verdict packet(const std::vector<uint8_t>& bytes) {
        read(bytes);
        const std::size_t before = verdicts.size();
        EXPECT_EQ(TrainDownload::Step::PacketComplete, silence());
        // If the empty read did not complete the packet, no verdict was added and Dropped is
        // answered alongside the failed expectation.
        return verdicts.size() > before ? verdicts.back() : Verdict::Dropped;
    }
};

}  // namespace

TEST(TrainDownload, GathersSplitPacketsAndAppendsTheirRecordsInOrder) {
    Driver d(1, 2);
    // Built by hand so that train holds the exact payload expected at the start of records().
    std::vector<uint8_t> train(56, 0);
    train[0] = 11;
    train[6] = 2;   // two points
    train[16] = 1;  // one lap
    const std::vector<uint8_t> trainFrame = deviceFrame(0x80, train);
    std::vector<uint8_t> lap(24 + 40, 0x4C);
    // Index range 0..0: one lap, so the 40 fill bytes after the header are the whole record.
    lap[18] = lap[19] = lap[20] = lap[21] = 0;
    lap[22] = 0xAA;
    const std::vector<uint8_t> lapFrame = deviceFrame(0x80, lap);

    // The training record arrives in two pieces; an empty read before its length is known
    // does not end it.
    EXPECT_EQ(TrainDownload::Step::Reading, d.read({trainFrame.begin(), trainFrame.begin() + 2}));
    // After two bytes the length is not yet known, so the empty read keeps gathering.
    EXPECT_EQ(TrainDownload::Step::Reading, d.silence());
    EXPECT_EQ(TrainDownload::Step::Reading, d.read({trainFrame.begin() + 2, trainFrame.end()}));
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    // Bytes behind the announced length go with their packet.
    std::vector<uint8_t> lapAndNoise = lapFrame;
    // Three bytes past the announced end; the packet still completes and is judged as a lap block.
    lapAndNoise.insert(lapAndNoise.end(), {0x80, 0x00, 0x01});
    d.read(lapAndNoise);
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    d.read(pointBlock(0, 2, 0x50));
    d.silence();
    // The end packet answers End, which ends the training but is not acknowledged, so acks stays
    // at 3: training record, lap block, point block.
    d.read(hexBytes("8A 00 00 00"));
    d.silence();

    EXPECT_TRUE(d.ended);
    EXPECT_EQ(3, d.acks);
    // 56 training bytes, 40 for the lap, 2 × 32 for the points: 160 in all; block headers are not
    // stored.
    ASSERT_EQ(56u + 40 + 64, d.dl.recordsFilled());
    const std::vector<uint8_t>& r = d.dl.records();
    EXPECT_TRUE(std::equal(train.begin(), train.end(), r.begin()));
    EXPECT_EQ(std::vector<uint8_t>(40, 0x4C), std::vector<uint8_t>(r.begin() + 56, r.begin() + 96));
    EXPECT_EQ(std::vector<uint8_t>(64, 0x50), std::vector<uint8_t>(r.begin() + 96, r.begin() + 160));
    // The byte after the last record is still zero, so the noise bytes were not appended.
    EXPECT_EQ(0, r[160]);
}

TEST(TrainDownload, EachPacketHasItsOwnReadBudget) {
    // Three points announced, so the one-point blocks 0, 1 and 2 all bring records.
    Driver d(0, 3);
    // Four packets, each after 90 silent reads: 360 reads in all, far beyond one budget.
    for (int k = 0; k < 4; ++k) {
        // 90 silent reads stay within one packet's budget, and each completed packet starts a
        // fresh count, so 360 reads in all never give up.
        for (int i = 0; i < 90; ++i)
            ASSERT_EQ(TrainDownload::Step::Reading, d.silence()) << "packet " << k << " read " << i;
        d.read(k == 0 ? trainingPacket(0, 3) : pointBlock(static_cast<uint16_t>(k - 1), 1, 0x22));
        ASSERT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    }
    EXPECT_EQ(4, d.acks);
    // A silent device: the 100th read without a complete packet gives up.
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(TrainDownload::Step::Reading, d.silence());
    EXPECT_EQ(TrainDownload::Step::GaveUp, d.silence());
    EXPECT_FALSE(d.ended);
}

TEST(TrainDownload, ALongPacketInManySmallReadsIsNotCutOff) {
    Driver d(0, 250);
    ASSERT_EQ(Verdict::Records, d.packet(trainingPacket(0, 250)));
    const std::vector<uint8_t> block = pointBlock(0, 250, 0x44);  // 8028 bytes
    // 8028 bytes in 16-byte pieces take 502 reads, far more than the 100 silent reads that give
    // up, yet each answers Reading: reads that bring bytes do not spend the budget, and the packet
    // waits for the empty read.
    for (std::size_t off = 0; off < block.size(); off += 16) {
        const std::vector<uint8_t> piece(block.begin() + off, block.begin() + std::min(block.size(), off + 16));
        ASSERT_EQ(TrainDownload::Step::Reading, d.read(piece)) << off;
    }
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    // 250 points of 32 bytes follow the 56-byte training record.
    EXPECT_EQ(56u + 8000, d.dl.recordsFilled());
}

TEST(TrainDownload, APacketFollowedByMoreBytesThanTheBufferHoldsIsTakenWhole) {
    // A device that sends its packet again before the acknowledgement: the first copy is
    // taken once the buffer is full, the rest is dropped until the line falls quiet.
    Driver d(0, 250);
    // 3 + 24 + 200 × 32 + 1 = 6428 bytes; the two copies make 12856.
    std::vector<uint8_t> twice = pointBlock(0, 200, 0x66);  // 6428 bytes
    const std::vector<uint8_t> again = twice;
    twice.insert(twice.end(), again.begin(), again.end());
    std::size_t off = 0, complete = 0;
    // Feeds readTarget and onRead directly, without judging, so completion shows at the read that
    // fills the buffer rather than at an empty read.
    while (off < twice.size()) {
        std::size_t room = 0;
        uint8_t* at = d.dl.readTarget(room);
        // Room never drops to zero, even after the packet is taken, so the duplicate is read and
        // thrown away rather than stalling the loop.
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
    // The dropped copy yields no packet at the empty read.
    EXPECT_EQ(TrainDownload::Step::Reading, d.silence());
    d.read(pointBlock(200, 1, 0x77));
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
}

TEST(TrainDownload, RecordsStopAtTheEndOfTheRecordBuffer) {
    // Appended as they stand, past what any announcement would let through.
    Driver d(0, 0);
    // appendRecords is called directly, without judge, so no announcement limits what is appended.
    const std::size_t size = d.dl.records().size();
    // Two blocks of 8000 bytes more than fit whole: for a buffer of 204800 bytes that is 27
    // blocks, of which block 25 fits 4800 bytes and block 26 none.
    const std::size_t blocks = size / (32 * 250) + 2;
    for (std::size_t k = 0; k < blocks; ++k) {
        d.read(pointBlock(static_cast<uint16_t>(k * 250), 250, static_cast<uint8_t>(k)));
        ASSERT_EQ(TrainDownload::Step::PacketComplete, d.dl.onRead(0));
        const TrainPacket p = classifyTrainPacket(d.dl.packet(), d.dl.packetSize());
        d.dl.appendRecords(p.headerSize, p.dataSize);
    }
    EXPECT_EQ(size, d.dl.recordsFilled());
    // The last byte of the buffer comes from block size / 8000, the one cut off partway.
    EXPECT_EQ(size / (32 * 250), d.dl.records().back());  // the block that fitted in part
}

TEST(TrainDownload, RecordBufferFitsWhatTheListEntryDescribes) {
    // For one lap and 6000 points the parts sum to 56 + 40 + 192000 = 192096, yet the size is
    // 204800, so a small training gets more than its sum; the two larger announcements get exactly
    // theirs, up to the 16-bit maxima.
    EXPECT_EQ(204800u, TrainDownload::recordBufferSize(1, 6000));
    EXPECT_EQ(56u + 40 * 3 + 32 * 20000, TrainDownload::recordBufferSize(3, 20000));
    EXPECT_EQ(56u + 40 * 65535 + 32 * 65535, TrainDownload::recordBufferSize(65535, 65535));
}

TEST(TrainDownload, APacketTooLongForTheBufferIsLostWithoutOverrun) {
    Driver d(0, 1);
    ASSERT_EQ(Verdict::Records, d.packet(trainingPacket(0, 1)));
    // 3 + 10000 + 1 = 10004 bytes, more than the packet buffer holds.
    std::vector<uint8_t> huge = {0x80, 0x27, 0x10};  // announces 10000 payload bytes
    huge.resize(10004, 0x55);
    d.read(huge);
    // Two empty reads; neither gives an acknowledged verdict, so acks stays at 1.
    d.silence();
    d.silence();
    EXPECT_EQ(1, d.acks);
    // The next packet gathers from the start of the buffer and is taken.
    d.read(pointBlock(0, 1, 0x33));
    EXPECT_EQ(TrainDownload::Step::PacketComplete, d.silence());
    EXPECT_EQ(2, d.acks);
    // Only the training record and the one point are kept, none of the 0x55 bytes.
    EXPECT_EQ(56u + 32, d.dl.recordsFilled());
}

TEST(TrainDownload, DamagedPacketsUseUpTheTrainingsBudget) {
    Driver d(1, 2);
    std::vector<uint8_t> damaged = trainingPacket(1, 2);
    // Flipping every bit of the check byte makes classifyTrainPacket refuse the packet.
    damaged.back() ^= 0xFF;
    // Each damaged packet is complete and then dropped, so no packet's own read budget runs
    // out; the training's budget does.
    for (int i = 1; i < TrainDownload::kWastedPackets; ++i)
        ASSERT_EQ(Verdict::Dropped, d.packet(damaged)) << i;
    // Packets 1 to kWastedPackets - 1 answered Dropped and this one, number kWastedPackets,
    // answers Spent; nothing was acknowledged or appended, not even the training record.
    EXPECT_EQ(Verdict::Spent, d.packet(damaged));
    EXPECT_EQ(0, d.acks);
    EXPECT_EQ(0u, d.dl.recordsFilled());
}

TEST(TrainDownload, ABlockSentAgainIsAcknowledgedButKeptOnce) {
    Driver d(1, 100);
    ASSERT_EQ(Verdict::Records, d.packet(trainingPacket(1, 100)));
    ASSERT_EQ(Verdict::Records, d.packet(lapBlock(0, 1, 0x4C)));
    // After the 56-byte record and the 40-byte lap, points 0-49 land from offset 96.
    ASSERT_EQ(Verdict::Records, d.packet(pointBlock(0, 50, 0x50)));
    // The same block again (the device missed our acknowledgement): acknowledged, nothing
    // appended. Then a block overlapping it: only its new records count.
    EXPECT_EQ(Verdict::Nothing, d.packet(pointBlock(0, 50, 0x50)));
    // Points 40-99: the first ten overlap and are skipped, and the other 50 follow point 49.
    EXPECT_EQ(Verdict::Records, d.packet(pointBlock(40, 60, 0x51)));
    EXPECT_EQ(Verdict::End, d.packet(hexBytes("8A 00 00 00")));

    // Five acknowledgements: training, lap, points 0-49, the repeat, points 50-99; End is not
    // counted.
    EXPECT_EQ(5, d.acks);
    EXPECT_EQ(1, std::count(d.verdicts.begin(), d.verdicts.end(), Verdict::Nothing));
    ASSERT_EQ(56u + 40 + 100 * 32, d.dl.recordsFilled());
    const std::vector<uint8_t>& r = d.dl.records();
    // Point 49 still holds 0x50 from the first block, while point 50 through the last byte of
    // point 99 hold 0x51 from the overlapping one.
    EXPECT_EQ(0x50, r[96 + 49 * 32]);
    EXPECT_EQ(0x51, r[96 + 50 * 32]);
    EXPECT_EQ(0x51, r[96 + 99 * 32 + 31]);
}

TEST(TrainDownload, ABlockRepeatedWithoutEndUsesUpTheBudget) {
    Driver d(0, 300);
    // 300 points announced, so points 0-199 leave the training unfinished and the repeats are
    // neither Beyond nor End.
    ASSERT_EQ(Verdict::Records, d.packet(trainingPacket(0, 300)));
    ASSERT_EQ(Verdict::Records, d.packet(pointBlock(0, 200, 0x33)));
    // Nothing verdicts spend the same budget as damaged packets: after the first block,
    // kWastedPackets - 1 repeats answer Nothing and the next answers Spent.
    for (int i = 1; i < TrainDownload::kWastedPackets; ++i)
        ASSERT_EQ(Verdict::Nothing, d.packet(pointBlock(0, 200, 0x33))) << i;
    EXPECT_EQ(Verdict::Spent, d.packet(pointBlock(0, 200, 0x33)));
    // A second training record brings nothing either.
    Driver t(0, 0);
    ASSERT_EQ(Verdict::Records, t.packet(trainingPacket(0, 0)));
    // The repeated training record is acknowledged as Nothing, and its 56 bytes are kept once.
    EXPECT_EQ(Verdict::Nothing, t.packet(trainingPacket(0, 0)));
    EXPECT_EQ(56u, t.dl.recordsFilled());
}

TEST(TrainDownload, ATrainingThatRunsPastItsAnnouncementFails) {
    struct Case {
        const char* what;
        uint16_t entryLaps, entryPoints;  // the list entry's announcement
        std::vector<std::vector<uint8_t>> packets;
        Verdict last;
    };
    // In the first case the block covers points 5-10 with only 0-9 announced, and it comes before
    // the lap with points 0-4 missing, yet Beyond is expected. In the fourth the entry announces
    // nothing, the training record announces 2 laps and 9000 points, and all 251 points sent are
    // taken.
    const std::vector<Case> cases = {
        {"a point past the training record's count",
         1,
         10,
         {trainingPacket(1, 10), pointBlock(5, 6, 1)},
         Verdict::Beyond},
        {"a lap past the training record's count", 1, 10, {trainingPacket(1, 10), lapBlock(0, 2, 1)}, Verdict::Beyond},
        {"the training record counts, not the list entry",
         1,
         10,
         {trainingPacket(1, 4), pointBlock(4, 1, 1)},
         Verdict::Beyond},
        {"a training record that announces more than the list entry",
         0,
         0,
         {trainingPacket(2, 9000), lapBlock(0, 2, 1), pointBlock(0, 250, 2), pointBlock(250, 1, 3)},
         Verdict::Records},
        {"the last announced point", 0, 3, {trainingPacket(0, 3), pointBlock(0, 3, 1)}, Verdict::Records},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver d(c.entryLaps, c.entryPoints);
        Verdict v = Verdict::Dropped;
        for (const std::vector<uint8_t>& p : c.packets)
            v = d.packet(p);
        EXPECT_EQ(c.last, v);
        // Whatever the announcements, the filled count never passes the buffer size.
        EXPECT_LE(d.dl.recordsFilled(), d.dl.records().size());
    }
    // Every record the larger announcement lets through has its room.
    Driver grown(0, 0);
    grown.packet(trainingPacket(2, 9000));
    // recordBufferSize(2, 9000) is 56 + 80 + 288000 = 288136, the size the buffer has after the
    // training record.
    EXPECT_EQ(TrainDownload::recordBufferSize(2, 9000), grown.dl.records().size());
}

TEST(TrainDownload, ATrainingIsWholeOnlyWithEveryAnnouncedRecordInItsPlace) {
    const std::vector<uint8_t> end = hexBytes("8A 00 00 00");
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> packets;  // all but the last bring records
        Verdict last;
    };
    // Every Driver announces 2 laps and 60 points, so only the packets differ. Unfinished answers
    // an end packet that comes before every announced record, even before the training record;
    // OutOfOrder answers a block that does not start at the next lap or point, points before the
    // last lap, or a block before the training record.
    const std::vector<Case> cases = {
        {"laps, then points, in blocks that go on where the last one stopped",
         {trainingPacket(2, 60), lapBlock(0, 2, 1), pointBlock(0, 10, 2), pointBlock(10, 50, 3), end},
         Verdict::End},
        {"nothing announced, nothing sent", {trainingPacket(0, 0), end}, Verdict::End},
        {"the end before the points", {trainingPacket(2, 60), lapBlock(0, 2, 1), end}, Verdict::Unfinished},
        {"the end before the last point", {trainingPacket(0, 60), pointBlock(0, 59, 2), end}, Verdict::Unfinished},
        {"65,535 points announced, none sent", {trainingPacket(0, 65535), end}, Verdict::Unfinished},
        {"the end before the training record", {end}, Verdict::Unfinished},
        {"points 0-9, then 50-59",
         {trainingPacket(0, 60), pointBlock(0, 10, 2), pointBlock(50, 10, 3)},
         Verdict::OutOfOrder},
        {"a lap left out", {trainingPacket(3, 3), lapBlock(0, 1, 1), lapBlock(2, 1, 1)}, Verdict::OutOfOrder},
        {"points before the last lap",
         {trainingPacket(2, 3), lapBlock(0, 1, 1), pointBlock(0, 3, 2)},
         Verdict::OutOfOrder},
        {"a block before the training record", {pointBlock(0, 3, 2)}, Verdict::OutOfOrder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver d(2, 60);
        for (const std::vector<uint8_t>& p : c.packets)
            d.packet(p);
        // One verdict per packet means every packet completed, and all but the last must be
        // Records.
        ASSERT_EQ(c.packets.size(), d.verdicts.size());
        EXPECT_EQ(c.last, d.verdicts.back());
        EXPECT_EQ(std::vector<Verdict>(c.packets.size() - 1, Verdict::Records),
                  std::vector<Verdict>(d.verdicts.begin(), d.verdicts.end() - 1));
    }
}
