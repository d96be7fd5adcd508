#pragma once
// The receiving side of a training download, without any I/O: the caller reads the port
// into readTarget(), tells onRead() what the read brought, and acts on the answer.
//
// A packet is complete at the first read that brings nothing once its announced length has
// arrived (the device sends the next packet only after our acknowledgement). Each packet
// gets a budget of kReadBudget reads that bring nothing (0.1 s each); reads that bring
// bytes of the packet do not use it up, so a long packet on a slow line still arrives and
// only a device that falls silent ends the receiving.
//
// Beside it the whole training has a budget of kWastedPackets packets that bring nothing:
// damaged ones and good ones that carry no record not received before (a block sent again).
// Every other packet moves the training on, and there are only as many of those as the
// training announced, so a device that keeps sending ends the download either way. A block
// that reaches past the announced laps or points ends it at once. The announcement is the
// training record's (its lap and point counts).
//
// A training is whole only when every record it announced arrived, each in its place: the
// training record first, then its laps from the first on, then its points from the first
// on, each block going on where the records of its kind stand. The GPX writer reads them
// in that layout (training at 0, laps from 56, points from 56 + 40 x laps), so good packets
// are appended to the record buffer in the order they arrive, of a block only the records
// not received before (a block sent again is not kept twice). A block out of that order (a
// gap, points before the last lap, anything before the training record) ends the download
// at once, and so does an end packet before every announced record has come.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/protocol/TrainPacket.h"

class TrainDownload {
public:
    static constexpr int kReadBudget = 100;
    static constexpr int kWastedPackets = 10;
    static constexpr std::size_t kReadSize = 4096;
    // Never smaller than this, so a list entry that undercounts still leaves the usual room.
    static constexpr std::size_t kMinRecordBuffer = 204800;

    // The record buffer is sized for the training that the list entry describes.
    TrainDownload(uint16_t lapCount, uint16_t pointCount);

    enum class Step {
        Reading,         // go on reading
        PacketComplete,  // packet()/packetSize() hold a whole packet: judge it
        GaveUp,          // kReadBudget empty reads without a complete packet
    };

    // Where the next read goes, and at most how many bytes it may bring.
    uint8_t* readTarget(std::size_t& room);
    // Result of the read into readTarget(): the count of bytes, 0 or negative for none.
    Step onRead(long count);

    // The packet that onRead() just reported complete (its bytes up to the announced length).
    const uint8_t* packet() const { return m_packet.data(); }
    std::size_t packetSize() const { return m_packetSize; }

    enum class Verdict {
        Dropped,     // damaged or not a download packet: not acknowledged
        Records,     // brought records not received before, now appended: acknowledge
        Nothing,     // a good packet that brings nothing new: acknowledge, nothing appended
        End,         // the end packet, every announced record in: the training is complete
        Beyond,      // records past what the training announced: the download fails
        OutOfOrder,  // a block that does not go on where its records stand: the download fails
        Unfinished,  // the end packet before every announced record: the download fails
        Spent,       // the training's budget of wasted packets is used up: the download fails
    };
    // Judges the complete packet as the packet check saw it: whether it is usable, whether
    // it is the end packet, and where its records start and how many bytes they take.
    Verdict judge(bool usable, bool end, std::size_t headerSize, std::size_t dataSize);

    // Appends records of the complete packet; never more than the packet holds nor than the
    // record buffer has room for. Answers the number of bytes appended.
    std::size_t appendRecords(std::size_t headerSize, std::size_t dataSize);

    // Whole record buffer (zero where no packet wrote) and how far packets filled it.
    const std::vector<uint8_t>& records() const { return m_records; }
    std::vector<uint8_t>& records() { return m_records; }
    std::size_t recordsFilled() const { return m_filled; }

    static std::size_t recordBufferSize(uint16_t lapCount, uint16_t pointCount);

private:
    Verdict waste(Verdict v) { return ++m_wasted >= kWastedPackets ? Verdict::Spent : v; }
    Verdict judgeTraining(std::size_t headerSize, std::size_t dataSize);
    Verdict judgeBlock(std::size_t headerSize, std::size_t dataSize);

    std::vector<uint8_t> m_packet;
    std::vector<uint8_t> m_records;
    std::size_t m_gathered = 0;
    std::size_t m_expected = 0;  // 0 until the first three bytes are in
    std::size_t m_packetSize = 0;
    std::size_t m_filled = 0;
    int m_reads = 0;
    bool m_discarding = false;

    bool complete() const { return m_haveTraining && m_nextLap >= m_laps && m_nextPoint >= m_points; }

    // What the training announced, and how far its laps and points have come.
    uint16_t m_laps = 0;
    uint16_t m_points = 0;
    bool m_haveTraining = false;
    uint32_t m_nextLap = 0;
    uint32_t m_nextPoint = 0;
    int m_wasted = 0;
};
