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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/navdrive-test-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~TempFolder() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    // Mounts a tmpfs of `kib` KiB at path()/name with the given source; answers the mount point.
    std::string mountTmpfs(const std::string& source, const std::string& name, unsigned kib = 1024) {
        std::string at = path_ + "/" + name;
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("mkdir " + at + ": " + std::strerror(errno));
        std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount(source.c_str(), at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("mount " + at + ": " + std::strerror(errno));
        mounts_.push_back(at);
        return at;
    }

    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out) throw std::runtime_error("write " + path);
    }

    // What the volume at `path` has free, asked directly.
    static uint64_t freeBytes(const std::string& path) {
        struct statvfs st;
        if (::statvfs(path.c_str(), &st) != 0) throw std::runtime_error("statvfs " + path);
        return static_cast<uint64_t>(st.f_frsize) * st.f_bfree;
    }

private:
    std::string path_;
    std::vector<std::string> mounts_;
};
