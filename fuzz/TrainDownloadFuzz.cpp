// A training download as the device's side of the line drives it: packets gathered read by
// read, classified, and their records appended to the record buffer.
// Input: the list entry's lap and point counts (2 bytes each, little-endian), then the
// line's reads (FuzzReads).
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReads.h"
#include "sync/protocol/TrainDownload.h"
#include "sync/protocol/TrainPacket.h"

namespace {

void examine(TrainDownload& download, const TrainPacket& p) {
    FUZZ_CHECK(download.packetSize() <= kTrainPacketBufferSize);
    if (!p.usable()) {
        FUZZ_CHECK(p.headerSize == 0 && p.dataSize == 0);
        return;
    }
    if (p.kind == TrainPacketKind::End) return;
    // Every size answered lies inside the packet that was seen.
    FUZZ_CHECK(p.headerSize + p.dataSize < download.packetSize());
    const std::size_t before = download.recordsFilled();
    const std::size_t appended = download.appendRecords(p.headerSize, p.dataSize);
    FUZZ_CHECK(appended <= p.dataSize);
    FUZZ_CHECK(download.recordsFilled() == before + appended);
    FUZZ_CHECK(download.recordsFilled() <= download.records().size());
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
        const TrainPacket p = classifyTrainPacket(download.packet(), download.packetSize());
        if (p.kind == TrainPacketKind::End) break;
        examine(download, p);
    }
    return 0;
}
