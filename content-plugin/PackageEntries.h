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
// Each entry line also tells the entry's size once extracted and, after its time, its name
// as the tool prints it (control bytes written "^X"). From the sizes comes the room the
// entries take on a volume of a given block size; their names are kept only when asked for.
// Otherwise the listing is judged as it streams by, in memory bounded by its longest line;
// kept, the entries take at most kMaxKept bytes, and a listing that needs more is unreadable.
class PackageEntries {
public:
    enum Verdict { Plain, OtherKind, Unreadable };

    // Most bytes the kept entries may take, names and all.
    static constexpr std::uint64_t kMaxKept = 64 << 20;

    struct Entry {
        std::string name;    // as listed: "sub/b.txt", "sub/"
        std::uint64_t size;  // 0 for a folder
        std::uint64_t room;  // its size in whole blocks; a folder's one block
        bool folder;
    };

    // block: the volume's block size, to which each file's room is rounded up and which each
    // folder takes. keep: whether entries() is to hold every entry.
    explicit PackageEntries(std::uint64_t block = 1, bool keep = false);

    // The tool's arguments that list the package at path.
    static std::vector<std::string> listingArguments(const std::string& path);

    // The next piece of the listing.
    void feed(const char* data, std::size_t size);
    // Once the listing has ended: Plain when it is whole (a header naming N entries, N entry
    // lines that each give a size and a name, a closing line) and every entry is a file or a
    // folder; OtherKind when an entry is anything else; Unreadable when the listing is not of
    // that form.
    Verdict finish();

    // The room all entries take beside anything else (saturating).
    std::uint64_t room() const { return m_room; }
    // Every entry in listing order, when kept.
    const std::vector<Entry>& entries() const { return m_kept; }
    // Whether the listing was judged unreadable because its entries would take more than
    // kMaxKept.
    bool tooManyToKeep() const { return m_tooMany; }

private:
    void endLine();
    void entryLine(const std::string& line);

    static constexpr std::size_t kMaxHeaderLine = 256;
    // An entry's name is at most 65535 bytes, each printed in at most two characters.
    static constexpr std::size_t kMaxEntryLine = 2 * 65535 + 256;

    std::uint64_t m_block;
    bool m_keep;
    std::uint64_t m_lines = 0;    // lines ended so far
    std::uint64_t m_entries = 0;  // entries the header names
    std::string m_line;           // the current line
    std::uint64_t m_room = 0;
    std::vector<Entry> m_kept;
    std::uint64_t m_keptBytes = 0;
    bool m_broken = false;
    bool m_tooMany = false;
    bool m_otherKind = false;
};
