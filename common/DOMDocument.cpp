#include "common/DOMDocument.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "common/PagePath.h"

namespace {

// The position just past the first end marker at or after from; npos when there is none.
std::size_t PastMarker(const std::string& text, std::size_t from, const char* end) {
    const std::size_t at = text.find(end, from);
    return at == std::string::npos ? at : at + std::strlen(end);
}

// The position just past the '>' that closes the tag opened at from, quoted attribute
// values skipped; npos when the tag never closes.
std::size_t PastTag(const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == std::string::npos) return i;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string::npos;
}

}  // namespace

DOMDocument::DOMDocument() {}

DOMDocument::~DOMDocument() {}

bool DOMDocument::NestsWithin(const std::string& content, std::size_t maxDepth) {
    std::size_t depth = 0;
    std::size_t i = content.find('<');
    while (i != std::string::npos) {
        const char* at = content.c_str() + i;
        std::size_t next;
        if (std::strncmp(at, "<!--", 4) == 0) {
            next = PastMarker(content, i + 4, "-->");
        } else if (std::strncmp(at, "<![CDATA[", 9) == 0) {
            next = PastMarker(content, i + 9, "]]>");
        } else if (std::strncmp(at, "<?", 2) == 0) {
            next = PastMarker(content, i + 2, "?>");
        } else if (std::strncmp(at, "<!", 2) == 0) {
            // The parser skips a declaration to a '>' without regard to quotes (a DOCTYPE's
            // bracketed subset aside), so the count resumes after the first '>': a quote
            // here must never hide elements that the parser goes on to read.
            next = PastMarker(content, i + 2, ">");
        } else if (std::strncmp(at, "</", 2) == 0) {
            if (depth > 0) --depth;
            next = PastTag(content, i + 2);
        } else {
            next = PastTag(content, i + 1);
            const bool empty = next != std::string::npos && content[next - 2] == '/';
            if (!empty && ++depth > maxDepth) return false;
        }
        i = next == std::string::npos ? next : content.find('<', next);
    }
    return true;
}

bool DOMDocument::ReadFile(const std::string& file, boost::property_tree::ptree& tree) {
    std::string content;
    return PagePath::readWhole(file, content) && Parse(content, tree);
}

bool DOMDocument::Parse(const std::string& content, boost::property_tree::ptree& tree) {
    if (!NestsWithin(content, kMaxDepth)) return false;
    try {
        std::istringstream stream(content);
        boost::property_tree::ptree parsed;
        boost::property_tree::xml_parser::read_xml(stream, parsed);
        tree.swap(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string DOMDocument::readXMLFile(const std::string& file, const std::string& nodePath) {
    try {
        boost::property_tree::ptree tree;
        if (ReadFile(file, tree)) return tree.get_child(nodePath).data();
    } catch (const std::exception&) {
    }
    fprintf(stderr, "can not get node:%s\n", nodePath.c_str());
    return std::string();
}

long DOMDocument::GetNodeCount(const std::string& file, std::string nodePath, std::string nodeName) {
    fprintf(stderr, "GetNodeCount file name:%s, node path:%s, nodeName:%s\n", file.c_str(), nodePath.c_str(),
            nodeName.c_str());
    return CountChildren(file, nodePath, nodeName);
}

long DOMDocument::CountChildren(const std::string& file, const std::string& nodePath, const std::string& nodeName) {
    try {
        boost::property_tree::ptree tree;
        if (ReadFile(file, tree)) {
            const long count = static_cast<long>(tree.get_child(nodePath).count(nodeName));
            fprintf(stderr, "count for point:%d\n", static_cast<int>(count));
            return count;
        }
    } catch (const std::exception&) {
    }
    fprintf(stderr, "GetNodeCount - can not get node:%s\n", file.c_str());
    return 0;
}
