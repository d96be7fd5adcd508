#include "content/InPlaceUpdate.h"

#include <algorithm>
#include <cstdio>

namespace {

// Patterns of one run of the tool: few enough for its command line.
const std::size_t kMaxPatterns = 1000;
const std::size_t kMaxPatternBytes = 64 * 1024;

// A relative path of plain components, printed by the listing as it is.
bool plainPath(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '^' || c == '\\') return false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string component = path.substr(at, end - at);
        if (component.empty() || component == "." || component == "..") return false;
        if (end == path.size()) return true;
        at = end + 1;
    }
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

InPlaceUpdate::InPlaceUpdate(PackageStage& stage, const std::vector<PackageEntries::Entry>& entries)
    : m_stage(stage), m_entries(entries) {}

std::string InPlaceUpdate::pattern(const std::string& name) {
    // The tool's wildcards each stand for themselves in brackets, its escape is escaped, and
    // a leading "-" reads as no option.
    std::string escaped;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '*' || c == '?' || c == '[' || (c == '-' && i == 0))
            escaped += std::string("[") + c + "]";
        else if (c == '\\')
            escaped += "\\\\";
        else
            escaped += c;
    }
    return escaped;
}

bool InPlaceUpdate::fits() {
    std::vector<Item> shrinking, growing, folders;
    std::uint64_t needed = 0, freed = 0;
    for (const PackageEntries::Entry& entry : m_entries) {
        std::string path = entry.name;
        if (entry.folder && !path.empty() && path.back() == '/') path.pop_back();
        std::uint64_t old = 0;
        const PackageStage::Holding holding = plainPath(path) ? m_stage.holding(path, old) : PackageStage::Blocked;
        if (holding == PackageStage::Blocked ||
            (entry.folder ? holding == PackageStage::File : holding == PackageStage::Folder))
            return false;
        const std::uint64_t room = entry.folder && holding == PackageStage::Folder ? 0 : entry.room;
        needed = saturatingAdd(needed, room);
        freed = saturatingAdd(freed, old);
        (entry.folder ? folders : room <= old ? shrinking : growing).push_back({&entry, path, room});
    }
    // A name twice would leave its parts to the tool's order.
    std::vector<const std::string*> names;
    for (const std::vector<Item>* group : {&shrinking, &growing, &folders})
        for (const Item& item : *group)
            names.push_back(&item.path);
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    if (std::adjacent_find(names.begin(), names.end(),
                           [](const std::string* a, const std::string* b) { return *a == *b; }) != names.end())
        return false;
    if (needed > saturatingAdd(m_stage.freeRoom(), freed)) return false;

    m_items = std::move(shrinking);
    m_items.insert(m_items.end(), growing.begin(), growing.end());
    m_items.insert(m_items.end(), folders.begin(), folders.end());
    return true;
}

bool InPlaceUpdate::run(const Extract& extract) {
    std::size_t next = 0;
    while (next < m_items.size()) {
        const std::size_t first = next;
        const std::uint64_t free = m_stage.freeRoom();
        std::uint64_t taken = 0;
        std::size_t bytes = 0;
        while (next < m_items.size() && next - first < kMaxPatterns && bytes < kMaxPatternBytes &&
               m_items[next].room <= free - taken) {
            taken += m_items[next].room;
            bytes += m_items[next].entry->name.size();
            ++next;
        }
        if (next == first) {
            // No room beside its old version: that goes first.
            if (!m_stage.removeFromTarget(m_items[next].path)) return false;
            ++next;
        }
        if (!part(extract, first, next)) return false;
    }
    return true;
}

bool InPlaceUpdate::part(const Extract& extract, std::size_t first, std::size_t end) {
    std::vector<std::string> patterns;
    for (std::size_t i = first; i < end; ++i)
        patterns.push_back(pattern(m_items[i].entry->name));
    if (!extract(patterns)) return false;
    for (std::size_t i = first; i < end; ++i) {
        const Item& item = m_items[i];
        if (!item.entry->folder && !m_stage.holdsFile(item.path, item.entry->size)) {
            std::fprintf(stderr, "package entry not extracted as listed\n");
            return false;
        }
    }
    return m_stage.moveIntoPlace(PackageStage::FileByFile);
}
