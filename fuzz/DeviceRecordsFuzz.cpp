// The device's records: whatever bytes a record is decoded from, it goes back out exactly
// as it came (reserved bytes included), and nothing is read beyond the bytes given.
// Input: the bytes of one record (all record types are tried on them).
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "sync/protocol/DeviceRecords.h"

namespace {

template <class Record>
void roundTrip(const uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so a read past them is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    Record record;
    if (!record.decode(bytes.data(), bytes.size())) {
        FUZZ_CHECK(size < Record::kSize);
        return;
    }
    std::vector<uint8_t> out(Record::kSize);
    record.encode(out.data());
    FUZZ_CHECK(std::memcmp(out.data(), bytes.data(), Record::kSize) == 0);
}

template <class Record>
void copyBounded(const uint8_t* data, std::size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    Record record;
    record.decode(bytes.data(), bytes.size());
    const std::size_t kept = std::min(size, Record::kSize);
    FUZZ_CHECK(kept == 0 || std::memcmp(record.raw, bytes.data(), kept) == 0);
    for (std::size_t i = kept; i < Record::kSize; ++i)
        FUZZ_CHECK(record.raw[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    roundTrip<tagDB_TRAIN_Header>(data, size);
    roundTrip<tagDB_TRAIN>(data, size);
    roundTrip<tagDB_LAP>(data, size);
    roundTrip<_TrackPoint>(data, size);

    tagDB_TRAIN train;
    tagDB_TRAIN_Header entry;
    if (train.decode(data, size) && entry.decode(data, size)) {
        uint8_t fromTrain[tagDB_TRAIN_Header::kSize], fromEntry[tagDB_TRAIN_Header::kSize];
        train.header().encode(fromTrain);
        entry.encode(fromEntry);
        FUZZ_CHECK(std::memcmp(fromTrain, fromEntry, sizeof fromTrain) == 0);
        FUZZ_CHECK(trainFileName(entry).size() < 32);
    }

    copyBounded<tagDB_SYSCOMM>(data, size);
    copyBounded<tagDB_SYSCOMM2>(data, size);
    tagDB_SYSCOMM system;
    system.decode(data, size);
    FUZZ_CHECK(system.szFirmwareVersion().size() <= tagDB_SYSCOMM::kSize - tagDB_SYSCOMM::kFirmwareVersionOffset);
    return 0;
}
