#include "sync/protocol/VortanFrame.h"

#include <algorithm>
#include <cstdint>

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

// Removes n bytes from the start of the count bytes at buf: the rest move up, the room they
// leave is zeroed. Answers the count left.
std::size_t DropFront(uint8_t* buf, std::size_t count, std::size_t n) {
    std::copy(buf + n, buf + count, buf);
    std::fill(buf + count - n, buf + count, uint8_t{0});
    return count - n;
}

// The gathering's view of what has arrived: the bytes kept in the buffer, and a frame of
// another command too long for the buffer that is being passed over.
struct Held {
    uint8_t* buf;
    std::size_t bufferSize;
    int awaited;
    std::size_t count = 0;
    std::size_t foreignHeld = 0;  // bytes of that frame at the start of the buffer
    std::size_t foreignLeft = 0;  // bytes of it still to come
    std::size_t dropped = 0;

    void drop(std::size_t n) {
        count = DropFront(buf, count, n);
        dropped += n;
    }

    // Takes n bytes just read behind the count: those of the long frame are counted to it,
    // and the whole of it goes once its last byte is in.
    void take(std::size_t n) {
        count += n;
        const std::size_t ofForeign = std::min(n, foreignLeft);
        foreignHeld += ofForeign;
        foreignLeft -= ofForeign;
        if (foreignHeld > 0 && foreignLeft == 0) {
            drop(foreignHeld);
            foreignHeld = 0;
        }
        if (foreignHeld == 0) dropForeignFrames();
    }

    // A full buffer makes room by dropping what it holds of the long frame.
    void makeRoom() {
        if (count < bufferSize || foreignHeld == 0) return;
        drop(foreignHeld);
        foreignHeld = 0;
    }

    // Drops frames of other commands than the awaited one from the start of the buffer: a
    // whole one at once; of one too long for the buffer, its bytes are held until they
    // fill it or its last one is in. A byte that no device frame begins with is the rest of
    // a frame that an earlier exchange gave up on (a device still sending it when that
    // exchange ended): it goes alone, until a frame begins.
    void dropForeignFrames() {
        while (awaited >= 0 && count > 0 && buf[0] != awaited) {
            if (!VortanCommand::IsReplyCode(buf[0])) {
                std::size_t stray = 1;
                while (stray < count && buf[stray] != awaited && !VortanCommand::IsReplyCode(buf[stray]))
                    ++stray;
                drop(stray);
                continue;
            }
            if (count < VortanFrame::kReplyHeaderSize) return;
            const std::size_t total = static_cast<std::size_t>(VortanFrame::ReplyLength(buf)) + 4;
            if (count >= total) {
                drop(total);
                continue;
            }
            if (total > bufferSize) {
                foreignHeld = count;
                foreignLeft = total - count;
            }
            return;  // the rest of it is to come
        }
    }

    // When the line has fallen silent short of a reply (the frame at the start announced
    // more than came: the rest of a frame given up on that happened to begin like one),
    // the awaited reply may still be whole behind it, ending with the last byte that came.
    // Answers whether it was found; it then starts the buffer.
    bool findReplyBehind() {
        if (awaited < 0 || count < 5) return false;
        // x is the XOR of buf[k + 1] .. buf[count - 2]: a reply's length and payload.
        uint8_t x = buf[count - 3] ^ buf[count - 2];
        std::size_t found = 0;
        for (std::size_t k = count - 4; k >= 1; --k) {
            if (buf[k] == awaited && k + static_cast<std::size_t>(VortanFrame::ReplyLength(buf + k)) + 4 == count &&
                x == buf[count - 1])
                found = k;
            x ^= buf[k];
        }
        if (found == 0) return false;
        drop(found);
        foreignHeld = foreignLeft = 0;
        return true;
    }
};

}  // namespace

VortanFrame::Gathered VortanFrame::Gather(const ReadFn& read, uint8_t* buf, std::size_t bufferSize, int budget,
                                          int awaited, const StopFn& stop) {
    Gathered g;
    Held held{buf, bufferSize, awaited};
    const auto expected = [&] {
        return held.count >= kReplyHeaderSize ? static_cast<std::size_t>(ReplyLength(buf)) + 4 : SIZE_MAX;
    };
    // Whether the reply at the start is whole; with bytes past the buffer, its head is.
    const auto whole = [&] { return held.foreignLeft == 0 && held.count + g.overflow >= expected(); };
    int charged = 0, free = 0;
    uint8_t spill[kReadSize];  // where bytes past a full buffer are read, to be dropped
    while (charged < budget) {
        if (stop && stop(g.received)) {
            g.stopped = true;
            g.complete = held.foreignLeft == 0 && held.count >= expected();  // whole, only not yet confirmed
            break;
        }
        held.makeRoom();
        const bool full = held.count >= bufferSize;
        const bool incomplete = !whole();
        uint8_t* at = full ? spill : buf + held.count;
        const std::size_t ask = full ? kReadSize : std::min(kReadSize, bufferSize - held.count);
        const ssize_t n = read(at, ask);
        ++g.reads;
        if (n > 0) {
            const std::size_t got = std::min(static_cast<std::size_t>(n), ask);
            g.received += got;
            if (full)
                g.overflow += got;
            else
                held.take(got);
            // Bytes that cannot be kept buy reads of their own, so that a long frame to be
            // dropped does not use up those of the reply.
            const std::size_t bought =
                std::min<std::size_t>((held.dropped + held.foreignHeld + g.overflow) / 64, kReplyBufferSize);
            if (incomplete && free < kFreeReads + static_cast<int>(bought))
                ++free;
            else
                ++charged;
        } else {
            ++charged;
            if (!whole() && held.count > 0 && g.overflow == 0) held.findReplyBehind();
            if (whole()) {
                g.complete = held.count >= expected();
                break;
            }
        }
    }
    // A frame of another command still being passed over answers nothing, however its bytes
    // that came last may look.
    if (held.foreignLeft > 0) held.drop(held.foreignHeld);
    g.count = held.count;
    g.dropped = held.dropped;
    return g;
}
