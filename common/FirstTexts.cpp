/*
 * Builds one tree of path steps shared by all paths, then follows streamed element events down it.
 * m_open holds the step each open element took, or -1. A step is taken once, so only the first
 * element of a name counts. begin resets all per-reading state and must precede start.
 */
#include "common/FirstTexts.h"

#include <cstring>

namespace {
const char kAttributes[] = "<xmlattr>";
const char kComment[] = "<xmlcomment>";
}  // namespace

std::vector<std::string> FirstTexts::stepsOf(const std::string& path) {
    std::vector<std::string> steps;
    std::size_t from = 0;
    while (from < path.size()) {
        const std::size_t dot = path.find('.', from);
        // The loop stops when from reaches the size, so "a.b." gives "a","b"; "a..b" still yields
        // an empty middle step.
        steps.push_back(path.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return steps;
}

FirstTexts::FirstTexts(std::vector<std::string> paths, std::size_t textLimit)
    : m_paths(std::move(paths)), m_textLimit(textLimit) {
    m_nodes.push_back(Node{std::string(), -1});
    for (const std::string& path : m_paths) {
        int node = 0;
        for (const std::string& step : stepsOf(path)) {
            // Shared prefixes reuse one node, so "a.b" and "a.c" both pass through one "a".
            int next = child(node, step);
            if (next < 0) {
                m_nodes.push_back(Node{step, node});
                next = static_cast<int>(m_nodes.size() - 1);
            }
            node = next;
        }
        m_nodes[static_cast<std::size_t>(node)].wanted = true;
        // Duplicate paths end at the same node; m_pathNodes keeps the constructor's order for
        // find(index).
        m_pathNodes.push_back(node);
    }
}

int FirstTexts::child(int parent, std::string_view name) const {
    for (std::size_t n = 1; n < m_nodes.size(); ++n)
        if (m_nodes[n].parent == parent && m_nodes[n].name == name) return static_cast<int>(n);
    return -1;
}

void FirstTexts::take(int node) {
    Node& n = m_nodes[static_cast<std::size_t>(node)];
    n.taken = true;
    // found is set only where a path ends; taken also closes intermediate steps.
    if (n.wanted) n.found = true;
}

// The first element of a step holds the attributes that paths through it ask for.
void FirstTexts::takeAttributes(int node, const XmlStream::Attributes* attributes) {
    const int set = child(node, kAttributes);
    // An element without attributes leaves "<xmlattr>" untaken, so that path stays not found.
    if (set < 0 || !attributes || attributes->size() == 0) return;
    take(set);
    for (std::size_t n = 1; n < m_nodes.size(); ++n) {
        if (m_nodes[n].parent != set) continue;
        const std::size_t at = attributes->find(m_nodes[n].name);
        if (at == attributes->size()) continue;
        take(static_cast<int>(n));
        if (m_nodes[n].wanted) m_nodes[n].text = attributes->value(at);
    }
}

void FirstTexts::begin(const XmlStream::Attributes* attributes) {
    for (Node& node : m_nodes) {
        // Clearing the texts as well as the flags lets one instance serve several readings.
        node.taken = node.found = false;
        node.text.clear();
    }
    m_open.assign(1, 0);
    take(0);
    takeAttributes(0, attributes);
}

void FirstTexts::start(const char* name, const XmlStream::Attributes& attributes) {
    // Only a step taken by the element's own parent can lead on.
    const int parent = m_open.back();
    // Below an element that took no step (-1), no element can take one.
    int step = parent < 0 ? -1 : child(parent, name);
    if (step >= 0 && m_nodes[static_cast<std::size_t>(step)].taken) step = -1;
    if (step >= 0) {
        take(step);
        takeAttributes(step, &attributes);
    }
    // -1 is pushed too, so end pops exactly one entry per element.
    m_open.push_back(step);
}

void FirstTexts::end() {
    // The start entry is never popped.
    if (m_open.size() > 1) m_open.pop_back();
}

bool FirstTexts::keep(int node, const char* data, std::size_t size) {
    std::string& out = m_nodes[static_cast<std::size_t>(node)].text;
    // Subtracting avoids overflow; with limit 4096, out at 4000 and size 100, 100 > 96 refuses.
    if (size > m_textLimit - out.size()) return false;
    out.append(data, size);
    return true;
}

bool FirstTexts::text(const char* data, std::size_t size) {
    const int step = m_open.back();
    // Text of unmatched or intermediate elements is dropped and never counts against the limit.
    if (step < 0 || !m_nodes[static_cast<std::size_t>(step)].wanted) return true;
    return keep(step, data, size);
}

bool FirstTexts::comment(const char* data, std::size_t size) {
    const int parent = m_open.back();
    const int step = parent < 0 ? -1 : child(parent, kComment);
    // Only the first comment directly inside the element is considered.
    if (step < 0 || m_nodes[static_cast<std::size_t>(step)].taken) return true;
    take(step);
    return !m_nodes[static_cast<std::size_t>(step)].wanted || keep(step, data, size);
}

const std::string* FirstTexts::find(std::size_t index) const {
    const Node& node = m_nodes[static_cast<std::size_t>(m_pathNodes[index])];
    // A found element with no text answers a pointer to an empty string, not null.
    return node.found ? &node.text : nullptr;
}

const std::string* FirstTexts::find(const char* path) const {
    for (std::size_t i = 0; i < m_paths.size(); ++i)
        if (m_paths[i] == path) return find(i);
    return nullptr;
}
