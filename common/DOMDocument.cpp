#include "common/DOMDocument.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "common/DocumentTexts.h"

namespace {

const char kAttributes[] = "<xmlattr>";
const char kComment[] = "<xmlcomment>";

std::string joined(const std::vector<std::string>& steps, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "." : "") + steps[i];
    return path;
}

// The children named `name` of what a path names, counted as a property tree counts them:
// an element's child elements, its comments ("<xmlcomment>") and its attribute set
// ("<xmlattr>", there when it has attributes); the attributes of an attribute set; nothing
// below an attribute or a comment. Path 0 is what is counted in; path 1, for an attribute
// set, the element that holds it.
class ChildCount : public DocumentTexts {
public:
    ChildCount(const std::string& path, const std::string& name) : ChildCount(path, FirstTexts::stepsOf(path), name) {}

    long count() const { return m_count; }

    void start(const char* name, const XmlStream::Attributes& attributes, int depth) override {
        if (m_kind == Element && m_texts.inside(0) && m_name == name) ++m_count;
        DocumentTexts::start(name, attributes, depth);
        if (m_kind == Element && m_texts.inside(0) && m_name == kAttributes && attributes.size() > 0) ++m_count;
        if (m_kind == AttributeSet && m_texts.inside(1)) m_count = attributes.find(m_name) < attributes.size();
    }
    void comment(const char* data, std::size_t size) override {
        if (m_kind == Element && m_texts.inside(0) && m_name == kComment) ++m_count;
        DocumentTexts::comment(data, size);
    }

private:
    enum Kind { Element, AttributeSet, Leaf };

    ChildCount(const std::string& path, const std::vector<std::string>& steps, const std::string& name)
        : DocumentTexts({path, joined(steps, steps.empty() ? 0 : steps.size() - 1)}),
          m_name(name),
          m_kind(kindOf(steps)) {}

    static Kind kindOf(const std::vector<std::string>& steps) {
        const std::size_t n = steps.size();
        if (n >= 1 && steps[n - 1] == kAttributes) return AttributeSet;
        if ((n >= 2 && steps[n - 2] == kAttributes) || (n >= 1 && steps[n - 1] == kComment)) return Leaf;
        return Element;
    }

    const std::string m_name;
    const Kind m_kind;
    long m_count = 0;
};

}  // namespace

DOMDocument::DOMDocument() {}

DOMDocument::~DOMDocument() {}

std::string DOMDocument::readXMLFile(const std::string& file, const std::string& nodePath) {
    try {
        DocumentTexts reading({nodePath});
        if (reading.read(file)) {
            if (const std::string* text = reading.find(0)) return *text;
        }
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
        ChildCount counting(nodePath, nodeName);
        if (counting.read(file) && counting.find(0)) {
            fprintf(stderr, "count for point:%d\n", static_cast<int>(counting.count()));
            return counting.count();
        }
    } catch (const std::exception&) {
    }
    fprintf(stderr, "GetNodeCount - can not get node:%s\n", file.c_str());
    return 0;
}
