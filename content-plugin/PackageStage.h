#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/FileDescriptor.h"

// The fresh folder a package is extracted into before anything of it reaches the target
// folder, so that an extraction that fails (a full volume, a damaged entry, unloading the
// module) leaves the target as it was.
//
// The folder lies on the target's own volume, where its entries can be renamed into place:
// inside the target when it exists (the target may be a volume's root, or a link to a folder
// on another volume), else beside it, and then it becomes the target itself. Its name begins
// with ".unzip-". What lies in it is taken only when it holds nothing but folders and regular
// files, and none of them meets an entry of the other kind in the target; files then replace
// files of the same name, as the tool's overwrite option does, and a folder that another job
// made in the target meanwhile is filled as one that was there. No link is followed on either
// side. Whatever happens, the folder is gone when the object is.
//
// Taken whole, a file that replaces another changes places with it, so that the old one
// lies here until the end; on a volume that cannot exchange two names (exFAT) the old one
// first moves into a second fresh folder inside this one. A move that fails part-way (a
// file that may not be replaced, a folder that may not be written) then puts back
// everything moved so far. Taken file by file, which is for a volume too full to keep both,
// each file replaces the old one at once, in the order of their paths, and the folder is left
// empty for the next part of the package. A folder moved in so whose mode closes it to its
// owner (a package may make one read-only) is opened for the parts that follow, and has its
// mode once they are in (closeFolders), as the tool itself gives folders theirs last.
class PackageStage {
public:
    enum Taking { Whole, FileByFile };

    explicit PackageStage(const std::string& target);
    ~PackageStage();
    PackageStage(const PackageStage&) = delete;
    PackageStage& operator=(const PackageStage&) = delete;

    // Makes the folder; false when the target is neither a folder nor missing in an
    // existing folder, or nothing can be made there.
    bool make();
    // The folder, open, for the tool to write into.
    int folder() const { return m_stage.get(); }
    // Moves what the folder holds into the target; false when it may not be taken (then
    // the target is untouched) or a move failed (then, taken whole, everything moved is
    // back as it was).
    bool moveIntoPlace(Taking taking = Whole);

    // The volume's block size and the room free on it for the user, in bytes.
    std::uint64_t blockSize() const;
    std::uint64_t freeRoom() const;

    // What the target holds at path (below it, "a/b.txt"), where a package's entry of that
    // path would go: nothing, a folder, or a file or link (with the room its removal frees:
    // none for a file that has another name); Blocked when the way there is not through
    // folders of the target, or cannot be looked at.
    enum Holding { Nothing, Folder, File, Blocked };
    Holding holding(const std::string& path, std::uint64_t& room) const;
    // Removes the file or link at path in the target; true when none is left there.
    bool removeFromTarget(const std::string& path) const;
    // Gives the folders moved in file by file the modes that closed them to their owner.
    void closeFolders();

    // Every file below the folder ("a/b.txt") with its size, in no order; false when it holds
    // anything but folders and regular files, or cannot be read.
    using SizedFile = std::pair<std::string, std::uint64_t>;
    bool files(std::vector<SizedFile>& found) const;

private:
    struct Placed {
        std::string path;  // below both the folder and the target
        bool folder;
    };
    // One step of taking whole, undone in reverse order: an entry moved in where the target
    // held nothing, a file exchanged with the old one, or the old one kept as backup number
    // `backup`.
    struct Undo {
        std::size_t placed;
        enum How { MovedIn, Exchanged, Kept } how;
        long backup;
    };
    bool plan(const std::string& from, std::vector<Placed>& placed) const;
    bool place(std::vector<Placed>& placed, Taking taking);
    bool placeFile(int from, int to, const std::string& name, std::size_t index, Taking taking,
                   std::vector<Undo>& undo);
    bool keepOld(int to, const char* name, long& backup);
    bool openFolders(const std::string& below);
    void putBack(const std::vector<Placed>& placed, const std::vector<Undo>& undo);
    void remove();

    std::string m_target;
    std::string m_targetName;  // its last name, when it is missing
    FileDescriptor m_root;     // the target folder, when it exists
    FileDescriptor m_parent;   // the folder that holds this one
    FileDescriptor m_stage;
    FileDescriptor m_backups;      // in m_stage: what files moved in replaced, while taken whole
    FileDescriptor m_backupGroup;  // the folder in m_backups that takes the next one
    long m_backupCount = 0;
    // Folders moved in file by file, opened to their owner: their paths below the target,
    // parents first, with the modes to give them at the end.
    struct Closed {
        std::string path;
        mode_t mode;
        ino_t inode;
    };
    std::vector<Closed> m_closed;
    bool m_exchanges = true;  // whether the volume exchanges two names in one step
    std::string m_name;       // this folder's name in m_parent
    bool m_gone = false;      // renamed to be the target
};
