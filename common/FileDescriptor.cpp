/*
 * reset closes the held descriptor before taking the new one, and release gives it up without
 * closing it.
 */
#include "common/FileDescriptor.h"

#include <unistd.h>

bool FileDescriptor::reset(int fd) {
    bool closed = true;
    if (m_fd >= 0) closed = ::close(m_fd) == 0;
    m_fd = fd;
    return closed;
}

int FileDescriptor::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}
