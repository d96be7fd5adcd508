#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The file systems mounted in this process's view, as the kernel lists them.
class MountTable {
public:
    struct Entry {
        std::string source;      // what was mounted, e.g. "/dev/sdb1"
        std::string mountPoint;  // where, without a trailing "/"
    };

    // Reads the mount table in its own order. False (errno set) when it cannot be read.
    static bool read(std::vector<Entry>& out, const char* table = "/proc/self/mounts");

    // Free bytes of the file system at `mountPoint`: all free blocks, those kept for the
    // superuser included, times the fundamental block size. Only this one file system is
    // asked, so a hung network mount elsewhere is never touched.
    static bool freeBytes(const std::string& mountPoint, uint64_t& bytes, uint64_t* blockSize = nullptr,
                          uint64_t* freeBlocks = nullptr);
};
