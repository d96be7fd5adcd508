/*
 * Moves the process into new mount and network namespaces, makes every mount below the root
 * private so later mounts stay inside the new namespace, and brings up the new namespace's
 * loopback interface. The steps run in that order and stop at the first failure, leaving a reason
 * in why.
 */
#include "tests/support/PrivateNetwork.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool loopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags read just before are kept and IFF_UP is added, so writing them back changes
    // nothing else on the interface.
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

}  // namespace

bool enterPrivateNetwork(std::string& why) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        why = std::string("no private namespaces: ") + std::strerror(errno) + "; these tests run as root";
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("mounts stay shared: ") + std::strerror(errno);
        return false;
    }
    if (!loopbackUp()) {
        why = std::string("the loopback interface does not come up: ") + std::strerror(errno);
        return false;
    }
    return true;
}
