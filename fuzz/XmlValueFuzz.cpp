// The XML readers: the value reader as both plug-ins use it (the parse of a text, which
// refuses what nests too deep for its recursion, and the questions a page asks of a file
// it names: the text at a path of element names, the count of an element's children), and
// the sync plug-in's streamed reading, which hands over elements no deeper than the limit,
// each closed at the depth it opened.
// Input: a first line (at most 256 bytes) that holds the path, "a.b.c" or with
// "<xmlattr>.name" for an attribute; the rest is the file.
#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/DOMDocument.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFile.h"
#include "sync/XmlStream.h"

namespace {

constexpr std::size_t kPathMax = 256;

// Depth of a tree, counted without recursion: the tree may be as deep as the parse let it.
std::size_t depthOf(const boost::property_tree::ptree& tree) {
    std::size_t deepest = 0;
    std::vector<std::pair<const boost::property_tree::ptree*, std::size_t>> open{{&tree, 0}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& child : *node)
            open.emplace_back(&child.second, depth + 1);
    }
    return deepest;
}

class CheckedEvents : public XmlStream::Handler {
public:
    void start(const char*, const char** attributes, int depth) override {
        FUZZ_CHECK(depth == static_cast<int>(m_open) + 1 && depth <= XmlStream::kMaxDepth);
        ++m_open;
        // Names and values alternate up to a null.
        std::size_t n = 0;
        while (attributes && attributes[n])
            ++n;
        FUZZ_CHECK(n % 2 == 0);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const uint8_t* lineEnd = static_cast<const uint8_t*>(std::memchr(data, '\n', std::min(size, kPathMax)));
    if (!lineEnd) return 0;
    const std::string nodePath(reinterpret_cast<const char*>(data), lineEnd - data);
    const uint8_t* text = lineEnd + 1;
    const std::size_t textSize = size - static_cast<std::size_t>(text - data);

    // An element's attributes and comments sit two levels below it in the tree.
    boost::property_tree::ptree tree;
    if (DOMDocument::Parse(std::string(reinterpret_cast<const char*>(text), textSize), tree))
        FUZZ_CHECK(depthOf(tree) <= DOMDocument::kMaxDepth + 2);

    CheckedEvents events;
    XmlStream stream(events);
    if (stream.readBuffer(reinterpret_cast<const char*>(text), textSize) == XmlStream::Complete)
        FUZZ_CHECK(events.closed());

    const FuzzFile file(text, textSize);
    DOMDocument doc;
    doc.readXMLFile(file.path(), nodePath);
    // The path's last name as the children to count under the rest.
    const std::size_t dot = nodePath.rfind('.');
    if (dot != std::string::npos)
        DOMDocument::CountChildren(file.path(), nodePath.substr(0, dot), nodePath.substr(dot + 1));
    return 0;
}
