/*
 * Passes XmlStream events to a FirstTexts: read restarts the search from the document, streams the
 * file, and succeeds only on a complete parse.
 */
#include "common/DocumentTexts.h"

DocumentTexts::DocumentTexts(std::vector<std::string> paths, std::size_t textLimit)
    : m_texts(std::move(paths), textLimit) {}

bool DocumentTexts::read(const std::string& file) {
    m_texts.begin(nullptr);
    XmlStream stream(*this);
    // m_stream is set only while readFile runs, so callbacks can refuse and no pointer outlives
    // the local stream.
    m_stream = &stream;
    const XmlStream::Result result = stream.readFile(file);
    m_stream = nullptr;
    return result == XmlStream::Complete;
}

void DocumentTexts::start(const char* name, const XmlStream::Attributes& attributes, int) {
    m_texts.start(name, attributes);
}

void DocumentTexts::text(const char* data, std::size_t size) {
    if (!m_texts.text(data, size)) m_stream->refuse();
}

void DocumentTexts::comment(const char* data, std::size_t size) {
    if (!m_texts.comment(data, size)) m_stream->refuse();
}

void DocumentTexts::end(int) { m_texts.end(); }
