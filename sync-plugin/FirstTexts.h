#pragma once
// The texts of a few elements below one element, found the way a property tree path finds
// them: at each step the first child of that name, so "extensions.speed" is the first
// speed of the first extensions. "<xmlattr>.name" is an attribute of the element itself.
// Fed with the events of a streamed document, it keeps only the texts asked for.
#include <cstddef>
#include <string>
#include <vector>

class FirstTexts {
public:
    // The most one kept text may hold; a longer one makes the document refused.
    static constexpr std::size_t kTextLimit = 4096;

    explicit FirstTexts(std::vector<std::string> paths);

    // The element opened (attributes as the stream hands them over, or null); what was
    // found below an earlier element is forgotten.
    void begin(const char** attributes);
    // An element below it opened, or closed.
    void start(const char* name);
    // Answers the index of the path whose element just closed, -1 for any other.
    int end();
    // False when the text is beyond kTextLimit.
    bool text(const char* data, std::size_t size);

    // The text of the index-th path, or null when the element is not there.
    const std::string* find(std::size_t index) const { return m_found[index] ? &m_texts[index] : nullptr; }
    const std::string* find(const char* path) const;

private:
    struct Open {
        int path;  // index into m_nodes of the element as a step of a path; -1: none
    };
    // A step of one or more paths: its name and parent step (-1: the element itself).
    struct Node {
        std::string name;
        int parent;
        int wanted;  // index of the path that ends here, -1 when it only leads on
        bool seen;   // an element took this step already: later ones of the name do not
    };
    int child(int parent, const char* name) const;

    std::vector<std::string> m_paths;
    std::vector<Node> m_nodes;
    std::vector<std::string> m_texts;
    std::vector<bool> m_found;
    std::vector<Open> m_open;
};
