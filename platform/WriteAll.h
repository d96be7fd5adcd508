#pragma once
#include <cstddef>

// Writes all `size` bytes to the descriptor: a short write is continued and an
// interrupted one repeated. Returns how many bytes went out: `size`, or fewer when a
// write failed (errno tells why; EAGAIN on a descriptor that would block) or took nothing.
std::size_t writeAll(int fd, const void* data, std::size_t size);

// The same over a connected socket, where a peer that has gone gives EPIPE rather than
// a SIGPIPE that would end the process.
std::size_t sendAll(int fd, const void* data, std::size_t size);
