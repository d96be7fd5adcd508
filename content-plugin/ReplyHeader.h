#pragma once
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the head of an HTTP reply says: its status, and how long the body that follows is
// and the file it belongs to. Made from a parsed head only, so a live connection and a
// buffer of bytes give the same answers; what it keeps is bounded by the head's limit (8 KiB).
class ReplyHeader {
public:
    typedef boost::beast::http::response_parser<boost::beast::http::buffer_body> Parser;

    // "Content-Range: bytes <first>-<last>/<total>", total "*" when the server does not know it.
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::optional<std::uint64_t> total;
    };

    // What a reply to a request for the bytes from a given offset on lets a resumed
    // download do with the part already there.
    enum class Resume {
        Append,     // a 206 whose range continues the part: the body goes behind it
        StartOver,  // a 200: the body is the whole file
        Refuse,     // anything else: the part stays as it is
    };

    // The most a head may take, its status line and every line ending included.
    static constexpr std::size_t kHeadLimit = 8 * 1024;
    // Sets a parser up as replies are read: the head within kHeadLimit, a body of any length
    // (it goes to the file as it arrives).
    static void configure(Parser& parser);
    // Offers the parser the next bytes of a head of which `used` bytes were taken already,
    // as many as kHeadLimit leaves room for: the parser's own limit counts only the bytes of
    // one call from the line it resumes at, so a head that arrives in pieces, or behind a
    // long status line, would grow without end. Answers the bytes taken, also added to used;
    // ec is header_limit once the head has had its room and has not ended.
    static std::size_t putHead(Parser& parser, boost::asio::const_buffer bytes, std::size_t& used,
                               boost::system::error_code& ec);
    // The head that parser has read (its header is done).
    explicit ReplyHeader(const Parser& parser);
    // A Content-Range value as a 206 carries it; nullopt for anything else.
    static std::optional<Range> parseRange(const std::string& value);

    unsigned status() const { return m_status; }
    // The rest of the status line and every further line of the head, as logged.
    const std::vector<std::string>& lines() const { return m_lines; }
    const std::optional<std::uint64_t>& contentLength() const { return m_contentLength; }
    const std::optional<Range>& range() const { return m_range; }

    // Whether a 206 continues a file of `have` bytes: its range starts there, is ordered,
    // lies within the total and agrees with the length of the body.
    bool resumesAt(std::uint64_t have) const;
    // How a download that asked for the bytes from `have` on goes on with this reply.
    Resume resumeFrom(std::uint64_t have) const;
    // The size of the whole file once the body has been written behind `have` bytes, as
    // the head announces it; nullopt when the head does not tell.
    std::optional<std::uint64_t> fileSize(std::uint64_t have) const;

private:
    unsigned m_status = 0;
    std::optional<std::uint64_t> m_contentLength;
    std::optional<Range> m_range;
    std::vector<std::string> m_lines;
};
