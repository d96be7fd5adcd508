// The cycling computer's replies as the serial service meets them: gathered read by read,
// checked, then decoded into the records and texts the service answers with.
// Input: the command the host sent, then the line's reads (FuzzReads).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReads.h"
#include "sync/protocol/DeviceRecords.h"
#include "sync/protocol/VortanFrame.h"

namespace {

// The service's largest budget of empty reads (the handshake's).
constexpr int kBudget = 11;

void decodePayload(const uint8_t* payload, std::size_t length) {
    tagDB_SYSCOMM system;
    system.decode(payload, length);
    FUZZ_CHECK(system.szFirmwareVersion().size() <= tagDB_SYSCOMM::kSize - tagDB_SYSCOMM::kFirmwareVersionOffset);
    system.wFreePoints();
    system.wFreeLaps();

    tagDB_SYSCOMM2 settings;
    settings.decode(payload, length);
    FUZZ_CHECK(settings.szProfile().size() <= tagDB_SYSCOMM2::kSize);
    settings.cSportType();

    // The training list: whole entries only.
    for (std::size_t at = 0; at + tagDB_TRAIN_Header::kSize <= length; at += tagDB_TRAIN_Header::kSize) {
        tagDB_TRAIN_Header entry;
        FUZZ_CHECK(entry.decode(payload + at, tagDB_TRAIN_Header::kSize));
        const std::string name = trainFileName(entry);
        FUZZ_CHECK(name.size() < 32);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t sent = data[0];
    FuzzReads line(data + 1, size - 1);
    // On the heap and exactly as large as the service's, so a write past it is caught.
    std::vector<uint8_t> reply(VortanFrame::kReplyBufferSize, 0);
    // Late replies of other commands are dropped on the way, as the service gathers.
    const VortanFrame::Gathered g = VortanFrame::Gather([&line](uint8_t* p, std::size_t n) { return line.read(p, n); },
                                                        reply.data(), reply.size(), kBudget, sent);
    FUZZ_CHECK(g.count <= reply.size());
    FUZZ_CHECK(g.count < VortanFrame::kReplyHeaderSize || reply[0] == sent ||
               static_cast<std::size_t>(VortanFrame::ReplyLength(reply.data())) + 4 > g.count);

    const std::size_t payload = VortanFrame::PayloadReceived(reply.data(), g.count);
    FUZZ_CHECK(payload == 0 || payload + VortanFrame::kReplyHeaderSize <= g.count);
    // The identity replies' texts are read from the payload that arrived, whatever the check.
    const char* text = reinterpret_cast<const char*>(reply.data()) + VortanFrame::kReplyHeaderSize;
    std::string(text, strnlen(text, payload));

    const VortanFrame::Check check = VortanFrame::CheckReply(sent, reply.data(), reply.size(), g.count);
    if (check.result != VortanFrame::kValid) return 0;
    FUZZ_CHECK(static_cast<std::size_t>(check.length) + 4 <= g.count);
    FUZZ_CHECK(reply[0] == sent);
    decodePayload(reply.data() + VortanFrame::kReplyHeaderSize, static_cast<std::size_t>(check.length));
    return 0;
}
