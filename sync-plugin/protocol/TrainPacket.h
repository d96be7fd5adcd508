#pragma once
// Frames of a training download, both directions, and the classification of one packet.
//
// Host to device (start byte, big-endian length of command + payload, command, payload,
// XOR of everything after the start byte):
//   02 00 05 80 01 00 03 00 87    send the training with index 3
//   02 00 01 81 80                packet received
//
// Device to host (command, big-endian payload length L, payload, XOR of length and payload):
//   80 00 38 <56-byte training record> cc                    the training's own record
//   80 LL LL <24-byte block header> <records> cc             laps (header byte 22 = AA)
//                                                            or points (byte 22 = 55)
//   8A ...                                                   no more packets
// A block header carries the index range of its records at header bytes 18-19 (first) and
// 20-21 (last, inclusive), little-endian; the records (40 bytes a lap, 32 a point) follow it.
//
// classifyTrainPacket() sees one gathered packet and nothing else: every size it answers is
// checked against the bytes of that packet, never against what an earlier packet left in
// the buffer.
#include <array>
#include <cstddef>
#include <cstdint>

#include "sync/protocol/VortanCommand.h"

// Largest packet the download gathers; its check byte must lie inside.
constexpr std::size_t kTrainPacketBufferSize = 8050;

// Where things lie in a packet: the training record right behind command and length; a
// block's header there too, its records behind the header.
constexpr std::size_t kTrainRecordOffset = 3;
constexpr std::size_t kTrainBlockDataOffset = kTrainRecordOffset + 24;

constexpr std::array<uint8_t, 5> kTrainAckFrame = {0x02, 0x00, 0x01, VortanCommand::kTrainAck,
                                                   0x00 ^ 0x01 ^ VortanCommand::kTrainAck};

// The fields of a block's header, read from a packet that holds at least kTrainBlockDataOffset bytes.
struct TrainBlockHeader {
    uint8_t type = 0;    // kBlockTypeLaps or kBlockTypePoints in a block
    uint16_t first = 0;  // index of the first record
    uint16_t last = 0;   // index of the last record, inclusive
};
TrainBlockHeader trainBlockHeader(const uint8_t* packet);

// The request for the training that the device lists under index `index`.
std::array<uint8_t, 9> trainRequestFrame(uint16_t index);

enum class TrainPacketKind {
    Refused,  // not usable: see reason
    End,      // 0x8A
    Train,    // the 56-byte training record
    Laps,     // a block of lap records
    Points,   // a block of track points
};

enum class TrainPacketFault {
    None,
    Command,    // neither 0x80 nor 0x8A
    TooLong,    // the check byte would lie beyond the packet buffer
    Short,      // fewer bytes arrived than the length field announces
    Checksum,   // the check byte does not match
    Inverted,   // a block whose last index lies below its first
    Truncated,  // a block or record that reaches beyond the packet's payload
};

struct TrainPacket {
    TrainPacketKind kind = TrainPacketKind::Refused;
    TrainPacketFault fault = TrainPacketFault::None;
    std::size_t headerSize = 0;  // where the records start in the packet
    std::size_t dataSize = 0;    // how many bytes of records follow
    uint8_t command = 0;         // packet byte 0
    uint8_t checksum = 0;        // the XOR computed over length and payload (0x80 packets)
    bool usable() const { return kind != TrainPacketKind::Refused; }
};

// `packet` holds `size` bytes of one packet, as gathered (bytes beyond the announced length
// are not looked at).
TrainPacket classifyTrainPacket(const uint8_t* packet, std::size_t size);
