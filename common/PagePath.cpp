#include "common/PagePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

int PagePath::openRegular(const std::string& path, int flags, mode_t mode) {
    if (namesNoFile(path)) {
        errno = ENOENT;
        return -1;
    }
    // What is already there and is no file is refused without being opened at all: even a
    // non-blocking open of a device reaches its driver.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        errno = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.valid()) return -1;
    // The path may have changed since the look above: what counts is what was opened.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return -1;
    if (!S_ISREG(opened.st_mode)) {
        errno = S_ISDIR(opened.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

bool PagePath::readUpTo(int fd, std::size_t limit, std::string& out) {
    out.clear();
    char buf[8192];
    while (out.size() < limit) {
        const std::size_t want = std::min(sizeof buf, limit - out.size());
        const ssize_t got = ::read(fd, buf, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

bool PagePath::readWhole(const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    FileDescriptor fd(openRegular(path, O_RDONLY));
    if (!fd.valid()) return false;
    // One byte past the limit tells a file of exactly limit bytes from a larger one, even
    // when the file grows while it is read.
    const std::size_t probe = limit < out.max_size() ? limit + 1 : limit;
    try {
        // Room for all that will be read, so that the text never grows past it on the way.
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_size >= 0)
            out.reserve(std::min(static_cast<std::size_t>(st.st_size) + 1, probe));
        if (!readUpTo(fd.get(), probe, out) || out.size() > limit) {
            out.clear();
            return false;
        }
    } catch (const std::exception&) {  // no room for the content
        std::string().swap(out);
        return false;
    }
    return true;
}
