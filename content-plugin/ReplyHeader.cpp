#include "content/ReplyHeader.h"

#include <algorithm>
#include <limits>

namespace http = boost::beast::http;

namespace {

// Reads decimal digits at `at`; false for none, or for a number beyond 64 bits.
bool readNumber(const std::string& text, std::size_t& at, std::uint64_t& value) {
    const std::size_t begin = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
        ++at;
    }
    return at > begin;
}

bool expect(const std::string& text, std::size_t& at, const std::string& what) {
    if (text.compare(at, what.size(), what) != 0) return false;
    at += what.size();
    return true;
}

}  // namespace

ReplyHeader::ReplyHeader(const Parser& parser)
    : m_status(parser.get().result_int()),
      m_contentLength(parser.content_length() ? std::optional<std::uint64_t>(*parser.content_length()) : std::nullopt) {
    const Parser::value_type& reply = parser.get();
    // The status line's rest keeps its leading blank, every line its carriage return.
    m_lines.push_back(" " + std::string(reply.reason()) + "\r");
    for (const auto& field : reply)
        m_lines.push_back(std::string(field.name_string()) + ": " + std::string(field.value()) + "\r");
    const auto found = reply.find(http::field::content_range);
    if (found != reply.end()) m_range = parseRange(std::string(found->value()));
}

void ReplyHeader::configure(Parser& parser) {
    parser.header_limit(kHeadLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

std::size_t ReplyHeader::putHead(Parser& parser, boost::asio::const_buffer bytes, std::size_t& used,
                                 boost::system::error_code& ec) {
    const std::size_t room = kHeadLimit - std::min(used, kHeadLimit);
    const std::size_t offered = std::min(bytes.size(), room);
    const std::size_t taken = parser.put(boost::asio::buffer(bytes.data(), offered), ec);
    used += taken;
    // Every byte the head may still take was offered, and it wants more.
    if (ec == http::error::need_more && offered == room) ec = http::error::header_limit;
    return taken;
}

std::optional<ReplyHeader::Range> ReplyHeader::parseRange(const std::string& value) {
    Range range;
    std::size_t at = 0;
    if (!expect(value, at, "bytes ") || !readNumber(value, at, range.first) || !expect(value, at, "-") ||
        !readNumber(value, at, range.last) || !expect(value, at, "/"))
        return std::nullopt;
    if (!expect(value, at, "*")) {
        std::uint64_t total = 0;
        if (!readNumber(value, at, total)) return std::nullopt;
        range.total = total;
    }
    if (at != value.size()) return std::nullopt;
    return range;
}

bool ReplyHeader::resumesAt(std::uint64_t have) const {
    if (!m_range || m_range->first != have || m_range->last < m_range->first) return false;
    if (m_range->total && m_range->last >= *m_range->total) return false;
    // A length of 0 covers no range; the rest is compared as a count less one, so that a
    // range that reaches the top of 64 bits does not wrap round to a length of 0.
    return !m_contentLength || (*m_contentLength != 0 && *m_contentLength - 1 == m_range->last - m_range->first);
}

ReplyHeader::Resume ReplyHeader::resumeFrom(std::uint64_t have) const {
    if (m_status == 200) return Resume::StartOver;
    // A 203 or any other success may carry anything: taken behind the part it could
    // double the file's head, or leave a part reported as a whole file.
    if (m_status == 206 && resumesAt(have)) return Resume::Append;
    return Resume::Refuse;
}

std::optional<std::uint64_t> ReplyHeader::fileSize(std::uint64_t have) const {
    if (m_status == 206) {
        if (!m_range) return std::nullopt;
        if (m_range->total) return *m_range->total;
        // A range up to the top byte: the size saturates, as a length does.
        return m_range->last == std::numeric_limits<std::uint64_t>::max() ? m_range->last : m_range->last + 1;
    }
    if (!m_contentLength) return std::nullopt;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - have;
    return have + std::min(*m_contentLength, room);
}
