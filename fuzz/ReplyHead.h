#pragma once
// A download reply's head read from bytes in memory, through the parser set up as the
// connection sets it up: for the fuzz target and the tests, which have no socket.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <optional>

#include "content/ReplyHeader.h"

// nullopt when the bytes hold no complete, well-formed head within the header limit.
inline std::optional<ReplyHeader> ReadReplyHead(const char* data, std::size_t size) {
    ReplyHeader::Parser parser;
    ReplyHeader::configure(parser);
    boost::system::error_code ec;
    std::size_t used = 0;
    // The parser takes what it can at each call; a head split oddly is offered again.
    while (!ec && !parser.is_header_done() && used < size) {
        const std::size_t taken = parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (taken == 0) break;
        used += taken;
    }
    if (ec || !parser.is_header_done()) return std::nullopt;
    return ReplyHeader(parser);
}
