#include "content/PackageStage.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// An entry of a folder: its name, and its kind when the folder's listing tells it (DT_DIR,
// DT_REG, ...; DT_UNKNOWN where it does not).
struct Name {
    std::string name;
    unsigned char kind;
};

// The entries of a folder, without "." and "..".
bool namesIn(int folder, std::vector<Name>& names) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back({entry->d_name, entry->d_type});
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
        std::vector<Name> names;
        if (!folder.valid() || !namesIn(folder.get(), names)) continue;
        for (const auto& [name, kind] : names) {
            struct stat st;
            if (kind == DT_UNKNOWN && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (kind == DT_DIR || (kind == DT_UNKNOWN && S_ISDIR(st.st_mode))) {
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
    const int error = errno;
    ::fchmodat(moved ? to : from, name, st.st_mode & 07777, 0);
    errno = error;
    return moved;
}

// Makes a fresh folder in `in` and opens it; answers its name, or "" when none was made.
std::string makeFresh(int in, FileDescriptor& opened) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = freshName();
        if (name.empty()) return name;
        if (::mkdirat(in, name.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return std::string();
        }
        opened.reset(::openat(in, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.valid()) return name;
        ::unlinkat(in, name.c_str(), AT_REMOVEDIR);
        return std::string();
    }
    return std::string();
}

// Old files kept while a package is taken whole go into folders of this many, which every
// volume's folders can hold and search quickly.
const long kBackupsPerFolder = 1000;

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
    m_name = makeFresh(m_parent.get(), m_stage);
    return m_stage.valid();
}

std::uint64_t PackageStage::blockSize() const {
    struct statvfs volume;
    return m_stage.valid() && ::fstatvfs(m_stage.get(), &volume) == 0 ? volume.f_frsize : 0;
}

std::uint64_t PackageStage::freeRoom() const {
    struct statvfs volume;
    if (!m_stage.valid() || ::fstatvfs(m_stage.get(), &volume) != 0) return 0;
    const std::uint64_t blocks = volume.f_bavail;
    return volume.f_frsize == 0 || blocks <= UINT64_MAX / volume.f_frsize ? blocks * volume.f_frsize : UINT64_MAX;
}

PackageStage::Holding PackageStage::holding(const std::string& path, std::uint64_t& room) const {
    room = 0;
    if (!m_root.valid()) return Blocked;
    const auto [folder, name] = split(path);
    FileDescriptor in(openBeneath(m_root.get(), folder));
    struct stat st;
    if (!in.valid() || ::fstatat(in.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Nothing : Blocked;
    if (S_ISDIR(st.st_mode)) return Folder;
    // A file with another name keeps its blocks when this name goes.
    room = st.st_nlink > 1 ? 0 : static_cast<std::uint64_t>(st.st_blocks) * 512;
    return File;
}

bool PackageStage::removeFromTarget(const std::string& path) const {
    const auto [folder, name] = split(path);
    FileDescriptor in(m_root.valid() ? openBeneath(m_root.get(), folder) : -1);
    struct stat st;
    if (!in.valid() || ::fstatat(in.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return !S_ISDIR(st.st_mode) && (::unlinkat(in.get(), name.c_str(), 0) == 0 || errno == ENOENT);
}

bool PackageStage::files(std::vector<SizedFile>& found) const {
    std::vector<std::string> folders{std::string()};
    for (std::size_t next = 0; next < folders.size(); ++next) {
        FileDescriptor folder(openBeneath(m_stage.get(), folders[next]));
        std::vector<Name> names;
        if (!folder.valid() || !namesIn(folder.get(), names)) return false;
        for (const auto& [name, kind] : names) {
            struct stat st;
            if (kind == DT_DIR) {
                folders.push_back(below(folders[next], name));
                continue;
            }
            if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
            if (S_ISDIR(st.st_mode))
                folders.push_back(below(folders[next], name));
            else if (S_ISREG(st.st_mode))
                found.emplace_back(below(folders[next], name), static_cast<std::uint64_t>(st.st_size));
            else
                return false;
        }
    }
    return true;
}

// Walks the folder from `from` on, folders before what they hold. Everything must be a folder
// or a regular file. Where the target holds a folder of the same name the walk goes on in
// both; where it holds nothing, the entry is to be moved whole; a file replaces anything but
// a folder.
bool PackageStage::plan(const std::string& from, std::vector<Placed>& placed) const {
    struct Pending {
        std::string path;
        bool inTarget;  // the target holds a folder of this name, to be filled
    };
    std::vector<Pending> pending{{from, m_root.valid()}};
    while (!pending.empty()) {
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        FileDescriptor source(openBeneath(m_stage.get(), folder.path));
        FileDescriptor to(folder.inTarget ? openBeneath(m_root.get(), folder.path) : -1);
        std::vector<Name> names;
        if (!source.valid() || (folder.inTarget && !to.valid()) || !namesIn(source.get(), names)) return false;
        for (const auto& [name, kind] : names) {
            const std::string path = below(folder.path, name);
            struct stat st, there;
            if (kind == DT_DIR || kind == DT_REG)
                st.st_mode = kind == DT_DIR ? S_IFDIR : S_IFREG;
            else if (kind != DT_UNKNOWN || ::fstatat(source.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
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

// Moves what the target holds under name (a file or a link) into the backups, answering its
// number there, or -1 when it holds nothing. Anything else there stays and fails the move.
bool PackageStage::keepOld(int to, const char* name, long& backup) {
    backup = -1;
    struct stat there;
    if (::fstatat(to, name, &there, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(there.st_mode)) return false;
    if (!m_backups.valid() && makeFresh(m_stage.get(), m_backups).empty()) return false;
    if (m_backupCount % kBackupsPerFolder == 0) {
        const std::string group = std::to_string(m_backupCount / kBackupsPerFolder);
        if (::mkdirat(m_backups.get(), group.c_str(), 0700) != 0) return false;
        m_backupGroup.reset(openBeneath(m_backups.get(), group));
    }
    const int into = m_backupGroup.get();
    const std::string kept = std::to_string(m_backupCount % kBackupsPerFolder);
    if (into < 0 || ::renameat(to, name, into, kept.c_str()) != 0) return false;
    backup = m_backupCount++;
    // A folder that another job put there meanwhile is no old file: it goes back at once.
    if (::fstatat(into, kept.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(there.st_mode)) {
        ::renameat2(into, kept.c_str(), to, name, RENAME_NOREPLACE);
        backup = -1;
        return false;
    }
    return true;
}

bool PackageStage::placeFile(int from, int to, const std::string& name, std::size_t index, Taking taking,
                             std::vector<Undo>& undo) {
    const char* n = name.c_str();
    if (taking == FileByFile) return ::renameat(from, n, to, n) == 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The old file changes places with the new one, which leaves it in this folder.
        if (m_exchanges) {
            if (::renameat2(from, n, to, n, RENAME_EXCHANGE) == 0) {
                struct stat old;
                if (::fstatat(from, n, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(old.st_mode)) {
                    undo.push_back({index, Undo::Exchanged, -1});
                    return true;
                }
                // A folder another job made there meanwhile is no old file.
                ::renameat2(from, n, to, n, RENAME_EXCHANGE);
                return false;
            }
            if (errno == EINVAL) {
                m_exchanges = false;  // not on this volume
                continue;
            }
            if (errno != ENOENT) return false;
        } else {
            long backup;
            if (!keepOld(to, n, backup)) return false;
            if (backup >= 0) undo.push_back({index, Undo::Kept, backup});
        }
        // Nothing there: the new file moves in, unless another job's file came first, which
        // is then replaced as an old one.
        if (::renameat2(from, n, to, n, RENAME_NOREPLACE) == 0) {
            undo.push_back({index, Undo::MovedIn, -1});
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void PackageStage::putBack(const std::vector<Placed>& placed, const std::vector<Undo>& undo) {
    FolderPair folders;
    for (std::size_t i = undo.size(); i-- > 0;) {
        const Placed& entry = placed[undo[i].placed];
        const auto [folder, name] = split(entry.path);
        if (!folders.open(m_stage.get(), m_root.get(), folder)) continue;
        if (undo[i].how == Undo::Exchanged) {
            ::renameat2(folders.to(), name.c_str(), folders.from(), name.c_str(), RENAME_EXCHANGE);
        } else if (undo[i].how == Undo::MovedIn) {
            if (entry.folder)
                renameFolder(folders.to(), folders.from(), name.c_str());
            else
                ::renameat2(folders.to(), name.c_str(), folders.from(), name.c_str(), RENAME_NOREPLACE);
        } else {
            const long backup = undo[i].backup;
            FileDescriptor group(openBeneath(m_backups.get(), std::to_string(backup / kBackupsPerFolder)));
            if (group.valid())
                ::renameat(group.get(), std::to_string(backup % kBackupsPerFolder).c_str(), folders.to(), name.c_str());
        }
    }
}

bool PackageStage::place(std::vector<Placed>& placed, Taking taking) {
    std::vector<Undo> undo;
    FolderPair folders;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const bool isFolder = placed[i].folder;
        const auto [folder, name] = split(placed[i].path);
        bool moved = folders.open(m_stage.get(), m_root.get(), folder);
        if (moved && isFolder) {
            moved = renameFolder(folders.from(), folders.to(), name.c_str());
            if (moved)
                undo.push_back({i, Undo::MovedIn, -1});
            else if (errno == EEXIST)
                // Another job made it meanwhile: it is filled as one that was there.
                moved = plan(std::string(placed[i].path), placed);
        } else if (moved) {
            moved = placeFile(folders.from(), folders.to(), name, i, taking, undo);
        }
        if (!moved) {
            if (taking == Whole) putBack(placed, undo);
            return false;
        }
    }
    return true;
}

bool PackageStage::moveIntoPlace(Taking taking) {
    if (!m_stage.valid() || m_gone) return false;
    std::vector<Placed> placed;
    if (!m_root.valid()) {
        // File by file needs the old files where they are.
        if (taking == FileByFile || !plan(std::string(), placed)) return false;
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
    if (!plan(std::string(), placed)) return false;
    if (taking == Whole) return place(placed, Whole);
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.path < b.path; });
    for (const Placed& entry : placed)
        if (entry.folder && !openFolders(entry.path)) return false;
    if (!place(placed, FileByFile)) return false;
    // What is left is the folders that the target held already.
    removeBelow(m_stage.get());
    return true;
}

// Opens the folder at path in this one, and every folder below it, to their owner where
// their modes close them, keeping those modes for closeFolders.
bool PackageStage::openFolders(const std::string& path) {
    std::vector<std::string> folders{path};
    for (std::size_t next = 0; next < folders.size(); ++next) {
        const auto [parent, name] = split(folders[next]);
        FileDescriptor holder(openBeneath(m_stage.get(), parent));
        struct stat st;
        if (!holder.valid() || ::fstatat(holder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            return false;
        if ((st.st_mode & S_IRWXU) != S_IRWXU) {
            if (::fchmodat(holder.get(), name.c_str(), (st.st_mode | S_IRWXU) & 07777, 0) != 0) return false;
            m_closed.push_back({folders[next], st.st_mode & 07777, st.st_ino});
        }
        FileDescriptor folder(openBeneath(m_stage.get(), folders[next]));
        std::vector<Name> names;
        if (!folder.valid() || !namesIn(folder.get(), names)) return false;
        for (const auto& [entry, kind] : names) {
            if (kind == DT_DIR) {
                folders.push_back(below(folders[next], entry));
            } else if (kind == DT_UNKNOWN) {
                if (::fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
                if (S_ISDIR(st.st_mode)) folders.push_back(below(folders[next], entry));
            }
        }
    }
    return true;
}

void PackageStage::closeFolders() {
    // Deepest first, so that each is still reached through its parents.
    for (std::size_t i = m_closed.size(); i-- > 0;) {
        FileDescriptor folder(m_root.valid() ? openBeneath(m_root.get(), m_closed[i].path) : -1);
        struct stat st;
        if (folder.valid() && ::fstat(folder.get(), &st) == 0 && st.st_ino == m_closed[i].inode)
            ::fchmod(folder.get(), m_closed[i].mode);
    }
    m_closed.clear();
}

void PackageStage::remove() {
    m_backupGroup.reset();
    m_backups.reset();
    if (!m_stage.valid() || m_gone) return;
    // Through the open folder, so that what is removed is what was made here.
    ::fchmod(m_stage.get(), 0700);
    removeBelow(m_stage.get());
    m_stage.reset();
    ::unlinkat(m_parent.get(), m_name.c_str(), AT_REMOVEDIR);
}
