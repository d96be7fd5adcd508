#include "content/FileService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/PagePath.h"
#include "common/QuorinStatus.h"
#include "framework/LogText.h"
#include "platform/WriteAll.h"

namespace fs = boost::filesystem;

namespace {

// The path with ".", "..", repeated "/" and symbolic links resolved; when it cannot be
// resolved, its lexical normal form, made absolute. Done on the text itself: a path
// library may take a leading "//name" for a network root, the kernel takes it for "/".
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        if (!::getcwd(buf, sizeof buf)) return path;
        full = std::string(buf) + "/" + full;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t slash = full.find('/', start);
        std::size_t end = slash == std::string::npos ? full.size() : slash;
        std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

// The mask the kernel applies to new files, read without changing it: umask() can only
// be asked by setting it, and for that moment every other thread of the browser would
// create its files with no mask at all. When the kernel does not tell, the usual 022.
mode_t creationMask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return 022;
    char line[128];
    unsigned long mask = 022;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "Umask: %lo", &mask) == 1) break;
    }
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

// What a recursive removal of path actually removes: the last entry itself (a link is
// not followed), unless the last step is ".", ".." or a trailing "/", which name the
// folder that the whole path resolves to.
std::string removalTarget(const std::string& path) {
    if (path.back() == '/') return resolved(path);
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return resolved(path);
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string where = resolved(parent);
    return where == "/" ? "/" + name : where + "/" + name;
}

// Which mounted file system holds the entry itself (a link is not followed). A bind mount
// of a folder of the same file system counts as another: its own mount identity differs.
struct MountOf {
    dev_t device = 0;
    std::uint64_t mount = 0;
    bool operator!=(const MountOf& other) const { return device != other.device || mount != other.mount; }
};

bool mountOf(const std::string& path, MountOf& where) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &st) != 0) return false;
    where.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    where.mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
    return true;
}

enum class Tree { OneFileSystem, CrossesMount, Unreadable };

// Whether everything below folder lies on the folder's own file system. Links are not
// followed, as the removal does not follow them.
Tree treeOnOneFileSystem(const std::string& folder) {
    MountOf top;
    if (!mountOf(folder, top)) return Tree::Unreadable;
    boost::system::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return Tree::OneFileSystem;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        MountOf here;
        if (!mountOf(it->path().string(), here)) return Tree::Unreadable;
        if (here != top) return Tree::CrossesMount;
    }
    return ec ? Tree::Unreadable : Tree::OneFileSystem;
}

}  // namespace

bool CFileService::checkParam(const std::string& text) { return !text.empty(); }

long CFileService::checkFileExist(const std::string& path) {
    if (!checkParam(path)) return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;
    boost::system::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::directory_file) return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;
    if (!fs::exists(st)) return E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL;  // also unreadable
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long CFileService::checkDirExist(const std::string& path) {
    if (!checkParam(path)) return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;
    boost::system::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return E_QUORIN_PLUGIN_DIR_EXIST_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long CFileService::deleteFile(const std::string& path) {
    long check = checkFileExist(path);
    if (check != E_QUORIN_PLUGIN_STATUS_SUCCESS) return check;
    boost::system::error_code ec;
    bool removed = fs::remove(path, ec);
    return (removed && !ec) ? E_QUORIN_PLUGIN_STATUS_SUCCESS : E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
}

// The new content goes to a temporary file beside the target and replaces it with one
// rename, so a save that fails half way leaves the old file whole. A file with several
// names is written in place instead, so that every name keeps showing it. A symbolic link
// at the target is never written through: the new file replaces the link, and what the
// link pointed to stays as it was. Anything else but a regular file is left as it is.
long CFileService::saveFile(const std::string& content, const std::string& path) {
    if (!checkParam(path) || !checkParam(content)) return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
        return replaceWhole(content, path, nullptr);
    }
    if (S_ISLNK(st.st_mode)) return replaceWhole(content, path, nullptr);
    if (!S_ISREG(st.st_mode)) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
    return st.st_nlink > 1 ? writeInPlace(content, path) : replaceWhole(content, path, &st);
}

long CFileService::writeInPlace(const std::string& content, const std::string& path) {
    FileDescriptor fd(PagePath::openRegular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666));
    bool ok = fd.valid() && writeAll(fd.get(), content.data(), content.size()) == content.size() &&
              ::ftruncate(fd.get(), static_cast<off_t>(content.size())) == 0 && ::fsync(fd.get()) == 0;
    ok = fd.reset() && ok;
    return ok ? E_QUORIN_PLUGIN_STATUS_SUCCESS : E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
}

long CFileService::replaceWhole(const std::string& content, const std::string& target, const struct stat* old) {
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // "." + name + ".XXXXXX" must fit the limit of a name: a long name gives up its end,
    // never in the middle of a UTF-8 character.
    const std::size_t room = NAME_MAX - std::strlen("..XXXXXX");
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize(cut);
    }
    std::string tmpl = folder + "." + name + ".XXXXXX";

    std::unique_ptr<char[]> temp(new char[tmpl.size() + 1]);
    std::copy(tmpl.begin(), tmpl.end(), temp.get());
    temp[tmpl.size()] = '\0';
    FileDescriptor fd(::mkostemp(temp.get(), O_CLOEXEC));
    if (!fd.valid()) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;

    const mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~creationMask());
    bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), content.data(), content.size()) == content.size() &&
              ::fsync(fd.get()) == 0;
    if (old && ok) {
        // Keep the owner of a file that someone else owned (works only for root).
        if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0) { /* keep our own owner */
        }
    }
    ok = fd.reset() && ok;
    if (ok) ok = ::rename(temp.get(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.get());
        return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
    }
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

