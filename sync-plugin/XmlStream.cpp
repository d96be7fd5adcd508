/*
 * Runs expat over an XmlStream's input. readBuffer and readFile each build one Parser, feed it the
 * input in pieces of at most kChunk bytes, and return the outcome the Parser recorded. The
 * Parser's static callbacks pass elements and text to the stream's handler and keep the nesting
 * depth. They turn the stream's stop and refuse flags, set by the handler or by a bound, into a
 * halt of expat. finished then maps those flags, and whether the last piece was parsed, to
 * Complete, Stopped or Refused.
 */
#include "sync/XmlStream.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
// The piece size of both readings: readBuffer slices its input by it, and readFile reads at most
// this much into expat's buffer at a time.
const int kChunk = 64 * 1024;
}

// One expat parser for one reading; handler calls are guarded so that no exception
// crosses expat's C frames: the first one ends the reading as a refusal.
class XmlStream::Parser {
public:
    explicit Parser(XmlStream& stream) : m_stream(stream), m_parser(XML_ParserCreate(nullptr)) {
        if (!m_parser) return;
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &Parser::onStart, &Parser::onEnd);
        XML_SetCharacterDataHandler(m_parser, &Parser::onText);
        XML_SetEntityDeclHandler(m_parser, &Parser::onEntity);
    }
    ~Parser() {
        if (m_parser) XML_ParserFree(m_parser);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ready() const { return m_parser != nullptr; }

    // False once the reading has ended, well or not; outcome() then tells which.
    bool feed(const char* data, int size, bool last) {
        // expat is asked for at least one byte, so an empty final piece still gets a buffer to
        // parse from.
        void* buffer = XML_GetBuffer(m_parser, size > 0 ? size : 1);
        if (!buffer) return finished(false);
        std::copy(data, data + size, static_cast<char*>(buffer));
        return parseBuffer(size, last);
    }
    void* buffer() { return XML_GetBuffer(m_parser, kChunk); }
    bool parseBuffer(int size, bool last) {
        if (XML_ParseBuffer(m_parser, size, last) == XML_STATUS_ERROR) return finished(false);
        return last ? finished(true) : true;
    }
    Result outcome() const { return m_outcome; }

private:
    // A stop or refusal halts expat with an error status, so it arrives here with parsedToTheEnd
    // false. The flags then choose Stopped or Refused, and a refusal wins when both are set.
    bool finished(bool parsedToTheEnd) {
        if (m_stream.m_stopRequested && !m_stream.m_refuseRequested)
            m_outcome = Stopped;
        else if (parsedToTheEnd && !m_stream.m_refuseRequested)
            m_outcome = Complete;
        else
            m_outcome = Refused;
        return false;
    }

    template <class Call>
    static void guarded(void* self, Call&& call) {
        Parser& p = *static_cast<Parser*>(self);
        try {
            call(p);
        } catch (...) {
            p.m_stream.refuse();
        }
        // A non-resumable halt makes the running XML_ParseBuffer return an error, which ends the
        // reading through finished.
        if (p.m_stream.m_stopRequested || p.m_stream.m_refuseRequested) XML_StopParser(p.m_parser, XML_FALSE);
    }
    static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        guarded(self, [&](Parser& p) {
            // Depth rises before the check, so the element one level past kMaxDepth is refused and
            // never reaches the handler.
            if (++p.m_depth > kMaxDepth)
                p.m_stream.refuse();
            else
                p.m_stream.m_handler.start(name, attributes, p.m_depth);
        });
    }
    static void onEnd(void* self, const XML_Char*) {
        // end receives the same depth that its start received; the decrement comes after the call.
        guarded(self, [&](Parser& p) { p.m_stream.m_handler.end(p.m_depth--); });
    }
    static void onText(void* self, const XML_Char* data, int size) {
        guarded(self, [&](Parser& p) { p.m_stream.m_handler.text(data, static_cast<std::size_t>(size)); });
    }
    static void onEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*) {
        guarded(self, [&](Parser& p) { p.m_stream.refuse(); });
    }

    XmlStream& m_stream;
    XML_Parser m_parser;
    int m_depth = 0;
    // Stays Refused when a reading ends without reaching finished, as when readFile breaks on a
    // read error or on the byte limit.
    Result m_outcome = Refused;
};

XmlStream::Result XmlStream::readBuffer(const char* data, std::size_t size) {
    Parser parser(*this);
    if (!parser.ready() || size > kReadLimit) return Refused;
    // Fed in pieces, as a file is, so that the same bounds apply.
    std::size_t at = 0;
    do {
        // For a 150,000-byte buffer the pieces are 65,536, 65,536 and 18,928 bytes, with only the
        // third flagged as final. An empty buffer is fed as one empty final piece.
        const int piece = static_cast<int>(std::min<std::size_t>(size - at, kChunk));
        at += static_cast<std::size_t>(piece);
        if (!parser.feed(data + at - piece, piece, at == size)) break;
    } while (at < size);
    return parser.outcome();
}

XmlStream::Result XmlStream::readFile(const std::string& path) {
    FileDescriptor fd(PagePath::openRegular(path, O_RDONLY));
    if (!fd.valid()) return Refused;
    Parser parser(*this);
    bool more = parser.ready();
    std::size_t total = 0;
    while (more) {
        void* buffer = parser.buffer();
        if (!buffer) break;
        const ssize_t got = ::read(fd.get(), buffer, kChunk);
        // A read cut short by a signal is retried with the same expat buffer.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        total += static_cast<std::size_t>(got);
        if (total > kReadLimit) break;
        more = parser.parseBuffer(static_cast<int>(got), got == 0);
    }
    return parser.outcome();
}
