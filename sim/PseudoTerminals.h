#pragma once
// The names of the pseudo-terminals the system hands out next, found by opening `count` of
// them and closing them again: the number of a line that is still taken is never among
// them (the lowest free numbers come first).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

inline std::vector<std::string> NextPseudoTerminals(int count) {
    std::vector<int> fds;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) break;
        fds.push_back(fd);
        char name[128];
        if (ptsname_r(fd, name, sizeof name) == 0) names.push_back(name);
    }
    for (int fd : fds)
        ::close(fd);
    return names;
}
