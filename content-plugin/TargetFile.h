#pragma once
#include <cstddef>
#include <string>

// The local file a download writes. Writes go straight to the file, so what has arrived
// is on disk even when the transfer is cut off; every failure is seen by the caller.
class TargetFile {
public:
    enum Mode { Rewrite, Append };

    TargetFile() = default;
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Creates a missing file; false for anything that is not a regular file.
    bool open(const std::string& path, Mode mode);
    bool write(const char* data, std::size_t size);
    bool close();  // false when the last writes could not be completed

private:
    int m_fd = -1;
};
