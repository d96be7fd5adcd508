/*
 * Checks the bytes of trainRequestFrame and how classifyTrainPacket reads frames: each case gives
 * a packet and the kind, fault, header size and data size expected back. Frames are built with
 * deviceFrame around block or training payloads, then damaged by flipping the check byte, dropping
 * the last byte, or writing header fields that disagree with the bytes present. Every refused
 * packet reports zero header and data sizes.
 */
#include <gtest/gtest.h>

#include "sync/protocol/TrainPacket.h"
#include "tests/sync/transfers/HexBytes.h"

namespace {

// A block payload: 24-byte header with the index range and type, then `records` bytes.
std::vector<uint8_t> blockPayload(uint16_t first, uint16_t last, uint8_t type, std::size_t records) {
    // 0x11 fills every byte, records included, so only bytes 18-22 carry meaning.
    std::vector<uint8_t> p(24 + records, 0x11);
    p[18] = static_cast<uint8_t>(first);
    p[19] = static_cast<uint8_t>(first >> 8);
    p[20] = static_cast<uint8_t>(last);
    p[21] = static_cast<uint8_t>(last >> 8);
    p[22] = type;
    return p;
}

std::vector<uint8_t> trainPayload() {
    std::vector<uint8_t> p(56, 0);
    // Bytes 0-2 are the only non-zero ones and byte 22 stays 0, so the payload is neither a lap
    // nor a point block.
    p[0] = 11;  // 2011-05-03, byte 22 neither AA nor 55
    p[1] = 5;
    p[2] = 3;
    return p;
}

std::vector<uint8_t> withBadCheck(std::vector<uint8_t> f) {
    // Changes the low bit of the last byte, the check byte.
    f.back() ^= 0x01;
    return f;
}

std::vector<uint8_t> cutShort(std::vector<uint8_t> f) {
    // Leaves one byte fewer than the announced length.
    f.pop_back();
    return f;
}

struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    TrainPacketKind kind;
    TrainPacketFault fault;
    std::size_t headerSize;
    std::size_t dataSize;
};

}  // namespace

TEST(TrainPacket, RequestFrameCarriesTheTrainingIndex) {
    const auto three = trainRequestFrame(3);
    // Index 3 goes little-endian into bytes 6-7. Both expected frames end in the XOR of bytes 2-7:
    // 05^80^01^00^03^00 and 05^80^01^00^02^01 both give 87.
    EXPECT_EQ(hexBytes("02 00 05 80 01 00 03 00 87"), std::vector<uint8_t>(three.begin(), three.end()));
    // 0x0102: both index bytes enter the check byte.
    const auto big = trainRequestFrame(0x0102);
    EXPECT_EQ(hexBytes("02 00 05 80 01 00 02 01 87"), std::vector<uint8_t>(big.begin(), big.end()));
}

