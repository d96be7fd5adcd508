#include "sync/protocol/VortanFrame.h"

#include <algorithm>

#include "common/ByteOrder.h"
#include "sync/protocol/VortanCommand.h"

uint8_t VortanFrame::Xor(const uint8_t* bytes, std::size_t n) {
    uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i)
        x ^= bytes[i];
    return x;
}

std::vector<uint8_t> VortanFrame::BuildHostFrame(uint8_t command, const uint8_t* payload, std::size_t n) {
    std::vector<uint8_t> f(n + 5);
    f[0] = kStart;
    putbe16(f.data(), 1, static_cast<uint16_t>(n + 1));
    f[3] = command;
    if (n) std::copy(payload, payload + n, f.begin() + 4);
    f[n + 4] = Xor(f.data() + 1, n + 3);
    return f;
}

std::vector<uint8_t> VortanFrame::BuildShortFrame(uint8_t command) { return BuildHostFrame(command, nullptr, 0); }

std::vector<uint8_t> VortanFrame::BuildHandshake() {
    const uint8_t payload[2] = {0, 0};
    return BuildHostFrame(VortanCommand::kHandshake, payload, sizeof payload);
}

std::vector<uint8_t> VortanFrame::BuildIndexFrame(uint8_t command, uint16_t index) {
    uint8_t payload[4] = {0x01, 0x00, 0, 0};
    putle16(payload, 2, index);
    return BuildHostFrame(command, payload, sizeof payload);
}

VortanFrame::Check VortanFrame::CheckReply(uint8_t expected, const uint8_t* reply, std::size_t bufferSize,
                                           std::size_t gathered) {
    Check c;
    if (bufferSize < kReplyHeaderSize + 1 || reply[0] != expected) {
        c.result = kWrongCommand;
        return c;
    }
    c.length = ReplyLength(reply);
    const std::size_t total = static_cast<std::size_t>(c.length) + 4;
    if (total > bufferSize) {
        c.result = kTooLong;
        return c;
    }
    if (gathered < total) {
        c.result = kShort;
        return c;
    }
    c.xorValue = Xor(reply + 1, static_cast<std::size_t>(c.length) + 2);
    c.result = c.xorValue == reply[c.length + 3] ? kValid : kBadCheck;
    return c;
}

std::size_t VortanFrame::PayloadReceived(const uint8_t* reply, std::size_t gathered) {
    if (gathered <= kReplyHeaderSize) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(ReplyLength(reply)), gathered - kReplyHeaderSize);
}

namespace {

// Drops the whole frames of other commands than the awaited one from the start of the
// count bytes at buf; answers the count left.
std::size_t DropForeignFrames(uint8_t* buf, std::size_t count, int awaited) {
    while (awaited >= 0 && count >= VortanFrame::kReplyHeaderSize && buf[0] != awaited) {
        const std::size_t total = static_cast<std::size_t>(VortanFrame::ReplyLength(buf)) + 4;
        if (count < total) break;
        std::copy(buf + total, buf + count, buf);
        std::fill(buf + count - total, buf + count, uint8_t{0});
        count -= total;
    }
    return count;
}

}  // namespace

VortanFrame::Gathered VortanFrame::Gather(const ReadFn& read, uint8_t* buf, std::size_t bufferSize, int budget,
                                          int awaited) {
    Gathered g;
    std::size_t expected = 0;
    bool expectedKnown = false;
    int charged = 0, free = 0;
    while (charged < budget && g.count < bufferSize) {
        const bool incomplete = !expectedKnown || g.count < expected;
        std::size_t ask = std::min(kReadSize, bufferSize - g.count);
        ssize_t n = read(buf + g.count, ask);
        ++g.reads;
        if (n > 0) {
            g.count += std::min(static_cast<std::size_t>(n), ask);
            const std::size_t kept = DropForeignFrames(buf, g.count, awaited);
            g.dropped += g.count - kept;
            g.count = kept;
            expectedKnown = g.count >= kReplyHeaderSize;
            if (expectedKnown) expected = static_cast<std::size_t>(ReplyLength(buf)) + 4;
            if (incomplete && free < kFreeReads)
                ++free;
            else
                ++charged;
        } else {
            ++charged;
            if (expectedKnown && g.count >= expected) {
                g.complete = true;
                break;
            }
        }
    }
    return g;
}
