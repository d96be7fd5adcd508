#include "sync/protocol/TrainDownload.h"

#include <algorithm>
#include <cstring>

#include "sync/protocol/DeviceRecords.h"

std::size_t TrainDownload::recordBufferSize(uint16_t lapCount, uint16_t pointCount) {
    const std::size_t need = tagDB_TRAIN::kSize + tagDB_LAP::kSize * lapCount + _TrackPoint::kSize * pointCount;
    return std::max(need, kMinRecordBuffer);
}

TrainDownload::TrainDownload(uint16_t lapCount, uint16_t pointCount)
    : m_packet(kTrainPacketBufferSize, 0), m_records(recordBufferSize(lapCount, pointCount), 0) {}

uint8_t* TrainDownload::readTarget(std::size_t& room) {
    room = std::min(kReadSize, m_packet.size() - m_gathered);
    return m_packet.data() + m_gathered;
}

TrainDownload::Step TrainDownload::onRead(long count) {
    if (m_discarding) {
        // The tail of a packet that did not fit runs until the line falls quiet.
        ++m_reads;
        if (count <= 0) m_discarding = false;
    } else if (count > 0) {
        // Bytes of the packet: a slow line may bring a long packet in many small reads.
        m_gathered += std::min(static_cast<std::size_t>(count), m_packet.size() - m_gathered);
        if (m_expected == 0 && m_gathered >= 3)
            m_expected = ((static_cast<std::size_t>(m_packet[1]) << 8) | m_packet[2]) + 4;
        if (m_gathered == m_packet.size()) {
            // The buffer is full. A whole packet is in it when its length fits: it is taken
            // now, and what streams in behind it is dropped with it. Otherwise the packet
            // cannot fit and is lost, with the rest of its bytes.
            const bool whole = m_expected != 0 && m_expected <= m_gathered;
            m_packetSize = m_expected;
            m_gathered = 0;
            m_expected = 0;
            m_discarding = true;
            if (whole) {
                m_reads = 0;
                return Step::PacketComplete;
            }
            ++m_reads;
        }
    } else if (m_expected != 0 && m_gathered >= m_expected) {
        m_packetSize = m_expected;
        m_gathered = 0;
        m_expected = 0;
        m_reads = 0;
        return Step::PacketComplete;
    } else {
        ++m_reads;
    }
    return m_reads >= kReadBudget ? Step::GaveUp : Step::Reading;
}

std::size_t TrainDownload::appendRecords(std::size_t headerSize, std::size_t dataSize) {
    if (headerSize >= m_packetSize) return 0;
    std::size_t n = std::min(dataSize, m_packetSize - headerSize);
    n = std::min(n, m_records.size() - m_filled);
    std::memcpy(m_records.data() + m_filled, m_packet.data() + headerSize, n);
    m_filled += n;
    return n;
}
