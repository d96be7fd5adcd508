/*
 * Builds a tree of named steps from the paths asked for, with paths that start alike sharing
 * nodes, then follows one element's streamed events through that tree. begin must be called first:
 * it clears what was found, answers attribute paths from the element's own attributes, and seeds
 * m_open. A path counts as found once its element opens, even when that element holds no text.
 */
#include "sync/FirstTexts.h"

#include <cstring>

namespace {
const char kAttribute[] = "<xmlattr>.";
}

FirstTexts::FirstTexts(std::vector<std::string> paths)
    : m_paths(std::move(paths)), m_texts(m_paths.size()), m_found(m_paths.size(), false) {
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
        if (m_paths[i].compare(0, sizeof kAttribute - 1, kAttribute) == 0)
            continue;  // read from the element's own attributes
        int parent = -1;
        std::size_t from = 0;
        for (;;) {
            const std::size_t dot = m_paths[i].find('.', from);
            // The path is split at each dot: "extensions.speed" gives "extensions" (from 0 up to
            // the dot at 10), then "speed" (from 11 to the end).
            const std::string name = m_paths[i].substr(from, dot == std::string::npos ? std::string::npos : dot - from);
            int node = child(parent, name.c_str());
            if (node < 0) {
                m_nodes.push_back(Node{name, parent, -1, false});
                node = static_cast<int>(m_nodes.size() - 1);
            }
            parent = node;
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        // parent now names the path's last step, so the node where the path ends records the
        // path's index.
        m_nodes[static_cast<std::size_t>(parent)].wanted = static_cast<int>(i);
    }
}

int FirstTexts::child(int parent, const char* name) const {
    for (std::size_t n = 0; n < m_nodes.size(); ++n)
        if (m_nodes[n].parent == parent && m_nodes[n].name == name) return static_cast<int>(n);
    return -1;
}

void FirstTexts::begin(const char** attributes) {
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
        m_found[i] = false;
        m_texts[i].clear();
    }
    for (Node& node : m_nodes)
        node.seen = false;
    m_open.clear();
    // This entry stands for the element itself and has no step, so its children are matched
    // against nodes whose parent is -1.
    m_open.push_back(Open{-1});
    for (const char** a = attributes; a && a[0]; a += 2) {
        for (std::size_t i = 0; i < m_paths.size(); ++i) {
            if (m_paths[i].compare(0, sizeof kAttribute - 1, kAttribute) == 0 &&
                m_paths[i].compare(sizeof kAttribute - 1, std::string::npos, a[0]) == 0) {
                m_found[i] = true;
                m_texts[i] = a[1];
            }
        }
    }
}

void FirstTexts::start(const char* name) {
    const Open& parent = m_open.back();
    int step = -1;
    // Only a step taken by the element's own parent can lead on.
    if (parent.path >= 0 || m_open.size() == 1) {
        step = child(parent.path, name);
        // A later sibling of the same name gets -1, so nothing below it is matched either.
        if (step >= 0 && m_nodes[static_cast<std::size_t>(step)].seen) step = -1;
        if (step >= 0) {
            Node& node = m_nodes[static_cast<std::size_t>(step)];
            node.seen = true;
            if (node.wanted >= 0) m_found[static_cast<std::size_t>(node.wanted)] = true;
        }
    }
    m_open.push_back(Open{step});
}

int FirstTexts::end() {
    const int step = m_open.back().path;
    // The element's own entry is never popped, so start always has a parent to look at.
    if (m_open.size() > 1) m_open.pop_back();
    return step >= 0 ? m_nodes[static_cast<std::size_t>(step)].wanted : -1;
}

bool FirstTexts::text(const char* data, std::size_t size) {
    const int step = m_open.back().path;
    if (step < 0 || m_nodes[static_cast<std::size_t>(step)].wanted < 0) return true;
    std::string& out = m_texts[static_cast<std::size_t>(m_nodes[static_cast<std::size_t>(step)].wanted)];
    // The check uses subtraction so the sum cannot overflow, and out never exceeds the limit, so
    // the subtraction cannot underflow. With 4000 bytes kept, 96 more fit, and a run of 100 is
    // refused.
    if (size > kTextLimit - out.size()) return false;
    out.append(data, size);
    return true;
}

const std::string* FirstTexts::find(const char* path) const {
    for (std::size_t i = 0; i < m_paths.size(); ++i)
        if (m_paths[i] == path) return find(i);
    return nullptr;
}