bool CFileService::isProtectedRoot(const std::string& path, const std::vector<std::string>& roots) {
    std::string p = resolved(path);
    if (p == "/") return true;
    for (const std::string& root : roots) {
        if (!root.empty() && p == resolved(root)) return true;
    }
    return false;
}

long CFileService::deleteDirectory(const std::string& path, const std::vector<std::string>& protectedRoots) {
    if (!checkParam(path) || path.size() <= 2) return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;
    if (checkDirExist(path) != E_QUORIN_PLUGIN_STATUS_SUCCESS) return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;
    std::string target = removalTarget(path);
    if (isProtectedRoot(path, protectedRoots) || isProtectedRoot(target, protectedRoots))
        return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;
    // A volume mounted somewhere in the tree is no part of it: nothing is removed at all
    // rather than the tree's files up to the mount point and the volume's behind it.
    const Tree tree = treeOnOneFileSystem(target);
    if (tree == Tree::CrossesMount) return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
    if (tree == Tree::Unreadable) return E_QUORIN_PLUGIN_DELETE_DIR_STATUS_FAIL;
    boost::system::error_code ec;
    boost::uintmax_t removed = fs::remove_all(target, ec);
    if (ec || removed == 0 || removed == static_cast<boost::uintmax_t>(-1))
        return E_QUORIN_PLUGIN_DELETE_DIR_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

// Creates every missing folder along the path, from the first level down. Answers 0
// only when it created at least one folder and the whole path now stands as folders.
long CFileService::createDirectory(const std::string& path) {
    if (!checkParam(path)) return E_QUORIN_PLUGIN_CREATE_DIR_STATUS_FAIL;

    bool absolute = path[0] == '/';
    std::string rest = absolute ? path.substr(1) : path;
    std::string prefix = absolute ? "/" : "";
    bool created = false;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        std::size_t slash = rest.find('/', start);
        std::size_t end = slash == std::string::npos ? rest.size() : slash;
        if (!first) prefix += "/";
        prefix += rest.substr(start, end - start);
        if (checkDirExist(prefix) != E_QUORIN_PLUGIN_STATUS_SUCCESS) {
            boost::system::error_code ec;
            // A folder that appeared since the test above was made by someone else.
            if (!fs::create_directory(prefix, ec) || ec) return E_QUORIN_PLUGIN_CREATE_DIR_STATUS_FAIL;
            created = true;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    boost::system::error_code ec;
    if (!created || !fs::is_directory(path, ec)) return E_QUORIN_PLUGIN_CREATE_DIR_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

// The file's bytes up to its first zero byte. Anything that is not a regular file, or
// too big to hold in memory, answers the empty text.
std::string CFileService::loadFile(const std::string& path) {
    if (!checkParam(path)) return std::string();
    std::string data;
    if (!PagePath::readWhole(path, data)) {
        fprintf(stderr, "======load file open fail:%s\n", FB::LogText(path).c_str());
        return std::string();
    }
    std::size_t nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
    return data;
}

std::string CFileService::getSystemPath(long) {
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? std::string(tmp) : std::string();
}

long CFileService::getFileSize(const std::string& path) {
    if (!checkParam(path)) return 0;
    boost::system::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) return 0;
    boost::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<long>(size);
}

std::string CFileService::loadFileList(const std::string& path) {
    if (!checkParam(path)) return std::string();
    boost::system::error_code ec;
    if (!fs::is_directory(fs::status(path, ec))) return std::string();
    std::string list;
    fs::directory_iterator it(path, ec), end;
    if (ec) return std::string();
    for (; it != end; it.increment(ec)) {
        if (ec) return std::string();
        std::string name = it->path().filename().string();
        boost::system::error_code sec;
        if (fs::is_directory(fs::status(it->path(), sec))) name = "[" + name + "]";
        if (!list.empty()) list += "|";
        list += name;
    }
    if (ec) return std::string();
    return list;
}

std::string CFileService::replaceString(const std::string& text, const std::string& search,
                                        const std::string& replacement) {
    std::string out = text;
    if (search.empty()) return out;
    std::size_t pos = 0;
    while ((pos = out.find(search, pos)) != std::string::npos) {
        out.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
    return out;
}

std::string CFileService::getSHA512(const std::string& text) {
    std::size_t len = std::min(text.size(), kDigestHead);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_Digest(text.data(), len, md, &mdLen, EVP_sha512(), nullptr) != 1) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(mdLen * 2);
    for (unsigned int i = 0; i < mdLen; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0f];
    }
    return out;
}

std::string CFileService::getFileSHA512(const std::string& path) {
    if (!checkParam(path)) return std::string();
    FileDescriptor fd(PagePath::openRegular(path, O_RDONLY));
    if (!fd.valid()) return std::string();
    std::string head;
    if (!PagePath::readUpTo(fd.get(), kDigestHead, head)) return std::string();
    return getSHA512(head);
}
