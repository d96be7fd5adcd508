#ifndef COMMON_FIRSTTEXTS_H
#define COMMON_FIRSTTEXTS_H
// The texts at a few "."-separated paths below one element, or below the document, found the
// way a property tree path finds them: at each step the first child of that name, so
// "extensions.speed" is the first speed of the first extensions. The step "<xmlattr>" goes
// to the element's attributes ("<xmlattr>.lat" is its lat attribute; "<xmlattr>" alone is
// there, without text, when it has any), "<xmlcomment>" to its first comment. An element's
// text is its own, the pieces around its children joined, as the file writes them.
// Fed with the events of a streamed document, it keeps only the texts asked for.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/XmlStream.h"

class FirstTexts {
public:
    // The most one kept text may hold, unless the reader says otherwise; a longer one
    // makes the document refused. An attribute's value is bounded by the stream's token
    // limit instead.
    static constexpr std::size_t kTextLimit = 4096;

    explicit FirstTexts(std::vector<std::string> paths, std::size_t textLimit = kTextLimit);

    // The element the paths start from opened, with its attributes; null for the document
    // itself, before its root element. What was found below an earlier one is forgotten.
    void begin(const XmlStream::Attributes* attributes);
    // An element below it opened, or closed.
    void start(const char* name, const XmlStream::Attributes& attributes);
    void end();
    // A piece of the innermost open element's text, or a comment in it; false when a kept
    // text would grow beyond the limit.
    bool text(const char* data, std::size_t size);
    bool comment(const char* data, std::size_t size);

    // The text of the index-th path, or null when it is not there.
    const std::string* find(std::size_t index) const;
    const std::string* find(const char* path) const;

    // A path's steps, read as a property tree reads them: one trailing "." names nothing.
    static std::vector<std::string> stepsOf(const std::string& path);

private:
    // A step of one or more paths: its name and the step before it (-1 for the start).
    struct Node {
        Node(std::string n, int p) : name(std::move(n)), parent(p) {}
        std::string name;
        int parent;
        bool wanted = false;  // a path ends here
        bool taken = false;   // an element took this step already: later ones of the name do not
        bool found = false;
        std::string text;
    };
    int child(int parent, std::string_view name) const;
    void take(int node);
    void takeAttributes(int node, const XmlStream::Attributes* attributes);
    bool keep(int node, const char* data, std::size_t size);

    std::vector<std::string> m_paths;
    std::vector<int> m_pathNodes;
    std::size_t m_textLimit;
    std::vector<Node> m_nodes;  // [0] is the start
    std::vector<int> m_open;    // for each open element, the step it took, or -1
};

#endif
