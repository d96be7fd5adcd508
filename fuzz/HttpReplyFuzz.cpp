// A download server's reply as the download reads it: the head checked for what it says
// about the file (status, length, the range of a resumed download and whether it may be
// appended), then the whole reply
// read as the transfer reads it.
// Input: the size of the file already there (8 bytes, little-endian), then the reply.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <limits>
#include <string>

#include "content/ReplyHeader.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ReplyHead.h"

namespace {

constexpr std::size_t kPiece = 512;  // small, so that a body takes many pieces
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

void checkHead(const ReplyHeader& head, std::uint64_t have) {
    FUZZ_CHECK(head.status() <= 999);
    // What the head keeps is bounded by the head's limit: a line kept is at most one byte
    // longer than it was on the wire.
    std::size_t kept = 0;
    for (const std::string& line : head.lines())
        kept += line.size();
    FUZZ_CHECK(kept <= ReplyHeader::kHeadLimit + head.lines().size());

    const auto& range = head.range();
    const auto& length = head.contentLength();
    if (head.resumesAt(have)) {
        FUZZ_CHECK(range && range->first == have && range->first <= range->last);
        FUZZ_CHECK(!range->total || range->last < *range->total);
        // The body holds exactly the bytes of the range, counted without wrapping round.
        FUZZ_CHECK(!length || (*length >= 1 && *length - 1 == range->last - range->first));
    }
    // A resumed download appends only a range that continues its part, starts over only
    // with a whole file, and leaves the part alone for anything else.
    switch (head.resumeFrom(have)) {
    case ReplyHeader::Resume::Append:
        FUZZ_CHECK(head.status() == 206 && head.resumesAt(have));
        break;
    case ReplyHeader::Resume::StartOver:
        FUZZ_CHECK(head.status() == 200);
        break;
    case ReplyHeader::Resume::Refuse:
        FUZZ_CHECK(head.status() != 200 && (head.status() != 206 || !head.resumesAt(have)));
        break;
    }
    const auto size = head.fileSize(have);
    if (!size) return;
    if (head.status() == 206) {
        FUZZ_CHECK(range);
        // A range that continues the file: the file reaches at least to the range's end
        // (a size saturates at the top of 64 bits).
        FUZZ_CHECK(!head.resumesAt(have) || *size > range->last || *size == kTop);
    } else {
        FUZZ_CHECK(length && *size >= have && *size >= *length);
    }
}

// A range as a 206 carries it reads back as the numbers it was written from.
void checkRange(const std::string& value) {
    const auto range = ReplyHeader::parseRange(value);
    if (!range) return;
    const std::string written = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                (range->total ? std::to_string(*range->total) : std::string("*"));
    const auto again = ReplyHeader::parseRange(written);
    FUZZ_CHECK(again && again->first == range->first && again->last == range->last && again->total == range->total);
}

// The reply as the connection hands it over: the head within its limit, then the body
// decoded piece by piece, never more bytes than arrived; where the bytes end, the server
// has closed.
void readReply(const char* data, std::size_t size) {
    namespace http = boost::beast::http;
    ReplyHeader::Parser parser;
    ReplyHeader::configure(parser);
    std::size_t used = 0, decoded = 0;
    if (!PutReplyHead(parser, data, size, used)) return;
    FUZZ_CHECK(used <= ReplyHeader::kHeadLimit);
    boost::system::error_code ec;
    char piece[kPiece];
    while (!parser.is_done()) {
        auto& body = parser.get().body();
        body.data = piece;
        body.size = sizeof piece;
        body.more = true;
        const std::size_t taken = parser.put(boost::asio::buffer(data + used, size - used), ec);
        used += taken;
        decoded += sizeof piece - body.size;
        if (ec == http::error::need_buffer) ec = {};
        if (ec == http::error::need_more || (!ec && taken == 0)) {
            parser.put_eof(ec);
            break;
        }
        if (ec) break;
    }
    FUZZ_CHECK(used <= size);
    FUZZ_CHECK(decoded <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t have = 0;
    for (int i = 7; i >= 0; --i)
        have = have << 8 | data[i];
    const char* reply = reinterpret_cast<const char*>(data + 8);
    const std::size_t replySize = size - 8;

    if (const auto head = ReadReplyHead(reply, replySize)) checkHead(*head, have);
    checkRange(std::string(reply, replySize));
    readReply(reply, replySize);
    return 0;
}
