#include "content/PackageStage.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Opens the folder at path below root without following any link on the way and without
// leaving root's volume; path "" is root itself.
int openBeneath(int root, const std::string& path) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root, path.empty() ? "." : path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
    }
    return -1;
}

// The names in a folder, without "." and "..".
bool namesIn(int folder, std::vector<std::string>& names) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const bool whole = errno == 0;
    ::closedir(dir);
    return whole;
}

std::string below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Splits a path below a root into its folder ("" for the root) and its name.
std::pair<std::string, std::string> split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string freshName() {
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return std::string();
    std::string name = ".unzip-";
    for (unsigned char b : bytes) {
        static const char hex[] = "0123456789abcdef";
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name;
}

// Removes everything below root, without following links: files as they are met, folders
// (opened to their owner first, whatever mode the package gave them) deepest first. Best
// effort: what cannot be removed stays.
void removeBelow(int root) {
    std::vector<std::string> folders{std::string()};
    for (std::size_t next = 0; next < folders.size(); ++next) {
        FileDescriptor folder(openBeneath(root, folders[next]));
        std::vector<std::string> names;
        if (!folder.valid() || !namesIn(folder.get(), names)) continue;
        for (const std::string& name : names) {
            struct stat st;
            if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                ::fchmodat(folder.get(), name.c_str(), 0700, 0);
                folders.push_back(below(folders[next], name));
            } else {
                ::unlinkat(folder.get(), name.c_str(), 0);
            }
        }
    }
    for (std::size_t i = folders.size(); i-- > 1;) {
        const auto [parent, name] = split(folders[i]);
        FileDescriptor holder(openBeneath(root, parent));
        if (holder.valid()) ::unlinkat(holder.get(), name.c_str(), AT_REMOVEDIR);
    }
}

// A folder moved to another folder has its ".." rewritten, which its own mode may forbid
// (a package may make a folder read-only): it is opened to its owner for the move.
bool renameFolder(int from, int to, const char* name) {
    if (::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0) return true;
    struct stat st;
    if (errno != EACCES || ::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        ::fchmodat(from, name, (st.st_mode | S_IWUSR) & 07777, 0) != 0)
        return false;
    const bool moved = ::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0;
    ::fchmodat(moved ? to : from, name, st.st_mode & 07777, 0);
    return moved;
}

// A pair of folders open below two roots, kept while consecutive moves share them.
class FolderPair {
public:
    bool open(int fromRoot, int toRoot, const std::string& folder) {
        if (m_valid && folder == m_folder) return true;
        m_from.reset(openBeneath(fromRoot, folder));
        m_to.reset(openBeneath(toRoot, folder));
        m_folder = folder;
        m_valid = m_from.valid() && m_to.valid();
        return m_valid;
    }
    int from() const { return m_from.get(); }
    int to() const { return m_to.get(); }

private:
    std::string m_folder;
    FileDescriptor m_from, m_to;
    bool m_valid = false;
};

}  // namespace

PackageStage::PackageStage(const std::string& target) : m_target(target) {
    // A folder named with a closing "/" is the same folder.
    while (m_target.size() > 1 && m_target.back() == '/')
        m_target.pop_back();
}

PackageStage::~PackageStage() { remove(); }

bool PackageStage::make() {
    if (m_target.empty()) return false;
    // The target as the page named it, links and all.
    m_root.reset(::open(m_target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (m_root.valid()) {
        m_parent.reset(::fcntl(m_root.get(), F_DUPFD_CLOEXEC, 0));
    } else {
        if (errno != ENOENT) return false;
        const auto [folder, name] = split(m_target);
        m_targetName = name;
        m_parent.reset(::open(m_target[0] == '/' && folder.empty() ? "/"
                              : folder.empty()                     ? "."
                                                                   : folder.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!m_parent.valid()) return false;
    for (int attempt = 0; attempt < 8 && !m_stage.valid(); ++attempt) {
        const std::string name = freshName();
        if (name.empty()) return false;
        if (::mkdirat(m_parent.get(), name.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        m_name = name;
        m_stage.reset(::openat(m_parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_stage.valid()) return false;
    }
    return m_stage.valid();
}

// Walks the folder, folders before what they hold. Everything must be a folder or a regular
// file. Where the target holds a folder of the same name the walk goes on in both; where it
// holds nothing, the entry is to be moved whole; a file replaces anything but a folder.
bool PackageStage::plan(std::vector<Placed>& placed) const {
    struct Pending {
        std::string path;
        bool inTarget;  // the target holds a folder of this name, to be filled
    };
    std::vector<Pending> pending{{std::string(), m_root.valid()}};
    while (!pending.empty()) {
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        FileDescriptor from(openBeneath(m_stage.get(), folder.path));
        FileDescriptor to(folder.inTarget ? openBeneath(m_root.get(), folder.path) : -1);
        std::vector<std::string> names;
        if (!from.valid() || (folder.inTarget && !to.valid()) || !namesIn(from.get(), names)) return false;
        for (const std::string& name : names) {
            const std::string path = below(folder.path, name);
            struct stat st, there;
            if (::fstatat(from.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
            bool exists = false;
            if (folder.inTarget) {
                // The folder itself, when it lies in the target, is no place for an entry.
                if (folder.path.empty() && name == m_name) return false;
                exists = ::fstatat(to.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
                if (!exists && errno != ENOENT) return false;
            }
            if (S_ISDIR(st.st_mode)) {
                if (exists && !S_ISDIR(there.st_mode)) return false;
                if (folder.inTarget && !exists) placed.push_back({path, true});
                pending.push_back({path, exists});
            } else {
                if (exists && S_ISDIR(there.st_mode)) return false;
                if (folder.inTarget) placed.push_back({path, false});
            }
        }
    }
    return true;
}

bool PackageStage::place(const std::vector<Placed>& placed) const {
    FolderPair folders;
    for (const Placed& entry : placed) {
        const auto [folder, name] = split(entry.path);
        if (!folders.open(m_stage.get(), m_root.get(), folder)) return false;
        const bool moved = entry.folder ? renameFolder(folders.from(), folders.to(), name.c_str())
                                        : ::renameat(folders.from(), name.c_str(), folders.to(), name.c_str()) == 0;
        if (!moved) return false;
    }
    return true;
}

bool PackageStage::moveIntoPlace() {
    if (!m_stage.valid()) return false;
    std::vector<Placed> placed;
    if (!m_root.valid()) {
        if (!plan(placed)) return false;
        if (::renameat2(m_parent.get(), m_name.c_str(), m_parent.get(), m_targetName.c_str(), RENAME_NOREPLACE) == 0) {
            m_gone = true;
            return true;
        }
        // Another job made the target meanwhile: fill it as an existing one.
        if (errno != EEXIST) return false;
        m_root.reset(::openat(m_parent.get(), m_targetName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_root.valid()) return false;
        placed.clear();
    }
    return plan(placed) && place(placed);
}

void PackageStage::remove() {
    if (!m_stage.valid() || m_gone) return;
    // Through the open folder, so that what is removed is what was made here.
    ::fchmod(m_stage.get(), 0700);
    removeBelow(m_stage.get());
    m_stage.reset();
    ::unlinkat(m_parent.get(), m_name.c_str(), AT_REMOVEDIR);
}
