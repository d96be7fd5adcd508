#pragma once
// A download reply's head read from bytes in memory as the connection reads it, through a
// parser set up as the connection sets it up: for the fuzz target and the tests, which have
// no socket.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <optional>

#include "content/ReplyHeader.h"

// Puts the head at the start of the bytes into parser; `used` becomes the bytes it took.
// False when the bytes hold no complete, well-formed head within the head's limit.
inline bool PutReplyHead(ReplyHeader::Parser& parser, const char* data, std::size_t size, std::size_t& used) {
    boost::system::error_code ec;
    used = 0;
    while (!parser.is_header_done()) {
        const std::size_t taken = ReplyHeader::putHead(parser, boost::asio::buffer(data + used, size - used), used, ec);
        if (ec || taken == 0) return false;
    }
    return true;
}

// nullopt when the bytes hold no complete, well-formed head within the head's limit.
inline std::optional<ReplyHeader> ReadReplyHead(const char* data, std::size_t size) {
    ReplyHeader::Parser parser;
    ReplyHeader::configure(parser);
    std::size_t used = 0;
    if (!PutReplyHead(parser, data, size, used)) return std::nullopt;
    return ReplyHeader(parser);
}
