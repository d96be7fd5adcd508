#include "content/InPlaceUpdate.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace {

// Patterns of one run of the tool: each is compared with every entry of the package, and
// all must fit its command line.
const std::size_t kMaxPatterns = 64;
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

// The tool's pattern for text as it is: its wildcards each stand for themselves in brackets,
// its escape is escaped, and a leading "-" reads as no option.
std::string escaped(std::string_view text) {
    std::string pattern;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' || c == '?' || c == '[' || (c == '-' && i == 0))
            pattern += std::string("[") + c + "]";
        else if (c == '\\')
            pattern += "\\\\";
        else
            pattern += c;
    }
    return pattern;
}

}  // namespace

InPlaceUpdate::InPlaceUpdate(PackageStage& stage, const std::vector<PackageEntries::Entry>& entries)
    : m_stage(stage), m_entries(entries) {}

std::string InPlaceUpdate::path(const Item& item) {
    const std::string& name = item.entry->name;
    return item.entry->folder && !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
}

bool InPlaceUpdate::fits() {
    std::uint64_t needed = 0, freed = 0;
    m_items.clear();
    m_items.reserve(m_entries.size());
    for (const PackageEntries::Entry& entry : m_entries) {
        Item item{&entry, 0, 0, false};
        const std::string where = path(item);
        const PackageStage::Holding holding =
            plainPath(where) ? m_stage.holding(where, item.old) : PackageStage::Blocked;
        if (holding == PackageStage::Blocked ||
            (entry.folder ? holding == PackageStage::File : holding == PackageStage::Folder))
            return false;
        item.room = entry.folder && holding == PackageStage::Folder ? 0 : entry.room;
        needed = saturatingAdd(needed, item.room);
        freed = saturatingAdd(freed, item.old);
        m_items.push_back(item);
    }
    // A path twice would leave its parts to the tool's order ("a" and "a/" are one path).
    std::vector<std::string_view> paths;
    paths.reserve(m_items.size());
    for (const Item& item : m_items) {
        const std::string& name = item.entry->name;
        paths.emplace_back(name.data(), item.entry->folder && name.back() == '/' ? name.size() - 1 : name.size());
    }
    std::sort(paths.begin(), paths.end());
    if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) return false;
    if (needed > saturatingAdd(m_stage.freeRoom(), freed)) return false;

    std::sort(m_items.begin(), m_items.end(),
              [](const Item& a, const Item& b) { return a.entry->name < b.entry->name; });
    m_shared.assign(m_items.size() + 1, -1);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (i == 0) {
            m_shared[i] = 0;
            continue;
        }
        const std::string &a = m_items[i - 1].entry->name, &b = m_items[i].entry->name;
        m_shared[i] =
            static_cast<std::int32_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    }
    return true;
}

bool InPlaceUpdate::run(const Extract& extract) {
    const bool placed = placeAll(extract);
    m_stage.closeFolders();
    return placed;
}

bool InPlaceUpdate::placeAll(const Extract& extract) {
    std::size_t left = m_items.size();
    while (left > 0) {
        // One pass in name order; what had no room waits for the next, when the files after
        // it have made room.
        const std::size_t before = left;
        for (std::size_t next = 0; next < m_items.size();) {
            Part part;
            gather(next, part);
            if (part.items.empty()) break;
            name(part);
            if (!place(extract, part)) return false;
            left -= part.items.size();
            next = part.items.back() + 1;
        }
        if (left == before) {
            std::fprintf(stderr, "package entries without room on the volume\n");
            return false;
        }
    }
    return true;
}

