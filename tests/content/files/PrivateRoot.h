#pragma once
// Runs a piece of a test in a forked child that has a mount namespace of its own, so
// that the mounts it makes (tmpfs volumes, read-only or tiny ones) vanish with it and
// never touch the host. With a root folder given, the child also changes its root to a
// fresh tmpfs there: a recursive delete aimed at "/" then hits only that tmpfs.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace testsupport {

inline std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Mounts a tmpfs at dir with the given options ("size=64k", "ro", ...).
inline std::string mountTmpfs(const std::string& dir, const std::string& options = "", unsigned long flags = 0) {
    if (::mount("none", dir.c_str(), "tmpfs", flags, options.empty() ? nullptr : options.c_str()) != 0)
        return sysError("mount tmpfs at " + dir);
    return std::string();
}

// The body answers the empty text on success, else what went wrong; the child hands
// that back through a pipe. newRoot, when not empty, becomes the child's "/".
inline std::string runPrivately(const std::string& newRoot, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return sysError("pipe");
    pid_t pid = ::fork();
    if (pid < 0) return sysError("fork");
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::unshare(CLONE_NEWNS) != 0) {
            result = sysError("unshare");
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            result = sysError("make / private");
        } else if (!newRoot.empty()) {
            result = mountTmpfs(newRoot);
            if (result.empty() && (::chroot(newRoot.c_str()) != 0 || ::chdir("/") != 0)) result = sysError("chroot");
        }
        if (result.empty()) {
            try {
                result = body();
            } catch (const std::exception& e) {
                result = std::string("exception: ") + e.what();
            }
        }
        if (result.empty()) result = "OK";
        ssize_t put = ::write(fds[1], result.data(), result.size());
        (void)put;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = ::read(fds[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) out.append(buf, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "child ended abnormally: " + out;
    return out == "OK" ? std::string() : (out.empty() ? std::string("child said nothing") : out);
}

}  // namespace testsupport
