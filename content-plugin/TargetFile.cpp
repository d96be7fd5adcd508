#include "content/TargetFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/PagePath.h"
#include "platform/WriteAll.h"

TargetFile::~TargetFile() { close(); }

bool TargetFile::open(const std::string& path, Mode mode) {
    close();
    const int flags = O_WRONLY | O_CREAT | (mode == Rewrite ? O_TRUNC : O_APPEND);
    m_fd = PagePath::openRegular(path, flags, 0666);
    return m_fd >= 0;
}

bool TargetFile::write(const char* data, std::size_t size) { return writeAll(m_fd, data, size) == size; }

bool TargetFile::close() {
    if (m_fd < 0) return true;
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0;
}
