#ifndef COMMON_XMLSTREAM_H
#define COMMON_XMLSTREAM_H
// XML read as a stream of events (expat), so that memory holds what the handler keeps and
// not the file. Every XML file either plug-in reads goes through here, within the same
// bounds: at most kReadLimit bytes are read, elements nest at most kMaxDepth deep, no single
// piece of markup (a tag with its attributes, a comment, a declaration) is longer than
// kTokenLimit, and the parser itself takes at most kParserMemoryLimit. A document that
// declares entities or attribute lists is refused: nothing this system reads needs them,
// and they are the way to make a small file cost much more to read than its size.
//
// Texts are handed over as the file writes them (a line end "\r\n" stays so, white space in
// an attribute value stays as it stands), references resolved, as the readers of this
// system have always answered them.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/PagePath.h"

class XmlStream {
public:
    static constexpr int kMaxDepth = 512;
    static constexpr std::size_t kReadLimit = PagePath::kWholeReadLimit;
    // Far above any tag or comment of a real device file or track.
    static constexpr std::size_t kTokenLimit = std::size_t(1) << 20;
    // The names the parser has met, its open tags, one tag's attributes and its input.
    static constexpr std::size_t kParserMemoryLimit = std::size_t(16) << 20;

    // The attributes of the element that just opened, in the order the file writes them.
    class Attributes {
    public:
        std::size_t size() const { return m_count; }
        const char* name(std::size_t i) const { return m_atts[2 * i]; }
        // The value as the file writes it.
        std::string value(std::size_t i) const;
        // The index of the attribute of that name, or size() when there is none.
        std::size_t find(const std::string& wanted) const;

    private:
        friend class XmlStream;
        Attributes(const char** atts, std::size_t count, const char* tag, std::size_t tagSize)
            : m_atts(atts), m_count(count), m_tag(tag), m_tagSize(tagSize) {}

        const char** m_atts;  // names and values as the parser normalised them
        std::size_t m_count;
        mutable const char* m_tag;  // the start tag's bytes as written, or null
        std::size_t m_tagSize;
        mutable std::vector<std::pair<std::size_t, std::size_t>> m_written;  // each value in m_tag
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        // depth counts from 1 for the root element.
        virtual void start(const char* name, const Attributes& attributes, int depth) = 0;
        // A piece of the open element's own text (character data or a CDATA section).
        virtual void text(const char* data, std::size_t size) = 0;
        // A comment in the open element, or beside the root element (depth 0).
        virtual void comment(const char*, std::size_t) {}
        virtual void end(int depth) = 0;
    };

    enum Result {
        Complete,  // the whole document was read and is well-formed
        Refused,   // cannot be read, not well-formed, beyond a bound, or refused by the handler
    };

    explicit XmlStream(Handler& handler) : m_handler(handler) {}
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // A path a page named: only a regular file is read, and opening it never waits.
    Result readFile(const std::string& path);

    // From inside a handler call: ends the reading now, as a refusal.
    void refuse() { m_refuseRequested = true; }

private:
    class Parser;

    Handler& m_handler;
    bool m_refuseRequested = false;
};

#endif
