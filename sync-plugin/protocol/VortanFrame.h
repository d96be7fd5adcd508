#pragma once
// Framing of the cycling computer's serial protocol, kept apart from what the frames mean
// (the commands and what they carry: VortanCommand.h).
// Pure functions of bytes: the service builds frames here, gathers replies here and only
// decodes a reply that has passed CheckReply.
//
// Host to device:  02 | L (2, big-endian) = 1 + n | command | n payload bytes | check
//   check = XOR of every byte after the 02 (length, command, payload).
//   e.g. the handshake  02 00 03 75 00 00 76,  the short command 0x85  02 00 01 85 84.
// Device to host:  command | n (2, big-endian) | n payload bytes | check
//   check = XOR of the length bytes and the payload (not the command byte).
//   e.g. 85 00 02 p q c  with  c = 00 ^ 02 ^ p ^ q.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <vector>

class VortanFrame {
public:
    static constexpr std::size_t kReplyBufferSize = 8050;  // one reply, zero-filled per exchange
    static constexpr std::size_t kReadSize = 4096;         // bytes asked of one read
    static constexpr std::size_t kReplyHeaderSize = 3;     // command and length

    static constexpr uint8_t kStart = 0x02;

    static uint8_t Xor(const uint8_t* bytes, std::size_t n);

    // A host frame: n + 5 bytes.
    static std::vector<uint8_t> BuildHostFrame(uint8_t command, const uint8_t* payload, std::size_t n);
    // A command without payload: 02 00 01 c (c ^ 01).
    static std::vector<uint8_t> BuildShortFrame(uint8_t command);
    // The handshake: 02 00 03 75 00 00 76.
    static std::vector<uint8_t> BuildHandshake();
    // A command naming a training by its index: 02 00 05 c 01 00 lo hi check (delete 0x79,
    // download 0x80).
    static std::vector<uint8_t> BuildIndexFrame(uint8_t command, uint16_t index);

    // The big-endian length in bytes 1 and 2 of a reply.
    static int ReplyLength(const uint8_t* reply) { return reply[1] * 256 + reply[2]; }

    enum CheckResult {
        kValid = 0,
        kWrongCommand,  // byte 0 is not the command that was sent
        kTooLong,       // the check byte would lie beyond the reply buffer
        kShort,         // fewer than L + 4 bytes arrived
        kBadCheck,      // the check byte does not match
    };
    struct Check {
        CheckResult result = kWrongCommand;
        int length = 0;        // L, the payload length (set unless the command was wrong)
        uint8_t xorValue = 0;  // computed check value (set for kValid and kBadCheck)
    };
    // The reply check, the one of every frame the device sends: a gathered reply of
    // `gathered` bytes held in a buffer of bufferSize bytes. It reads the first three bytes
    // and no byte beyond the `gathered` ones after them.
    static Check CheckReply(uint8_t expected, const uint8_t* reply, std::size_t bufferSize, std::size_t gathered);

    // Bytes of payload that really arrived: at most L, and never the check byte.
    static std::size_t PayloadReceived(const uint8_t* reply, std::size_t gathered);

    // One read: fills at most `size` bytes at buf; answers the count, 0 when nothing came
    // within the port's wait, negative on an error.
    using ReadFn = std::function<ssize_t(uint8_t* buf, std::size_t size)>;

    // Asked before each read with the bytes that have arrived in this gathering so far:
    // true ends the gathering there (the exchange is out of time, or the module unloads).
    using StopFn = std::function<bool(std::size_t received)>;

    struct Gathered {
        std::size_t count = 0;     // bytes gathered
        bool complete = false;     // count reached L + 4 and an empty read followed
        int reads = 0;             // reads made
        std::size_t dropped = 0;   // bytes of replies to other commands, dropped
        std::size_t overflow = 0;  // bytes of the reply beyond the buffer, read and dropped
        std::size_t received = 0;  // every byte that arrived
        bool stopped = false;      // ended by the stop function (complete: the reply was whole by then)
    };
    // Gathers one reply into buf (bufferSize bytes) with a budget of reads. A read asks for
    // at most kReadSize bytes and never more than the room left. Once 3 bytes are in, the
    // reply is L + 4 bytes long; it is complete at the first empty read after that many
    // have arrived. The gathering also ends when the budget is spent or `stop` says so.
    //
    // The budget bounds the waiting: a read that brings bytes of a reply still incomplete
    // is not charged to it (at most kFreeReads such reads, and one more for every 64 bytes
    // read past the buffer or dropped), so a reply that trickles in at the line rate, a USB
    // packet per read, is gathered whole; a silent device still ends the gathering after
    // `budget` empty reads, and a late one fails as before. A device that keeps the line
    // just short of silent is the stop function's to end.
    //
    // A reply longer than the buffer is read to its end all the same, its bytes past the
    // buffer dropped (overflow), so that what it leaves on the line never reaches the next
    // exchange; the buffer then holds its head, which the reply check refuses.
    //
    // With an awaited command (0 to 255), a frame of any other command at the start of the
    // buffer is a reply that came too late for an earlier exchange, or one that answers
    // something else: it is dropped whole, however long, as its bytes arrive (the bytes
    // behind it move up, the room it leaves is zeroed), and the gathering goes on, so it is
    // never taken for the reply awaited now; one that is still coming when the gathering
    // ends leaves the buffer empty. -1 awaits any command.
    static constexpr int kFreeReads = static_cast<int>(kReplyBufferSize / 64);
    static Gathered Gather(const ReadFn& read, uint8_t* buf, std::size_t bufferSize, int budget, int awaited = -1,
                           const StopFn& stop = {});
};