// Takes the entries from `next` on that have room now, as the volume is with what this part
// replaces still there, and stops at the first that would find room once the part is in place.
// One that finds no room beside its old version even then, but does without it, has its old
// version removed first: at the head of a part, so that files before it are in place by then.
// One that finds no room at all waits. So each entry gets the room it would get if the ones
// before it had gone in one by one.
void InPlaceUpdate::gather(std::size_t& next, Part& part) const {
    std::uint64_t now = m_stage.freeRoom();  // free while the part is extracted
    std::uint64_t after = now;               // free once it is in place: never less than `now`
    for (; next < m_items.size(); ++next) {
        const Item& item = m_items[next];
        if (item.placed) continue;
        if (item.room <= now) {
            part.items.push_back(next);
            now -= item.room;
            after = saturatingAdd(after - item.room, item.old);
        } else if (item.room <= after) {
            return;
        } else if (item.room > saturatingAdd(after, item.old)) {
            continue;
        } else if (part.oldFirst.size() != part.items.size()) {
            return;
        } else {
            // Nothing in this part replaces a file whole yet, so `now` is `after`.
            part.items.push_back(next);
            part.oldFirst.push_back(next);
            now = saturatingAdd(now, item.old) - item.room;
            after = now;
        }
    }
}

// The part's patterns, and the part cut where they would run out.
void InPlaceUpdate::name(Part& part) const {
    std::size_t bytes = 0, kept = 0;
    while (kept < part.items.size()) {
        std::size_t last = kept;
        while (last + 1 < part.items.size() && part.items[last + 1] == part.items[last] + 1)
            ++last;
        const std::size_t from = part.items[kept], to = part.items[last] + 1;
        const std::size_t end = cover(from, to, part.patterns, bytes);
        kept += end - from;
        if (end < to) break;
    }
    part.items.resize(kept);
    while (!part.oldFirst.empty() && part.oldFirst.back() > part.items.back())
        part.oldFirst.pop_back();
}

// Adds the fewest patterns that match the entries from..to-1 in name order and no other, while
// the budget lasts (the first pattern of a run always); answers the end of what they match.
// Each is the shortest beginning of the first name left that neither the name before it nor
// the one at `to` shares, followed by "*": it takes every name that begins so.
std::size_t InPlaceUpdate::cover(std::size_t from, std::size_t to, std::vector<std::string>& patterns,
                                 std::size_t& bytes) const {
    // least[k - from]: the fewest bytes any two neighbours from k - 1 to `to` begin with alike.
    std::vector<std::int32_t> least(to - from + 1);
    least[to - from] = m_shared[to];
    for (std::size_t k = to; k-- > from + 1;)
        least[k - from] = std::min(m_shared[k], least[k + 1 - from]);
    for (std::size_t k = from; k < to;) {
        const std::string& name = m_items[k].entry->name;
        const std::int32_t length = std::max(m_shared[k], least[k + 1 - from]) + 1;
        std::size_t end = k + 1;
        if (static_cast<std::size_t>(length) <= name.size())
            while (end < to && m_shared[end] >= length)
                ++end;
        std::string pattern = end == k + 1 ? escaped(name) : escaped(std::string_view(name).substr(0, length)) + "*";
        if (!patterns.empty() && (patterns.size() == kMaxPatterns || bytes + pattern.size() > kMaxPatternBytes))
            return k;
        bytes += pattern.size();
        patterns.push_back(std::move(pattern));
        k = end;
    }
    return to;
}

bool InPlaceUpdate::place(const Extract& extract, const Part& part) {
    for (std::size_t i : part.oldFirst)
        if (!m_stage.removeFromTarget(path(m_items[i]))) return false;
    if (!extract(part.patterns)) return false;
    // What the tool made must be the part's files, each of its listed size, and nothing else.
    std::vector<PackageStage::SizedFile> listed, made;
    for (std::size_t i : part.items)
        if (!m_items[i].entry->folder) listed.emplace_back(m_items[i].entry->name, m_items[i].entry->size);
    if (!m_stage.files(made)) return false;
    std::sort(made.begin(), made.end());
    if (made != listed) {
        std::fprintf(stderr, "package entries not extracted as listed\n");
        return false;
    }
    if (!m_stage.moveIntoPlace(PackageStage::FileByFile)) return false;
    for (std::size_t i : part.items)
        m_items[i].placed = true;
    return true;
}
