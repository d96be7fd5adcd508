#include "content/PackageEntries.h"

#include <cstring>

namespace {

// "Archive:  <path>", then "Zip file size: <n> bytes, number of entries: <n>".
const char kArchive[] = "Archive:";
const char kSize[] = "Zip file size: ";
const char kCount[] = ", number of entries: ";

bool startsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The decimal number that ends the line after `at`; false when there is none or it does not fit.
bool trailingCount(const std::string& line, std::size_t at, std::uint64_t& count) {
    if (at >= line.size()) return false;
    count = 0;
    for (std::size_t i = at; i < line.size(); ++i) {
        const char c = line[i];
        if (c < '0' || c > '9' || count > (UINT64_MAX - 9) / 10) return false;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

std::vector<std::string> PackageEntries::listingArguments(const std::string& path) { return {"unzip", "-Z", path}; }

bool PackageEntries::entryLine() const { return m_lines >= 2 && m_lines - 2 < m_entries; }

void PackageEntries::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !m_broken; ++i)
        take(data[i]);
}

void PackageEntries::take(char c) {
    if (c == '\n') {
        endLine();
        return;
    }
    if (m_lines < 2) {
        if (m_header.size() == kMaxHeaderLine)
            m_broken = true;
        else
            m_header += c;
    } else if (entryLine()) {
        if (m_column == 0) {
            m_kind = c;
            m_inAttributes = true;
            m_noPermission = true;
        } else if (m_inAttributes) {
            if (c == ' ')
                m_inAttributes = false;
            else if (c != '-')
                m_noPermission = false;
        }
    }
    if (m_column < SIZE_MAX) ++m_column;
}

void PackageEntries::endLine() {
    if (m_lines == 0) {
        if (!startsWith(m_header, kArchive)) m_broken = true;
    } else if (m_lines == 1) {
        const std::size_t count = m_header.find(kCount);
        if (!startsWith(m_header, kSize) || count == std::string::npos ||
            !trailingCount(m_header, count + std::strlen(kCount), m_entries) || m_entries == 0)
            m_broken = true;
    } else if (entryLine()) {
        const bool plain = m_column > 0 && (m_kind == '-' || m_kind == 'd' || (m_kind == '?' && !m_noPermission));
        if (!plain) m_otherKind = true;
    } else if (m_lines - 2 > m_entries) {
        m_broken = true;  // anything after the closing line
    }
    m_header.clear();
    m_column = 0;
    ++m_lines;
}

PackageEntries::Verdict PackageEntries::finish() {
    if (m_column > 0 && !m_broken) endLine();
    if (m_otherKind) return OtherKind;
    if (m_broken || m_lines < 3 || m_lines - 3 != m_entries) return Unreadable;
    return Plain;
}
