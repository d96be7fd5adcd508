#pragma once
#include <sys/stat.h>

#include <string>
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
// files of the same name, as the tool's overwrite option does. No link is followed on either
// side. Whatever happens, the folder is gone when the object is.
class PackageStage {
public:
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
    // the target is untouched) or a move failed.
    bool moveIntoPlace();

private:
    struct Placed {
        std::string path;  // below both the folder and the target
        bool folder;
    };
    bool plan(std::vector<Placed>& placed) const;
    bool place(const std::vector<Placed>& placed) const;
    void remove();

    std::string m_target;
    std::string m_targetName;  // its last name, when it is missing
    FileDescriptor m_root;     // the target folder, when it exists
    FileDescriptor m_parent;   // the folder that holds this one
    FileDescriptor m_stage;
    std::string m_name;   // this folder's name in m_parent
    bool m_gone = false;  // renamed to be the target
};
