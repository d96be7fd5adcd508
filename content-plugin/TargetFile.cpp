/*
 * Holds one descriptor for the download's target. open picks truncate or append, and a rewrite
 * over a symbolic link first swaps in a new file made beside it. size, write and truncate then act
 * on that descriptor until close gives it up. The descriptor is -1 whenever nothing is open, so
 * close, and the destructor through it, may run any number of times without touching a number
 * twice.
 */
#include "content/TargetFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/PagePath.h"
#include "content/TemporaryBeside.h"
#include "platform/WriteAll.h"

TargetFile::~TargetFile() { close(); }

bool TargetFile::partSize(const std::string& path, std::uint64_t& size) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        size = 0;
        // A missing path is a part of 0 bytes and answers true; any other lstat failure, such as a
        // folder that cannot be searched, answers false with size 0.
        return errno == ENOENT;
    }
    if (!S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool TargetFile::open(const std::string& path, Mode mode) {
    // A descriptor still open from an earlier call is closed first, so reopening never keeps two.
    close();
    if (mode == Rewrite) {
        struct stat st {};
        // Only a rewrite replaces a link; an append to a link falls to the open below, whose
        // O_NOFOLLOW refuses it.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return replaceLink(path);
    }
    // O_NOFOLLOW: a link put at the path since the look above is refused, not followed.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (mode == Rewrite ? O_TRUNC : O_APPEND);
    m_fd = PagePath::openRegular(path, flags, 0666);
    return m_fd >= 0;
}

// A new, empty file takes the link's place in one rename; what the link pointed to stays
// as it was.
bool TargetFile::replaceLink(const std::string& path) {
    std::string temp;
    const int fd = openTemporaryBeside(path, ".download-", 0666, temp);
    if (fd < 0) return false;
    // The temporary file is removed when it cannot take the link's place, so a failed rewrite
    // leaves the folder as it was.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool TargetFile::size(std::uint64_t& size) const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Succeeds only when writeAll reports every one of the size bytes written; a short count is a
// failure.
bool TargetFile::write(const char* data, std::size_t size) { return writeAll(m_fd, data, size) == size; }

bool TargetFile::truncate(std::uint64_t size) { return m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0; }

bool TargetFile::close() {
    if (m_fd < 0) return true;
    const int rc = ::close(m_fd);
    // Cleared even when close fails, so a second close does not pass the same number again.
    m_fd = -1;
    return rc == 0;
}
