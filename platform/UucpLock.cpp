#include "platform/UucpLock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/WriteAll.h"

namespace {

// A descriptor closed on every path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Makes the file at `path` hold this process's id, in one step: written under a name of
// its own, then linked to `path`, which fails when it exists. errno tells why on false.
bool LinkNewLock(const std::string& path) {
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    {
        Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
        if (f.fd < 0) return false;
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        if (writeAll(f.fd, text, static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) {
            const int e = errno;
            ::unlink(temp.c_str());
            errno = e;
            return false;
        }
    }
    const int linked = ::link(temp.c_str(), path.c_str());
    const int e = errno;
    ::unlink(temp.c_str());
    errno = e;
    return linked == 0;
}

}  // namespace

std::string UucpLock::pathFor(const std::string& devicePath) const {
    const std::size_t slash = devicePath.find_last_of('/');
    return m_folder + "/LCK.." + devicePath.substr(slash == std::string::npos ? 0 : slash + 1);
}

pid_t UucpLock::ReadOwner(const std::string& lockPath) {
    Fd f{::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) return 0;
    char text[32] = {};
    ssize_t n;
    do {
        n = ::read(f.fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    const bool printable =
        std::strspn(text, "0123456789 \n") == static_cast<std::size_t>(n);  // a NUL byte stops it short
    if (!printable) {
        if (n != static_cast<ssize_t>(sizeof(int))) return 0;
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? static_cast<pid_t>(binary) : 0;
    }
    const char* p = text;
    while (*p == ' ')
        ++p;
    long pid = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > 0x7FFFFFFF) return 0;
    }
    while (*p == ' ' || *p == '\n')
        ++p;
    return *p == '\0' ? static_cast<pid_t>(pid) : 0;
}

bool UucpLock::Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

UucpLock::Result UucpLock::take(const std::string& devicePath) {
    release();
    const std::string path = pathFor(devicePath);
    // Two rounds: a stale file found in the first is removed, and the second makes ours.
    for (int round = 0; round < 2; ++round) {
        if (LinkNewLock(path)) {
            m_taken = path;
            return kTaken;
        }
        if (errno != EEXIST) return kNoLock;
        const pid_t owner = ReadOwner(path);
        if (owner == ::getpid()) {
            // Ours already: left by this process's own use of the port, which is over.
            m_taken = path;
            return kTaken;
        }
        if (Alive(owner)) return kHeldByOther;
        ::unlink(path.c_str());
    }
    return kHeldByOther;  // another program made it anew in between
}

void UucpLock::release() {
    if (m_taken.empty()) return;
    if (ReadOwner(m_taken) == ::getpid()) ::unlink(m_taken.c_str());
    m_taken.clear();
}
