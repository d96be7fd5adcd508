// A training download as the device's side of the line drives it: packets gathered read by
// read, classified, judged against what the training announced, and their new records
// appended to the record buffer.
// Input: the list entry's lap and point counts (2 bytes each, little-endian), then the
// line's reads (FuzzReads).
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReads.h"
#include "sync/protocol/DeviceRecords.h"
#include "sync/protocol/TrainDownload.h"
#include "sync/protocol/TrainPacket.h"

namespace {

// The bytes of the training record in front of the buffer and of all it announces.
std::size_t announcedSize(const std::vector<uint8_t>& records) {
    tagDB_TRAIN train;
    FUZZ_CHECK(train.decode(records.data(), records.size()));
    return tagDB_TRAIN::kSize + tagDB_LAP::kSize * train.cLapCnts + _TrackPoint::kSize * train.wTotalPoint;
}

// Judges one complete packet as the download does; false once the download ends.
bool judge(TrainDownload& download, const TrainPacket& p) {
    FUZZ_CHECK(download.packetSize() <= kTrainPacketBufferSize);
    if (!p.usable()) FUZZ_CHECK(p.headerSize == 0 && p.dataSize == 0);
    // Every size answered lies inside the packet that was seen.
    if (p.usable() && p.kind != TrainPacketKind::End) FUZZ_CHECK(p.headerSize + p.dataSize < download.packetSize());
    const std::size_t before = download.recordsFilled();
    const TrainDownload::Verdict v =
        download.judge(p.usable(), p.kind == TrainPacketKind::End, p.headerSize, p.dataSize);
    // Only a packet that moves the training on adds records, never more than it carries.
    if (v != TrainDownload::Verdict::Records) FUZZ_CHECK(download.recordsFilled() == before);
    FUZZ_CHECK(download.recordsFilled() - before <= p.dataSize);
    FUZZ_CHECK(download.recordsFilled() <= download.records().size());
    switch (v) {
    case TrainDownload::Verdict::End:
        // Whole: every announced record is in the buffer.
        FUZZ_CHECK(download.recordsFilled() == announcedSize(download.records()));
        return false;
    case TrainDownload::Verdict::Beyond:
    case TrainDownload::Verdict::OutOfOrder:
    case TrainDownload::Verdict::Unfinished:
    case TrainDownload::Verdict::Spent:
        return false;
    default:
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const uint16_t laps = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint16_t points = static_cast<uint16_t>(data[2] | data[3] << 8);
    FuzzReads line(data + 4, size - 4);
    TrainDownload download(laps, points);
    FUZZ_CHECK(download.records().size() == TrainDownload::recordBufferSize(laps, points));
    for (;;) {
        std::size_t room = 0;
        uint8_t* at = download.readTarget(room);
        FUZZ_CHECK(room <= TrainDownload::kReadSize);
        const ssize_t n = room ? line.read(at, room) : 0;
        const TrainDownload::Step step = download.onRead(static_cast<long>(n));
        if (step == TrainDownload::Step::GaveUp) break;
        if (step != TrainDownload::Step::PacketComplete) continue;
        if (!judge(download, classifyTrainPacket(download.packet(), download.packetSize()))) break;
    }
    return 0;
}
