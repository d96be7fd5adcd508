#include "common/XmlStream.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// What is fed to the parser at a time while no token is pending.
const std::size_t kChunk = 64 * 1024;

// The parser's memory for one reading. Expat keeps every distinct element and attribute
// name it meets for as long as it parses, so without a bound a file of ever new names would
// cost several times its size.
struct Budget {
    std::size_t used = 0;
};

// The budget of the parser that the current thread is calling, while it calls it: expat
// hands its allocator no context. Each block records its own budget for its release.
thread_local Budget* t_charged = nullptr;

class Charging {
public:
    explicit Charging(Budget& budget) : m_previous(t_charged) { t_charged = &budget; }
    ~Charging() { t_charged = m_previous; }
    Charging(const Charging&) = delete;
    Charging& operator=(const Charging&) = delete;

private:
    Budget* m_previous;
};

struct alignas(std::max_align_t) Block {
    Budget* budget;
    std::size_t size;
};

void* countedMalloc(std::size_t size) {
    Budget* budget = t_charged;
    if (!budget || size > XmlStream::kParserMemoryLimit - budget->used) return nullptr;
    Block* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!block) return nullptr;
    block->budget = budget;
    block->size = size;
    budget->used += size;
    return block + 1;
}

void countedFree(void* p) {
    if (!p) return;
    Block* block = static_cast<Block*>(p) - 1;
    block->budget->used -= block->size;
    std::free(block);
}

void* countedRealloc(void* p, std::size_t size) {
    if (!p) return countedMalloc(size);
    Block* block = static_cast<Block*>(p) - 1;
    Budget* budget = block->budget;
    const std::size_t before = block->size;
    if (size > before && size - before > XmlStream::kParserMemoryLimit - budget->used) return nullptr;
    Block* moved = static_cast<Block*>(std::realloc(block, sizeof(Block) + size));
    if (!moved) return nullptr;
    moved->size = size;
    budget->used = budget->used - before + size;
    return moved + 1;
}

const XML_Memory_Handling_Suite kCountedMemory = {countedMalloc, countedRealloc, countedFree};

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A line end as the parser hands it over ("\r\n" and a lone "\r" become "\n").
std::string linesJoined(const char* s, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < n && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The character a reference between '&' and ';' stands for, appended to out; false for a
// name that is no character reference and none of the five predefined entities.
bool appendReference(std::string& out, const char* ref, std::size_t n) {
    static const struct {
        const char* name;
        char c;
    } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    if (n >= 2 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        uint32_t cp = 0;
        for (std::size_t i = hex ? 2 : 1; i < n; ++i) {
            const char c = ref[i];
            const int digit = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
            if (digit < 0 || cp > 0x10FFFF) return false;
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        }
        if (cp > 0x10FFFF) return false;
        appendUtf8(out, cp);
        return true;
    }
    for (const auto& p : kPredefined) {
        if (std::strlen(p.name) == n && std::memcmp(p.name, ref, n) == 0) {
            out += p.c;
            return true;
        }
    }
    return false;
}

// An attribute value as written, references resolved: `written` keeps white space as it
// stands and an entity the parser could not resolve as it is written; `normalised` is what
// the parser makes of the same bytes (each white space character a blank, a line end one
// blank, such an entity left out). That the latter equals the parser's value shows the
// bytes were read right, in the document's own encoding.
void resolveValue(const char* s, std::size_t n, std::string& written, std::string& normalised) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '&') {
            const char* semicolon = static_cast<const char*>(std::memchr(s + i, ';', n - i));
            if (semicolon) {
                const std::size_t length = static_cast<std::size_t>(semicolon - (s + i)) - 1;
                const std::size_t before = written.size();
                if (appendReference(written, s + i + 1, length)) {
                    normalised.append(written, before, std::string::npos);
                } else {
                    written.append(s + i, length + 2);
                }
                i += length + 1;
                continue;
            }
        }
        written += c;
        if (c == '\r' && i + 1 < n && s[i + 1] == '\n') written += s[++i];
        normalised += isXmlSpace(c) ? ' ' : c;
    }
}

