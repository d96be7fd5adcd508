#pragma once
#include <cstdint>
#include <string>

// What a zip package's central directory says about its entries, read before the package
// is handed to the extraction tool. The tool makes a symbolic link of an entry that the
// directory marks as one, and writes later entries through it: a package could so place
// files outside the folder it is extracted into. Such a package is refused whole.
class PackageEntries {
public:
    enum Verdict { Plain, HoldsLink, Unreadable };

    // The most of a central directory that is read into memory.
    static constexpr std::uint64_t kMaxDirectory = std::uint64_t(64) << 20;

    // Reads the package at fd (a regular file) and judges its entries.
    static Verdict examine(int fd);

    // Where the central directory lies, from the package's last bytes: tail holds the bytes
    // from tailStart to the end of a file of fileSize bytes. False when no end record is
    // found or it names a directory that cannot be where it says.
    static bool locateDirectory(const std::string& tail, std::uint64_t tailStart, std::uint64_t fileSize,
                                std::uint64_t& offset, std::uint64_t& size);

    // Judges the entries of a whole central directory.
    static Verdict judge(const std::string& directory);

    // Bytes read from the end of a package: the end record with the longest comment, and
    // the ZIP64 locator and end record before it.
    static constexpr std::size_t kTailSize = 22 + 65535 + 20 + 56;
};
