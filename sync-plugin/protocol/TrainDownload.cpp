#include "sync/protocol/TrainDownload.h"

#include <algorithm>
#include <cstring>

#include "sync/protocol/DeviceRecords.h"

std::size_t TrainDownload::recordBufferSize(uint16_t lapCount, uint16_t pointCount) {
    const std::size_t need = tagDB_TRAIN::kSize + tagDB_LAP::kSize * lapCount + _TrackPoint::kSize * pointCount;
    return std::max(need, kMinRecordBuffer);
}

TrainDownload::TrainDownload(uint16_t lapCount, uint16_t pointCount)
    : m_packet(kTrainPacketBufferSize, 0),
      m_records(recordBufferSize(lapCount, pointCount), 0),
      m_laps(lapCount),
      m_points(pointCount) {}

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

TrainDownload::Verdict TrainDownload::judge(bool usable, bool end, std::size_t headerSize, std::size_t dataSize) {
    if (!usable) return waste(Verdict::Dropped);
    if (end) return complete() ? Verdict::End : Verdict::Unfinished;
    if (headerSize == kTrainRecordOffset) return judgeTraining(headerSize, dataSize);
    return judgeBlock(headerSize, dataSize);
}

TrainDownload::Verdict TrainDownload::judgeTraining(std::size_t headerSize, std::size_t dataSize) {
    if (m_haveTraining) return waste(Verdict::Nothing);
    m_haveTraining = true;
    // From here on the training record says how long the training is; the buffer grows to
    // hold what either announcement allows, so every record judged new has its room.
    tagDB_TRAIN_Header h;
    if (headerSize < m_packetSize) h.decode(m_packet.data() + headerSize, m_packetSize - headerSize);
    const std::size_t room = recordBufferSize(std::max(m_laps, h.cLapCnts), std::max(m_points, h.wTotalPoint));
    if (room > m_records.size()) m_records.resize(room, 0);
    m_laps = h.cLapCnts;
    m_points = h.wTotalPoint;
    appendRecords(headerSize, dataSize);
    return Verdict::Records;
}

TrainDownload::Verdict TrainDownload::judgeBlock(std::size_t headerSize, std::size_t dataSize) {
    const TrainBlockHeader h = trainBlockHeader(m_packet.data());
    const bool laps = h.type == kBlockTypeLaps;
    const std::size_t recordSize = laps ? tagDB_LAP::kSize : _TrackPoint::kSize;
    uint32_t& next = laps ? m_nextLap : m_nextPoint;
    if (!m_haveTraining) return Verdict::OutOfOrder;
    if (h.last >= (laps ? m_laps : m_points)) return Verdict::Beyond;
    if (h.last < next) return waste(Verdict::Nothing);
    // A gap, or points while laps are still to come: the records would not lie in their
    // places.
    if (h.first > next || (!laps && m_nextLap < m_laps)) return Verdict::OutOfOrder;
    // Records before `next` came already (a block sent again, or overlapping the last).
    const std::size_t known = std::min<std::size_t>(dataSize, (next > h.first ? next - h.first : 0) * recordSize);
    appendRecords(headerSize + known, dataSize - known);
    next = static_cast<uint32_t>(h.last) + 1;
    return Verdict::Records;
}

std::size_t TrainDownload::appendRecords(std::size_t headerSize, std::size_t dataSize) {
    if (headerSize >= m_packetSize) return 0;
    std::size_t n = std::min(dataSize, m_packetSize - headerSize);
    n = std::min(n, m_records.size() - m_filled);
    std::memcpy(m_records.data() + m_filled, m_packet.data() + headerSize, n);
    m_filled += n;
    return n;
}
