/*
 * Builds the host frames of a track upload and chooses each next block from the device's replies.
 * The constructor reads the lap and point counts from the training record and checks them against
 * the tables. The caller sends trainFrame, then each cycle reads into readTarget and passes the
 * count to onRead. Once a reply is complete, nextBlock builds the next block into m_frame, laps
 * first and then points, while m_cycles counts reads since the last block that reached a new
 * record.
 */
#include "sync/protocol/TrackUpload.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/ByteOrder.h"
#include "sync/protocol/VortanCommand.h"
#include "sync/protocol/VortanFrame.h"

namespace {

using Header = tagDB_TRAIN_Header;

}  // namespace

std::vector<uint8_t> uploadTrainFrame(const uint8_t* train) {
    return VortanFrame::BuildHostFrame(VortanCommand::kUploadTrain, train, tagDB_TRAIN::kSize);
}

std::vector<uint8_t> uploadBlockFrame(const uint8_t* header, uint8_t blockType, uint16_t first, const uint8_t* records,
                                      std::size_t count, std::size_t recordSize) {
    // The payload is zero-filled and sized for the header plus count records.
    std::vector<uint8_t> payload(Header::kSize + recordSize * count, 0);
    uint8_t* h = payload.data();
    std::memcpy(h, header, Header::kSize);
    putle16(h, Header::kStartIndexOffset, first);
    // For example, first 56 with count 56 gives 111 as the last index.
    putle16(h, Header::kEndIndexOffset, static_cast<uint16_t>(first + count - 1));
    h[Header::kBlockTypeOffset] = blockType;
    // For an empty block, records is never read.
    if (count > 0) std::memcpy(h + Header::kSize, records, recordSize * count);
    return VortanFrame::BuildHostFrame(VortanCommand::kUploadBlock, payload.data(), payload.size());
}

TrackUpload::TrackUpload(std::vector<uint8_t> train, std::vector<uint8_t> laps, std::vector<uint8_t> points)
    : m_train(std::move(train)), m_laps(std::move(laps)), m_points(std::move(points)), m_reply(kReplyBufferSize, 0) {
    if (m_train.size() != tagDB_TRAIN::kSize) return;
    m_lapCount = getle16(m_train.data(), Header::kLapCountOffset);
    m_pointCount = getle16(m_train.data(), Header::kPointCountOffset);
    // A training naming more laps or points than the tables hold is refused here, before any block
    // could read past a table.
    m_valid = m_lapCount * tagDB_LAP::kSize <= m_laps.size() && m_pointCount * _TrackPoint::kSize <= m_points.size();
    // Laps go first, so the first phase is bounded by the lap count. nextBlock later switches the
    // bound to the point count.
    m_totalPoints = m_lapCount;
}

std::vector<uint8_t> TrackUpload::trainFrame() const { return uploadTrainFrame(m_train.data()); }

uint8_t* TrackUpload::readTarget(std::size_t& room) {
    room = m_reply.size() - m_gathered;
    return m_reply.data() + m_gathered;
}

TrackUpload::Outcome TrackUpload::onRead(long count) {
    ++m_cycles;
    if (count > 0) {
        m_gathered += std::min(static_cast<std::size_t>(count), m_reply.size() - m_gathered);
        // For 92 00 02 lo hi cc, the announced 2 plus 4 gives 6, the whole reply.
        if (m_expected == 0 && m_gathered >= 3)
            m_expected = ((static_cast<std::size_t>(m_reply[1]) << 8) | m_reply[2]) + 4;
    } else if (m_expected != 0 && m_gathered >= m_expected) {
        const std::size_t size = m_expected;
        m_gathered = 0;
        m_expected = 0;
        const Outcome o = nextBlock(m_reply.data(), size);
        // Progress in nextBlock resets m_cycles, so a new block survives a cycle at the limit.
        // Without progress at the limit, NoReply replaces the block.
        if (o == Outcome::BadIndex || cycleAllowed()) return o;
    }
    return cycleAllowed() ? Outcome::Waiting : Outcome::NoReply;
}

TrackUpload::Outcome TrackUpload::nextBlock(const uint8_t* reply, std::size_t size) {
    // Only a reply that carries its two index bytes can steer; the device's other replies
    // acknowledge.
    if (reply[0] == VortanCommand::kUploadIndex && size >= 6) m_ptindex = getle16(reply, 3);
    // An index equal to the total is allowed and yields an empty, final block for the phase.
    if (m_ptindex > m_totalPoints) return Outcome::BadIndex;

    const bool laps = m_phase == kBlockTypeLaps;
    const std::size_t perBlock = laps ? kLapsPerBlock : kPointsPerBlock;
    const std::size_t recordSize = laps ? tagDB_LAP::kSize : _TrackPoint::kSize;
    const std::vector<uint8_t>& table = laps ? m_laps : m_points;
    const long first = m_ptindex;
    // With 120 points from index 0, left is 120 > 63, so 63 go and the index moves to 63. The next
    // left is 57, which becomes the phase's last block.
    const long left = m_totalPoints - m_ptindex;
    std::size_t count;
    bool lastOfPhase = false;
    if (left > static_cast<long>(perBlock)) {
        count = perBlock;
        m_ptindex += static_cast<long>(perBlock);
    } else {
        count = static_cast<std::size_t>(left);
        lastOfPhase = true;
    }
    m_frame = uploadBlockFrame(m_train.data(), m_phase, static_cast<uint16_t>(first), table.data() + first * recordSize,
                               count, recordSize);
    // With 3 laps, lap blocks reach at most 3, while points 0-62 reach 4 + 0 + 63 = 67. A resent
    // block reaches no further and leaves m_cycles counting.
    const long reach = (laps ? 0 : static_cast<long>(m_lapCount) + 1) + first + static_cast<long>(count);
    if (reach > m_furthest) {
        m_furthest = reach;
        m_cycles = 0;
    }
    if (!lastOfPhase) return Outcome::SendBlock;
    if (laps) {
        // The switch happens while the last lap block is being built, so the next reply starts the
        // points at index 0.
        m_phase = kBlockTypePoints;
        m_ptindex = 0;
        m_totalPoints = m_pointCount;
        return Outcome::SendBlock;
    }
    return Outcome::SendLast;
}
