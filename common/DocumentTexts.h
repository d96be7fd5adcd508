#ifndef COMMON_DOCUMENTTEXTS_H
#define COMMON_DOCUMENTTEXTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "common/FirstTexts.h"
#include "common/XmlStream.h"

// The texts at "."-separated paths from the document itself ("gpx.trk.name"), read from a
// file a page named. Whether a text is there holds only once the whole file has been read
// well-formed, so the file is always read to its end.
class DocumentTexts : public XmlStream::Handler {
public:
    // textLimit: the most one kept text may hold; the file bounds it by default.
    explicit DocumentTexts(std::vector<std::string> paths, std::size_t textLimit = XmlStream::kReadLimit);

    // False when the file cannot be read, is not well-formed XML, or a kept text would
    // outgrow the limit.
    bool read(const std::string& file);
    // The text of the index-th path, or null when it is not there.
    const std::string* find(std::size_t index) const { return m_texts.find(index); }

    void start(const char* name, const XmlStream::Attributes& attributes, int depth) override;
    void text(const char* data, std::size_t size) override;
    void comment(const char* data, std::size_t size) override;
    void end(int depth) override;

protected:
    FirstTexts m_texts;

private:
    XmlStream* m_stream = nullptr;
};

#endif
