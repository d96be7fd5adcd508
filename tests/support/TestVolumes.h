#pragma once
// Real volumes for tests: tmpfs mounts in the test's own folder. The mount source is any
// text, so a volume can pose as a partition of a test-bed disk ("/dev/sdb1"). The test
// program must have a private mount namespace (PrivateMountsMain.cpp).
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

// A private folder that holds the volumes mounted in it; they are unmounted before the
// folder is removed.
class TestVolumes {
public:
    TestVolumes() = default;
    ~TestVolumes() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    TestVolumes(const TestVolumes&) = delete;
    TestVolumes& operator=(const TestVolumes&) = delete;

    const std::string& path() const { return folder_.path(); }

    // Mounts a tmpfs of `kib` KiB at path()/name with the given source; answers the mount point.
    std::string mountTmpfs(const std::string& source, const std::string& name, unsigned kib = 1024) {
        std::string at = folder_.file(name);
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("mkdir " + at + ": " + std::strerror(errno));
        std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount(source.c_str(), at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("mount " + at + ": " + std::strerror(errno));
        mounts_.push_back(at);
        return at;
    }

    // What the volume at `path` has free, asked directly.
    static uint64_t freeBytes(const std::string& path) {
        struct statvfs st;
        if (::statvfs(path.c_str(), &st) != 0) throw std::runtime_error("statvfs " + path);
        return static_cast<uint64_t>(st.f_frsize) * st.f_bfree;
    }

private:
    test_files::TempFolder folder_{"navdrive-test"};
    std::vector<std::string> mounts_;
};
