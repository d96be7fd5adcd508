/*
 * Makes a fresh, empty file next to a target, trying up to eight random names in the target's
 * folder and keeping the first one that O_EXCL lets it create.
 */
#include "content/TemporaryBeside.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <fcntl.h>

namespace fs = boost::filesystem;

int openTemporaryBeside(const std::string& target, const char* prefix, mode_t mode, std::string& name) {
    // For a target with no folder part, such as "a.txt", the parent path is empty and the
    // candidate lands in the current folder.
    const fs::path folder = fs::path(target).parent_path();
    for (int attempt = 0; attempt < 8; ++attempt) {
        boost::system::error_code ec;
        const fs::path candidate = folder / fs::unique_path(std::string(prefix) + "%%%%-%%%%-%%%%-%%%%", ec);
        if (ec) return -1;
        // O_EXCL: an entry already there, a link included, is never opened.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        // Only EEXIST moves on to another name; any other open error ends the search at once and
        // still reports the name that was tried.
        if (fd >= 0 || errno != EEXIST) {
            name = candidate.string();
            return fd;
        }
    }
    return -1;
}
