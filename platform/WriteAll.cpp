/*
 * writeAll and sendAll share one loop, putAll, and differ only in the call that puts the bytes
 * out. The loop resumes after short writes, repeats interrupted ones, and stops at the first
 * failure or zero-byte write, answering the count written.
 */
#include "platform/WriteAll.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

template <class Put>
std::size_t putAll(const void* data, std::size_t size, Put put) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = put(bytes + done, size - done);
        // On EINTR, done is unchanged, so the same remaining range is offered again.
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing would be asked again for ever.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::size_t writeAll(int fd, const void* data, std::size_t size) {
    return putAll(data, size, [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

std::size_t sendAll(int fd, const void* data, std::size_t size) {
    return putAll(data, size, [fd](const char* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}
