#include "content/PackageEntries.h"

#include <algorithm>
#include <cstring>

namespace {

// "Archive:  <path>", then "Zip file size: <n> bytes, number of entries: <n>".
const char kArchive[] = "Archive:";
const char kSize[] = "Zip file size: ";
const char kCount[] = ", number of entries: ";

bool startsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The decimal number that line holds from `at` to `end`; false when there is none or it does
// not fit.
bool decimal(const std::string& line, std::size_t at, std::size_t end, std::uint64_t& count) {
    if (at >= end) return false;
    count = 0;
    for (std::size_t i = at; i < end; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9' || count > (UINT64_MAX - 9) / 10) return false;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// a + b, or the largest value when that does not fit.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// size rounded up to whole blocks.
std::uint64_t inBlocks(std::uint64_t size, std::uint64_t block) {
    const std::uint64_t rest = size % block;
    return rest == 0 ? size : saturatingAdd(size, block - rest);
}

}  // namespace

PackageEntries::PackageEntries(std::uint64_t block, bool keep) : m_block(block > 0 ? block : 1), m_keep(keep) {}

std::vector<std::string> PackageEntries::listingArguments(const std::string& path) { return {"unzip", "-Z", path}; }

void PackageEntries::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !m_broken; ++i) {
        if (data[i] == '\n') {
            endLine();
        } else if (m_line.size() == (m_lines < 2 ? kMaxHeaderLine : kMaxEntryLine)) {
            m_broken = true;
        } else {
            m_line += data[i];
        }
    }
}

void PackageEntries::endLine() {
    if (m_lines == 0) {
        if (!startsWith(m_line, kArchive)) m_broken = true;
    } else if (m_lines == 1) {
        const std::size_t count = m_line.find(kCount);
        if (!startsWith(m_line, kSize) || count == std::string::npos ||
            !decimal(m_line, count + std::strlen(kCount), m_line.size(), m_entries) || m_entries == 0)
            m_broken = true;
    } else if (m_lines - 2 < m_entries) {
        entryLine(m_line);
    } else if (m_lines - 2 > m_entries) {
        m_broken = true;  // anything after the closing line
    }
    m_line.clear();
    ++m_lines;
}

// "-rw-r--r--  3.0 unx        5 tx stor 20-Jan-02 03:04 a.txt": the attributes (the kind
// first), the version, the host, the size, the type and flags, the method, the date and the
// time, each after one blank or more; then one blank and the name, which may hold blanks of
// its own.
void PackageEntries::entryLine(const std::string& line) {
    const char kind = line.empty() ? 0 : line[0];
    const std::size_t attributesEnd = line.find(' ');
    const bool noPermission = line.find_first_not_of('-', 1) >= std::min(attributesEnd, line.size());
    if (!(kind == '-' || kind == 'd' || (kind == '?' && !noPermission))) {
        m_otherKind = true;
        return;
    }
    std::size_t at = 0, sizeAt = 0, sizeEnd = 0;
    for (int field = 0; field < 8; ++field) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        if (start == at) break;
        if (field == 3) {
            sizeAt = start;
            sizeEnd = at;
        }
    }
    std::uint64_t size = 0;
    if (at + 1 >= line.size() || !decimal(line, sizeAt, sizeEnd, size)) {
        m_broken = true;
        return;
    }
    std::string name = line.substr(at + 1);
    const bool folder = kind == 'd' || name.back() == '/';
    const std::uint64_t room = folder ? m_block : inBlocks(size, m_block);
    m_room = saturatingAdd(m_room, room);
    if (!m_keep) return;
    m_keptBytes += sizeof(Entry) + name.size();
    if (m_keptBytes > kMaxKept) {
        m_tooMany = m_broken = true;
        return;
    }
    m_kept.push_back({std::move(name), folder ? 0 : size, room, folder});
}

PackageEntries::Verdict PackageEntries::finish() {
    if (!m_line.empty() && !m_broken) endLine();
    if (m_otherKind) return OtherKind;
    if (m_broken || m_lines < 3 || m_lines - 3 != m_entries) return Unreadable;
    return Plain;
}
