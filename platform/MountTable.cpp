/*
 * Lists the mounts the kernel reports through the mntent reader, and asks statvfs for the free
 * space of a single mount point.
 */
#include "platform/MountTable.h"

#include <mntent.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

bool MountTable::read(std::vector<Entry>& out, const char* table) {
    out.clear();
    FILE* file = setmntent(table, "re");
    if (!file) return false;
    mntent entry;
    // Room for the longest line the kernel writes for one mount (paths up to PATH_MAX,
    // escaped).
    static constexpr int kLine = 4 * 4096 + 512;
    std::string line(kLine, '\0');
    // getmntent_r writes each entry's strings into line, so the fields are copied into an Entry
    // before the next call overwrites them.
    while (getmntent_r(file, &entry, &line[0], kLine)) {
        out.push_back(Entry{entry.mnt_fsname ? entry.mnt_fsname : "", entry.mnt_dir ? entry.mnt_dir : ""});
    }
    endmntent(file);
    return true;
}

bool MountTable::freeBytes(const std::string& mountPoint, uint64_t& bytes, uint64_t* blockSize, uint64_t* freeBlocks) {
    struct statvfs st;
    if (::statvfs(mountPoint.c_str(), &st) != 0) return false;
    // f_bfree counts blocks of f_frsize; f_bsize stands in when that is zero. For example, 4096
    // times 1000 free blocks gives 4096000 bytes.
    uint64_t frsize = st.f_frsize ? st.f_frsize : st.f_bsize;
    bytes = frsize * static_cast<uint64_t>(st.f_bfree);
    if (blockSize) *blockSize = frsize;
    if (freeBlocks) *freeBlocks = st.f_bfree;
    return true;
}
