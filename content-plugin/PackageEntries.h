#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a zip package's entries are, as the extraction tool itself reads them: the listing of
// its zipinfo mode, one line per entry, each opening with the entry's kind the way the tool
// will make it. Asking the tool rather than reading the format a second way leaves no room
// between what is judged and what is extracted (which end record counts, which directory,
// which attributes).
//
// The tool makes a symbolic link of an entry its listing marks "l", and also of entries made
// on hosts whose listing shows no kind at all (VMS), or whose attributes are left empty with
// the kind in an extra field (listed "?---------"). A link lets the entries after it, or a
// later package, write outside the folder, so only entries listed as a file ("-"), a folder
// ("d") or a file of an unnamed kind with attributes of its own ("?" and some permission)
// are plain.
//
// The listing is judged as it streams by, in memory bounded by the longest header line.
class PackageEntries {
public:
    enum Verdict { Plain, OtherKind, Unreadable };

    // The tool's arguments that list the package at path.
    static std::vector<std::string> listingArguments(const std::string& path);

    // The next piece of the listing.
    void feed(const char* data, std::size_t size);
    // Once the listing has ended: Plain when it is whole (a header naming N entries, N entry
    // lines, a closing line) and every entry is a file or a folder; OtherKind when an entry
    // is anything else; Unreadable when the listing is not of that form.
    Verdict finish();

private:
    void take(char c);
    void endLine();
    bool entryLine() const;

    static constexpr std::size_t kMaxHeaderLine = 256;

    std::uint64_t m_lines = 0;    // lines ended so far
    std::uint64_t m_entries = 0;  // entries the header names
    std::size_t m_column = 0;     // characters of the current line so far (saturating)
    std::string m_header;         // the current line, while it is one of the two header lines
    char m_kind = 0;              // an entry line's first character
    bool m_inAttributes = false;  // still in an entry line's first field
    bool m_noPermission = true;   // that field holds nothing but "-" after its first character
    bool m_broken = false;
    bool m_otherKind = false;
};
