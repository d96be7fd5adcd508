/*
 * Classifies one gathered packet of a training download and builds the request frame for a
 * training. classifyTrainPacket first sorts on the command byte (end marker, data, anything else),
 * then runs the shared reply check, then reads the block type to decide between a lap block, a
 * point block and the training record. It answers where the records start and how many bytes they
 * take. Every refusal goes through refuse, which zeroes both sizes, so a refused packet never
 * points at records.
 */
#include "sync/protocol/TrainPacket.h"

#include <algorithm>

#include "common/ByteOrder.h"
#include "sync/protocol/DeviceRecords.h"
#include "sync/protocol/VortanFrame.h"

namespace {

constexpr std::size_t kRecordOffset = kTrainRecordOffset;
constexpr std::size_t kBlockDataOffset = kTrainBlockDataOffset;
// Header field offsets count from the record; adding kRecordOffset turns them into packet offsets.
constexpr std::size_t kBlockTypeOffset = kRecordOffset + tagDB_TRAIN_Header::kBlockTypeOffset;
constexpr std::size_t kBlockStartOffset = kRecordOffset + tagDB_TRAIN_Header::kStartIndexOffset;
constexpr std::size_t kBlockEndOffset = kRecordOffset + tagDB_TRAIN_Header::kEndIndexOffset;

static_assert(kBlockDataOffset == kRecordOffset + tagDB_TRAIN_Header::kSize, "a block's records follow its header");

// Taken by value, so the command and checksum already set stay in the refused result.
TrainPacket refuse(TrainPacket p, TrainPacketFault fault) {
    p.kind = TrainPacketKind::Refused;
    p.fault = fault;
    p.headerSize = 0;
    p.dataSize = 0;
    return p;
}

}  // namespace

TrainBlockHeader trainBlockHeader(const uint8_t* packet) {
    TrainBlockHeader h;
    h.type = packet[kBlockTypeOffset];
    h.first = getle16(packet, kBlockStartOffset);
    h.last = getle16(packet, kBlockEndOffset);
    return h;
}

std::array<uint8_t, 9> trainRequestFrame(uint16_t index) {
    const std::vector<uint8_t> frame = VortanFrame::BuildIndexFrame(VortanCommand::kTrainData, index);
    std::array<uint8_t, 9> f{};
    // An index frame has 4 payload bytes plus 5 of framing, so exactly 9 bytes are copied.
    std::copy_n(frame.begin(), f.size(), f.begin());
    return f;
}

TrainPacket classifyTrainPacket(const uint8_t* packet, std::size_t size) {
    TrainPacket p;
    if (size < 1) return refuse(p, TrainPacketFault::Short);
    p.command = packet[0];
    if (p.command == VortanCommand::kTrainEnd) {
        // An end packet needs no length or check byte; both sizes stay 0.
        p.kind = TrainPacketKind::End;
        return p;
    }
    if (p.command != VortanCommand::kTrainData) return refuse(p, TrainPacketFault::Command);
    // CheckReply reads the command and both length bytes, so at least three must have arrived.
    if (size < 3) return refuse(p, TrainPacketFault::Short);

    // The check of every reply frame, with the check byte inside the packet buffer.
    const VortanFrame::Check check =
        VortanFrame::CheckReply(VortanCommand::kTrainData, packet, kTrainPacketBufferSize, size);
    // Kept even on a refusal; it is only computed for a valid or bad check, and stays 0 otherwise.
    p.checksum = check.xorValue;
    switch (check.result) {
    case VortanFrame::kTooLong:
        return refuse(p, TrainPacketFault::TooLong);
    case VortanFrame::kShort:
        return refuse(p, TrainPacketFault::Short);
    case VortanFrame::kBadCheck:
        return refuse(p, TrainPacketFault::Checksum);
    case VortanFrame::kWrongCommand:
        return refuse(p, TrainPacketFault::Command);
    case VortanFrame::kValid:
        break;
    }
    // The check byte follows the 3-byte head and the L payload bytes, e.g. L = 56 puts it at
    // offset 59.
    const std::size_t checkAt = static_cast<std::size_t>(check.length) + 3;

    // The payload runs from offset 3 up to the check byte; nothing may be read past it.
    const std::size_t payloadEnd = checkAt;
    const bool hasBlockType = kBlockTypeOffset < payloadEnd;
    // A payload too short to reach the type byte is treated as type 0, a training record, and is
    // then refused as Truncated below.
    const uint8_t type = hasBlockType ? packet[kBlockTypeOffset] : 0;
    if (type == kBlockTypeLaps || type == kBlockTypePoints) {
        if (kBlockDataOffset > payloadEnd) return refuse(p, TrainPacketFault::Truncated);
        const TrainBlockHeader h = trainBlockHeader(packet);
        const unsigned first = h.first;
        const unsigned last = h.last;
        if (last < first) return refuse(p, TrainPacketFault::Inverted);
        // Subtraction is safe since last >= first, e.g. first 5, last 7 gives 3 records, 120 bytes
        // of laps at 40 bytes each.
        const std::size_t records = static_cast<std::size_t>(last - first) + 1;
        const std::size_t dataSize = records * (type == kBlockTypeLaps ? tagDB_LAP::kSize : _TrackPoint::kSize);
        // Written as a subtraction so it cannot wrap: the check above guarantees kBlockDataOffset
        // <= payloadEnd.
        if (dataSize > payloadEnd - kBlockDataOffset) return refuse(p, TrainPacketFault::Truncated);
        p.kind = type == kBlockTypeLaps ? TrainPacketKind::Laps : TrainPacketKind::Points;
        p.headerSize = kBlockDataOffset;
        p.dataSize = dataSize;
        return p;
    }
    // The training record must lie wholly before the check byte.
    if (kRecordOffset + tagDB_TRAIN::kSize > payloadEnd) return refuse(p, TrainPacketFault::Truncated);
    p.kind = TrainPacketKind::Train;
    p.headerSize = kRecordOffset;
    p.dataSize = tagDB_TRAIN::kSize;
    return p;
}
