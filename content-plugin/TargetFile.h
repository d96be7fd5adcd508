#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The local file a download writes. Writes go straight to the file, so what has arrived
// is on disk even when the transfer is cut off; every failure is seen by the caller. A
// symbolic link at the path is never written through: a rewrite replaces the link with a
// new file, and an append to a link fails.
class TargetFile {
public:
    enum Mode { Rewrite, Append };

    TargetFile() = default;
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // The size of the part a resumed download would append to: 0 when nothing is at the
    // path; false for a link or anything but a regular file.
    static bool partSize(const std::string& path, std::uint64_t& size);

    // Creates a missing file; false for anything that is not a regular file, and in Append
    // mode for a link.
    bool open(const std::string& path, Mode mode);
    // The size of the file as it is now; false when it cannot be told.
    bool size(std::uint64_t& size) const;
    bool write(const char* data, std::size_t size);
    // Cuts the file back to its first size bytes.
    bool truncate(std::uint64_t size);
    bool close();  // false when the last writes could not be completed

private:
    bool replaceLink(const std::string& path);

    int m_fd = -1;
};
