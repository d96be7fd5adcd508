#pragma once
// The receiving side of a training download, without any I/O: the caller reads the port
// into readTarget(), tells onRead() what the read brought, and acts on the answer.
//
// A packet is complete at the first read that brings nothing once its announced length has
// arrived (the device sends the next packet only after our acknowledgement). Each packet
// gets a budget of kReadBudget reads that bring nothing (0.1 s each); reads that bring
// bytes of the packet do not use it up, so a long packet on a slow line still arrives and
// only a device that falls silent ends the receiving. Good packets are appended to the record buffer in the order they
// arrive: the training record, then its lap blocks, then its point blocks, which is the layout the GPX writer reads
// (training at 0, laps from 56, points from 56 + 40 x laps).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/protocol/TrainPacket.h"

class TrainDownload {
public:
    static constexpr int kReadBudget = 100;
    static constexpr std::size_t kReadSize = 4096;
    // Never smaller than this, so a list entry that undercounts still leaves the usual room.
    static constexpr std::size_t kMinRecordBuffer = 204800;

    // The record buffer is sized for the training that the list entry describes.
    TrainDownload(uint16_t lapCount, uint16_t pointCount);

    enum class Step {
        Reading,         // go on reading
        PacketComplete,  // packet()/packetSize() hold a whole packet: examine it
        GaveUp,          // kReadBudget empty reads without a complete packet
    };

    // Where the next read goes, and at most how many bytes it may bring.
    uint8_t* readTarget(std::size_t& room);
    // Result of the read into readTarget(): the count of bytes, 0 or negative for none.
    Step onRead(long count);

    // The packet that onRead() just reported complete (its bytes up to the announced length).
    const uint8_t* packet() const { return m_packet.data(); }
    std::size_t packetSize() const { return m_packetSize; }

    // Append the records of the complete packet; never more than the packet holds nor than
    // the record buffer has room for. Answers the number of bytes appended.
    std::size_t appendRecords(std::size_t headerSize, std::size_t dataSize);

    // Whole record buffer (zero where no packet wrote) and how far packets filled it.
    const std::vector<uint8_t>& records() const { return m_records; }
    std::vector<uint8_t>& records() { return m_records; }
    std::size_t recordsFilled() const { return m_filled; }

    static std::size_t recordBufferSize(uint16_t lapCount, uint16_t pointCount);

private:
    std::vector<uint8_t> m_packet;
    std::vector<uint8_t> m_records;
    std::size_t m_gathered = 0;
    std::size_t m_expected = 0;  // 0 until the first three bytes are in
    std::size_t m_packetSize = 0;
    std::size_t m_filled = 0;
    int m_reads = 0;
    bool m_discarding = false;
};
