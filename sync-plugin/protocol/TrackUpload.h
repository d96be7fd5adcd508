#pragma once
// The sending side of a track upload, without any I/O.
//
// Frames from host to device (start byte, big-endian length of command + payload, command,
// payload, XOR of everything after the start byte):
//   02 00 39 90 <56-byte training record> cc                              the training
//   02 LL LL 91 <24-byte block header> <n records> cc                     one block
// The block header is the training's bytes 0-23 with the block's first index at 18-19,
// its last index at 20-21 (first + n - 1, modulo 65536: FF FF for an empty block at 0) and
// its type at 22 (AA laps, 55 points). A block holds at most 56 laps or 63 points.
//
// After the training frame, every complete reply of the device triggers the next block:
// first the laps, then the points. A reply 92 00 02 lo hi cc names the index the device
// wants next; any other reply counts as "go on from where you are". The device's replies
// are gathered from the start of a 4096-byte buffer; a reply is complete at the first read
// that brings nothing once its announced length has arrived.
//
// The upload may go kCycleLimit reads (one per paced cycle) without progress; then it
// fails. Progress is a block that carries a record never sent before, so a device that
// stays silent, or one that keeps asking for records it has already been sent, ends the
// upload after that many cycles, while a long training moves on as long as it moves.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/protocol/DeviceRecords.h"

// The 61-byte frame of the training record (56 bytes at `train`).
std::vector<uint8_t> uploadTrainFrame(const uint8_t* train);

// The frame of one block: `header` is the training's first 24 bytes, `records` the `count`
// records of `recordSize` bytes that start at index `first`.
std::vector<uint8_t> uploadBlockFrame(const uint8_t* header, uint8_t blockType, uint16_t first, const uint8_t* records,
                                      std::size_t count, std::size_t recordSize);

class TrackUpload {
public:
    static constexpr int kCycleLimit = 31;
    static constexpr std::size_t kReplyBufferSize = 4096;
    static constexpr std::size_t kLapsPerBlock = 56;
    static constexpr std::size_t kPointsPerBlock = 63;

    // train: 56 bytes. laps / points: the encoded tables; the training's cLapCnts and
    // wTotalPoint say how many of them are sent and must lie within the tables.
    TrackUpload(std::vector<uint8_t> train, std::vector<uint8_t> laps, std::vector<uint8_t> points);

    // False when the training's counts reach beyond the tables: nothing may be sent.
    bool valid() const { return m_valid; }

    std::vector<uint8_t> trainFrame() const;

    enum class Outcome {
        Waiting,    // nothing to send in this cycle
        SendBlock,  // write frame(); the upload goes on
        SendLast,   // write frame(); after it the upload is done
        NoReply,    // the cycle limit passed without progress
        BadIndex,   // the device named an index beyond the data
    };

    // True while another cycle may run (the limit has not been reached since the last
    // progress).
    bool cycleAllowed() const { return m_cycles < kCycleLimit; }
    // Cycles since the last progress.
    int cycles() const { return m_cycles; }

    uint8_t* readTarget(std::size_t& room);
    // One cycle's read result: the count of bytes, 0 or negative for none.
    Outcome onRead(long count);
    const std::vector<uint8_t>& frame() const { return m_frame; }

private:
    Outcome nextBlock(const uint8_t* reply, std::size_t size);

    std::vector<uint8_t> m_train;
    std::vector<uint8_t> m_laps;
    std::vector<uint8_t> m_points;
    uint16_t m_lapCount = 0;
    uint16_t m_pointCount = 0;
    bool m_valid = false;

    uint8_t m_phase = kBlockTypeLaps;
    long m_ptindex = 0;
    long m_totalPoints = 0;

    std::vector<uint8_t> m_reply;
    std::size_t m_gathered = 0;
    std::size_t m_expected = 0;  // 0 until the first three bytes are in
    int m_cycles = 0;
    // How far the upload has come: the laps sent count 0 to cLapCnts, the points after
    // them from cLapCnts + 1 on; -1 before the first block.
    long m_furthest = -1;
    std::vector<uint8_t> m_frame;
};