// Where each attribute value of a start tag lies, between its quotes. The parser has
// checked the tag; bytes that do not read as one (a document in a wider encoding) give
// false.
bool findValues(const char* tag, std::size_t size, std::vector<std::pair<std::size_t, std::size_t>>& out) {
    std::size_t i = 1;  // past '<'
    while (i < size && !isXmlSpace(tag[i]) && tag[i] != '>' && tag[i] != '/')
        ++i;
    for (;;) {
        while (i < size && isXmlSpace(tag[i]))
            ++i;
        if (i >= size || tag[i] == '>' || tag[i] == '/') return true;
        while (i < size && tag[i] != '=' && !isXmlSpace(tag[i]))
            ++i;
        while (i < size && isXmlSpace(tag[i]))
            ++i;
        if (i >= size || tag[i] != '=') return false;
        ++i;
        while (i < size && isXmlSpace(tag[i]))
            ++i;
        if (i >= size || (tag[i] != '"' && tag[i] != '\'')) return false;
        const char quote = tag[i++];
        const char* close = static_cast<const char*>(std::memchr(tag + i, quote, size - i));
        if (!close) return false;
        const std::size_t end = static_cast<std::size_t>(close - tag);
        out.emplace_back(i, end - i);
        i = end + 1;
    }
}

}  // namespace

std::string XmlStream::Attributes::value(std::size_t i) const {
    const char* parsed = m_atts[2 * i + 1];
    if (m_tag && m_written.empty() && !(findValues(m_tag, m_tagSize, m_written) && m_written.size() == m_count))
        m_tag = nullptr;
    if (!m_tag) return parsed;
    std::string written, normalised;
    resolveValue(m_tag + m_written[i].first, m_written[i].second, written, normalised);
    return normalised == parsed ? written : std::string(parsed);
}

std::size_t XmlStream::Attributes::find(const std::string& wanted) const {
    for (std::size_t i = 0; i < m_count; ++i)
        if (wanted == name(i)) return i;
    return m_count;
}

