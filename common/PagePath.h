#ifndef COMMON_PAGEPATH_H
#define COMMON_PAGEPATH_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/FileDescriptor.h"

// The one way a path that a page handed over is opened. A page may name a named pipe, a
// socket or a device as well as a file; opening those can block the browser's thread for
// good, or never reach an end when read. So nothing here ever blocks on the open, and
// only a regular file is handed back.
class PagePath {
public:
    // The most a whole-file read takes into memory: far above any track or settings file
    // a device holds, far below what would hurt the browser.
    static constexpr std::size_t kWholeReadLimit = std::size_t(64) << 20;

    // A path that holds a NUL byte names no file: the system reads a path only up to its
    // first NUL, so "a.gpx\0/../other" would reach a.gpx. Every member of both plug-ins that
    // takes a path answers for such a one as it does for a missing file (or, for a path to
    // write, for one whose folder is missing).
    static bool namesNoFile(const std::string& path) { return path.find('\0') != std::string::npos; }

    // Opens path with flags (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...) plus O_CLOEXEC
    // and O_NOCTTY, without waiting for a pipe's other end. Answers the descriptor, in
    // blocking mode, only when what was opened is a regular file; otherwise -1 with errno
    // set (EINVAL for something that is not a regular file, ENOENT for a path that names no
    // file).
    static int openRegular(const std::string& path, int flags, mode_t mode = 0666);

    // Reads fd from where it stands until its end or limit bytes, whichever comes first;
    // false on a read error.
    static bool readUpTo(int fd, std::size_t limit, std::string& out);

    // The whole content of the regular file at path. False (out empty) when it cannot be
    // opened, is not a regular file, cannot be read, or holds more than limit bytes.
    static bool readWhole(const std::string& path, std::string& out, std::size_t limit = kWholeReadLimit);
};

#endif
