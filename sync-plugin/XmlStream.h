#pragma once
// XML read as a stream of events (expat), so that memory holds what the handler keeps and
// not the file. Bounded as the whole-file XML reading is: elements nest at most kMaxDepth
// deep and at most kReadLimit bytes are read; besides, a document that declares entities
// is refused (nothing this system reads needs them, and they are the way to blow a small
// file up).
#include <cstddef>
#include <string>

#include "common/DOMDocument.h"
#include "common/PagePath.h"

class XmlStream {
public:
    static constexpr int kMaxDepth = static_cast<int>(DOMDocument::kMaxDepth);
    static constexpr std::size_t kReadLimit = PagePath::kWholeReadLimit;

    class Handler {
    public:
        virtual ~Handler() = default;
        // depth counts from 1 for the root element; attributes alternate names and values
        // and end with a null.
        virtual void start(const char* name, const char** attributes, int depth) = 0;
        virtual void text(const char* data, std::size_t size) = 0;
        virtual void end(int depth) = 0;
    };

    enum Result {
        Complete,  // the whole document was read and is well-formed
        Stopped,   // the handler had what it needed and stopped the reading
        Refused,   // cannot be read, not well-formed, beyond a bound, or refused by the handler
    };

    explicit XmlStream(Handler& handler) : m_handler(handler) {}
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // A path a page named: only a regular file is read, and opening it never waits.
    Result readFile(const std::string& path);
    Result readBuffer(const char* data, std::size_t size);

    // From inside a handler call: ends the reading now, as a success.
    void stop() { m_stopRequested = true; }
    // From inside a handler call: ends the reading now, as a refusal.
    void refuse() { m_refuseRequested = true; }

private:
    friend struct XmlStreamCallbacks;
    class Parser;

    Handler& m_handler;
    bool m_stopRequested = false;
    bool m_refuseRequested = false;
};