// One expat parser for one reading; handler calls are guarded so that no exception
// crosses expat's C frames: the first one ends the reading as a refusal.
class XmlStream::Parser {
public:
    explicit Parser(XmlStream& stream) : m_stream(stream) {
        Charging charging(m_budget);
        m_parser = XML_ParserCreate_MM(nullptr, &kCountedMemory, nullptr);
        if (!m_parser) return;
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &Parser::onStart, &Parser::onEnd);
        XML_SetCharacterDataHandler(m_parser, &Parser::onText);
        XML_SetCommentHandler(m_parser, &Parser::onComment);
        XML_SetSkippedEntityHandler(m_parser, &Parser::onSkippedEntity);
        XML_SetDoctypeDeclHandler(m_parser, &Parser::onDoctypeStart, &Parser::onDoctypeEnd);
        XML_SetEntityDeclHandler(m_parser, &Parser::onEntity);
        XML_SetAttlistDeclHandler(m_parser, &Parser::onAttlist);
        XML_SetNotStandaloneHandler(m_parser, &Parser::onNotStandalone);
    }
    ~Parser() {
        if (m_parser) XML_ParserFree(m_parser);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ready() const { return m_parser != nullptr; }

    char* buffer(std::size_t size) {
        Charging charging(m_budget);
        return static_cast<char*>(XML_GetBuffer(m_parser, static_cast<int>(size)));
    }
    // False once the reading has ended, well or not; outcome() then tells which.
    bool parse(std::size_t size, bool last) {
        Charging charging(m_budget);
        m_fed += size;
        if (XML_ParseBuffer(m_parser, static_cast<int>(size), last) == XML_STATUS_ERROR) return finished(false);
        return last ? finished(true) : true;
    }
    // The bytes fed that the parser holds to scan again with the next piece: a token it
    // could not finish yet. Between pieces it stands at the start of the last event it
    // began, which is that token.
    std::size_t held() const {
        const XML_Index at = XML_GetCurrentByteIndex(m_parser);
        return at < 0 ? m_fed : m_fed - static_cast<std::size_t>(at);
    }
    Result outcome() const { return m_outcome; }

private:
    bool finished(bool parsedToTheEnd) {
        m_outcome = parsedToTheEnd && !m_stream.m_refuseRequested ? Complete : Refused;
        return false;
    }

    // The bytes of the event being reported, as the file holds them; null when the parser
    // cannot show them.
    std::pair<const char*, std::size_t> written() const {
        int offset = 0, size = 0;
        const char* context = XML_GetInputContext(m_parser, &offset, &size);
        const int count = XML_GetCurrentByteCount(m_parser);
        if (!context || count <= 0 || offset < 0 || offset > size || count > size - offset) return {nullptr, 0};
        return {context + offset, static_cast<std::size_t>(count)};
    }

    void text(const char* data, std::size_t size) {
        // A line end reaches here as "\n"; the file's own "\r\n" or "\r" is handed on.
        if (size == 1 && data[0] == '\n') {
            const auto raw = written();
            if ((raw.second == 1 && raw.first[0] == '\r') ||
                (raw.second == 2 && raw.first[0] == '\r' && raw.first[1] == '\n')) {
                data = raw.first;
                size = raw.second;
            }
        }
        m_stream.m_handler.text(data, size);
    }

    void comment(const char* data) {
        if (m_inDoctype) return;  // part of the declaration, not of the document
        const std::size_t size = std::strlen(data);
        if (std::memchr(data, '\n', size)) {
            const auto raw = written();
            if (raw.second >= 7 && std::memcmp(raw.first, "<!--", 4) == 0 &&
                std::memcmp(raw.first + raw.second - 3, "-->", 3) == 0 &&
                linesJoined(raw.first + 4, raw.second - 7) == data) {
                m_stream.m_handler.comment(raw.first + 4, raw.second - 7);
                return;
            }
        }
        m_stream.m_handler.comment(data, size);
    }

    void start(const char* name, const char** atts) {
        if (++m_depth > kMaxDepth) {
            m_stream.refuse();
            return;
        }
        const auto tag = written();
        const bool isTag = tag.first && tag.second > 1 && tag.first[0] == '<';
        const Attributes attributes(atts, static_cast<std::size_t>(XML_GetSpecifiedAttributeCount(m_parser)) / 2,
                                    isTag ? tag.first : nullptr, tag.second);
        m_stream.m_handler.start(name, attributes, m_depth);
    }

    template <class Call>
    static void guarded(void* self, Call&& call) {
        Parser& p = *static_cast<Parser*>(self);
        try {
            call(p);
        } catch (...) {
            p.m_stream.refuse();
        }
        if (p.m_stream.m_refuseRequested) XML_StopParser(p.m_parser, XML_FALSE);
    }
    static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        guarded(self, [&](Parser& p) { p.start(name, attributes); });
    }
    static void onEnd(void* self, const XML_Char*) {
        guarded(self, [&](Parser& p) { p.m_stream.m_handler.end(p.m_depth--); });
    }
    static void onText(void* self, const XML_Char* data, int size) {
        guarded(self, [&](Parser& p) { p.text(data, static_cast<std::size_t>(size)); });
    }
    static void onComment(void* self, const XML_Char* data) {
        guarded(self, [&](Parser& p) { p.comment(data); });
    }
    // An entity the parser may not resolve (it is declared, if at all, outside the file)
    // stays as written.
    static void onSkippedEntity(void* self, const XML_Char* name, int isParameterEntity) {
        if (isParameterEntity) return;
        guarded(self, [&](Parser& p) {
            const std::string reference = "&" + std::string(name) + ";";
            p.m_stream.m_handler.text(reference.data(), reference.size());
        });
    }
    static void onDoctypeStart(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Parser*>(self)->m_inDoctype = true;
    }
    static void onDoctypeEnd(void* self) { static_cast<Parser*>(self)->m_inDoctype = false; }
    static void onEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*) {
        guarded(self, [&](Parser& p) { p.m_stream.refuse(); });
    }
    // The parser asks whether a document that depends on declarations outside it may go on:
    // at an external subset, which it reads no further, and at a parameter entity reference
    // in the declaration ("%pe;"). After such a reference it skips every declaration, so an
    // entity declared behind it would read as "&x;" text: that is refused like any entity
    // declaration.
    static int onNotStandalone(void* self) {
        Parser& p = *static_cast<Parser*>(self);
        const auto token = p.written();
        if (!token.first || token.second == 0 || token.first[0] != '%') return XML_STATUS_OK;
        p.m_stream.refuse();
        return XML_STATUS_ERROR;
    }
    // Each declared attribute would cost work at every element of its type.
    static void onAttlist(void* self, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        guarded(self, [&](Parser& p) { p.m_stream.refuse(); });
    }

    XmlStream& m_stream;
    Budget m_budget;
    XML_Parser m_parser = nullptr;
    std::size_t m_fed = 0;
    int m_depth = 0;
    bool m_inDoctype = false;
    Result m_outcome = Refused;
};

XmlStream::Result XmlStream::readFile(const std::string& path) {
    FileDescriptor fd(PagePath::openRegular(path, O_RDONLY));
    if (!fd.valid()) return Refused;
    Parser parser(*this);
    if (!parser.ready()) return Refused;
    std::size_t total = 0;
    for (;;) {
        // A token the parser could not finish is scanned again from its start with every
        // piece: the next piece is at least as long as what is held, so each byte is
        // scanned a bounded number of times, and never so long that a token could pass the
        // limit unseen.
        const std::size_t held = parser.held();
        if (held >= kTokenLimit) break;
        const std::size_t want = std::min(std::max(kChunk, held), kTokenLimit - held);
        char* buffer = parser.buffer(want);
        if (!buffer) break;
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        total += static_cast<std::size_t>(got);
        if (total > kReadLimit) break;
        if (!parser.parse(static_cast<std::size_t>(got), got == 0)) break;
    }
    return parser.outcome();
}
