#pragma once
#include <boost/function.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "content/PackageEntries.h"
#include "content/PackageStage.h"

// A package placed over the files it replaces on a volume too full to hold it beside them,
// as the tool's own overwrite option would place it: a part at a time, each part extracted
// into the fresh folder and moved into place file by file. Entries go in the order of their
// names, each part taking the next ones that have room. A file with room beside its old
// version replaces it whole; one without that room follows the removal of its old version,
// as the tool's overwrite does. One that has no room even then waits until the files after it
// made room.
//
// A part is a run of neighbours in name order, so that a few of the tool's patterns name it
// (a name's beginning followed by "*" takes every entry that begins so): the tool matches
// every entry against every pattern, and names one by one would make the whole update cost
// entries times entries.
//
// A failure then leaves each file with its old content or its new one, or absent when its old
// version had to go first: a part only reaches the target when the tool extracted all of it
// and nothing else. Patterns are made of the listed names, so only a package whose names are
// plain paths that its listing shows as they are (no control bytes, which it writes "^X", no
// "..") is placed so.
class InPlaceUpdate {
public:
    // Runs the tool on the package for the entries matching patterns, into the fresh folder;
    // true when it extracted them all.
    using Extract = boost::function<bool(const std::vector<std::string>& patterns)>;

    InPlaceUpdate(PackageStage& stage, const std::vector<PackageEntries::Entry>& entries);

    // Whether the package fits where the files it replaces are, as far as its listing and
    // the volume's free room tell, and can be placed so; nothing is touched.
    bool fits();
    // Places the package; false at the first part that fails.
    bool run(const Extract& extract);

private:
    struct Item {
        const PackageEntries::Entry* entry;
        std::uint64_t room;  // what it takes on the volume
        std::uint64_t old;   // what removing its old version frees
        bool placed;
    };
    // The entries of one run of the tool, in name order, and those whose old version goes first.
    struct Part {
        std::vector<std::size_t> items;
        std::vector<std::size_t> oldFirst;
        std::vector<std::string> patterns;
    };
    bool placeAll(const Extract& extract);
    void gather(std::size_t& next, Part& part) const;
    void name(Part& part) const;
    std::size_t cover(std::size_t from, std::size_t to, std::vector<std::string>& patterns, std::size_t& bytes) const;
    bool place(const Extract& extract, const Part& part);
    static std::string path(const Item& item);

    PackageStage& m_stage;
    const std::vector<PackageEntries::Entry>& m_entries;
    std::vector<Item> m_items;  // in name order
    // m_shared[i]: how many bytes names i - 1 and i begin with alike (0 for the first); -1
    // after the last.
    std::vector<std::int32_t> m_shared;
};
