// The XML reader of both plug-ins. The stream hands over elements no deeper than the limit,
// each closed at the depth it opened, with attributes that can be found by their names; the
// text a page asks for at a path of element names answers as the whole-tree reader the
// plug-ins used before did (Boost's property tree), for every document both take whole.
// Input: a first line (at most 256 bytes) that holds the path, "a.b.c" or with
// "<xmlattr>.name" for an attribute; the rest is the file.
#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

#include "common/DOMDocument.h"
#include "common/XmlStream.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFile.h"

namespace {

constexpr std::size_t kPathMax = 256;

class CheckedEvents : public XmlStream::Handler {
public:
    void start(const char*, const XmlStream::Attributes& attributes, int depth) override {
        FUZZ_CHECK(depth == static_cast<int>(m_open) + 1 && depth <= XmlStream::kMaxDepth);
        ++m_open;
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            FUZZ_CHECK(attributes.find(attributes.name(i)) == i);
            attributes.value(i);
        }
    }
    void text(const char*, std::size_t) override { FUZZ_CHECK(m_open > 0); }
    void end(int depth) override {
        FUZZ_CHECK(depth == static_cast<int>(m_open) && m_open > 0);
        --m_open;
    }
    bool closed() const { return m_open == 0; }

private:
    std::size_t m_open = 0;
};

// Documents on which the tree reader is no judge: it skips a document type declaration
// without regard to quotes, and takes bytes in any encoding as they are.
bool judgedByTheTree(const std::string& text) {
    const std::size_t start = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    return text.size() > start + 1 && text[start] == '<' && text[start + 1] != '\0' &&
           text.find("DOCTYPE") == std::string::npos && text.find("encoding") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const uint8_t* lineEnd = static_cast<const uint8_t*>(std::memchr(data, '\n', std::min(size, kPathMax)));
    if (!lineEnd) return 0;
    const std::string nodePath(reinterpret_cast<const char*>(data), lineEnd - data);
    const std::string text(reinterpret_cast<const char*>(lineEnd + 1), size - (lineEnd + 1 - data));

    const FuzzFile file(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    CheckedEvents events;
    XmlStream stream(events);
    const bool whole = stream.readFile(file.path()) == XmlStream::Complete;
    if (whole) FUZZ_CHECK(events.closed());

    DOMDocument doc;
    const std::string answer = doc.readXMLFile(file.path(), nodePath);
    if (!whole) {
        FUZZ_CHECK(answer.empty());
        return 0;
    }

    if (!judgedByTheTree(text)) return 0;
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(text);
        boost::property_tree::read_xml(in, tree);
    } catch (const std::exception&) {
        return 0;
    }
    const auto node = tree.get_child_optional(nodePath);
    FUZZ_CHECK(answer == (node ? node->data() : std::string()));
    return 0;
}