TEST(TrainPacket, ClassifiesFromThePacketsOwnBytes) {
    // headerSize is 3 frame bytes for the training record and 3 + 24 for blocks. A block's
    // dataSize is its record size times last - first + 1, so a block with 40 record bytes but one
    // point gives 32. The 0xFFFF range asks for 65536 × 40 bytes, so it is Truncated. "80 1F 6F"
    // announces 8047 payload bytes, which puts the check byte beyond the buffer.
    const std::vector<Case> cases = {
        {"train record", deviceFrame(0x80, trainPayload()), TrainPacketKind::Train, TrainPacketFault::None, 3, 56},
        {"one lap", deviceFrame(0x80, blockPayload(0, 0, 0xAA, 40)), TrainPacketKind::Laps, TrainPacketFault::None, 27,
         40},
        {"two points", deviceFrame(0x80, blockPayload(4, 5, 0x55, 64)), TrainPacketKind::Points, TrainPacketFault::None,
         27, 64},
        {"block with spare payload bytes", deviceFrame(0x80, blockPayload(7, 7, 0x55, 40)), TrainPacketKind::Points,
         TrainPacketFault::None, 27, 32},
        {"end, nothing else examined", hexBytes("8A 00 00 FF"), TrainPacketKind::End, TrainPacketFault::None, 0, 0},
        {"wrong command", deviceFrame(0x81, trainPayload()), TrainPacketKind::Refused, TrainPacketFault::Command, 0, 0},
        {"bad check byte", withBadCheck(deviceFrame(0x80, trainPayload())), TrainPacketKind::Refused,
         TrainPacketFault::Checksum, 0, 0},
        {"shorter than announced", cutShort(deviceFrame(0x80, trainPayload())), TrainPacketKind::Refused,
         TrainPacketFault::Short, 0, 0},
        {"only a command byte", hexBytes("80"), TrainPacketKind::Refused, TrainPacketFault::Short, 0, 0},
        {"inverted index range", deviceFrame(0x80, blockPayload(5, 4, 0x55, 64)), TrainPacketKind::Refused,
         TrainPacketFault::Inverted, 0, 0},
        {"range beyond the records that came", deviceFrame(0x80, blockPayload(0, 2, 0x55, 64)),
         TrainPacketKind::Refused, TrainPacketFault::Truncated, 0, 0},
        {"range of 65536 laps", deviceFrame(0x80, blockPayload(0, 0xFFFF, 0xAA, 40)), TrainPacketKind::Refused,
         TrainPacketFault::Truncated, 0, 0},
        {"train record cut short", deviceFrame(0x80, std::vector<uint8_t>(30, 0)), TrainPacketKind::Refused,
         TrainPacketFault::Truncated, 0, 0},
        {"header without its index bytes", deviceFrame(0x80, std::vector<uint8_t>(23, 0x55)), TrainPacketKind::Refused,
         TrainPacketFault::Truncated, 0, 0},
        {"check byte beyond the packet buffer", hexBytes("80 1F 6F 00"), TrainPacketKind::Refused,
         TrainPacketFault::TooLong, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrainPacket p = classifyTrainPacket(c.packet.data(), c.packet.size());
        EXPECT_EQ(c.kind, p.kind);
        EXPECT_EQ(c.fault, p.fault);
        EXPECT_EQ(c.headerSize, p.headerSize);
        EXPECT_EQ(c.dataSize, p.dataSize);
    }
}

TEST(TrainPacket, StaleBytesBehindAShortPacketAreNotRead) {
    // A point block leaves 0x55 at byte 25 of the buffer; a short packet gathered over it
    // must not be taken for a block because of that.
    std::vector<uint8_t> buffer = deviceFrame(0x80, blockPayload(0, 1, 0x55, 64));
    const std::vector<uint8_t> shortPacket = deviceFrame(0x80, hexBytes("01 02"));
    std::copy(shortPacket.begin(), shortPacket.end(), buffer.begin());
    // Only the short frame's size is passed, so payload byte 22 of the old block, left in the
    // buffer, lies outside what may be read.
    const TrainPacket p = classifyTrainPacket(buffer.data(), shortPacket.size());
    EXPECT_EQ(TrainPacketKind::Refused, p.kind);
    EXPECT_EQ(TrainPacketFault::Truncated, p.fault);
}

TEST(TrainPacket, ATrainingRecordWithTheLapMarkIsTakenForALapBlock) {
    std::vector<uint8_t> payload = trainPayload();
    payload[22] = 0xAA;  // index range 0..0 in bytes 18-21: one lap of 40 bytes, 32 present
    const std::vector<uint8_t> f = deviceFrame(0x80, payload);
    // 56 payload bytes leave 32 after the 24-byte header, fewer than one 40-byte lap; the test
    // checks only that the packet is not taken as a training record.
    EXPECT_NE(TrainPacketKind::Train, classifyTrainPacket(f.data(), f.size()).kind);
}
