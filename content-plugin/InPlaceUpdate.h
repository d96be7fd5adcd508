#pragma once
#include <boost/function.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "content/PackageEntries.h"
#include "content/PackageStage.h"

// A package placed over the files it replaces on a volume too full to hold it beside them,
// as the tool's own overwrite option would place it: a part at a time, each part extracted
// into the fresh folder and moved into place file by file. A file with room beside its old
// version replaces it whole; one without that room follows the removal of its old version, as
// the tool's overwrite does. Files that make room go first, folders last.
//
// A failure then leaves each file with its old content or its new one, or absent when its old
// version had to go first: a part only reaches the target when the tool extracted all of it.
// Parts are named to the tool by their listed names, so only a package whose names are plain
// paths that its listing shows as they are (no control bytes, which it writes "^X", no "..")
// is placed so.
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

    // The tool's pattern that matches this name alone.
    static std::string pattern(const std::string& name);

private:
    struct Item {
        const PackageEntries::Entry* entry;
        std::string path;    // below the target, without a closing "/"
        std::uint64_t room;  // what it takes on the volume
    };
    bool part(const Extract& extract, std::size_t first, std::size_t end);

    PackageStage& m_stage;
    const std::vector<PackageEntries::Entry>& m_entries;
    std::vector<Item> m_items;  // in the order they are placed
};
