#include "content/PackageEntries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ByteOrder.h"

namespace {

// Record layouts (all little-endian).
// End of central directory, 22 bytes and a comment:
//   0 signature 50 4b 05 06, 10 entries u16, 12 directory size u32, 16 directory offset u32,
//   20 comment length u16.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kEndSize = 22;
// ZIP64 end locator, 20 bytes right before the end record:
//   0 signature 50 4b 06 07, 8 offset of the ZIP64 end record u64.
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr std::size_t kLocatorSize = 20;
// ZIP64 end record, 56 bytes and extensible data:
//   0 signature 50 4b 06 06, 40 directory size u64, 48 directory offset u64.
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr std::size_t kEnd64Size = 56;
// Central directory header, 46 bytes, then name, extra field and comment:
//   0 signature 50 4b 01 02, 28 name length u16, 30 extra length u16, 32 comment length u16,
//   38 external attributes u32 (the Unix mode in the high half).
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEntrySize = 46;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool readAt(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, &out[done], size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool PackageEntries::locateDirectory(const std::string& tail, std::uint64_t tailStart, std::uint64_t fileSize,
                                     std::uint64_t& offset, std::uint64_t& size) {
    if (tail.size() < kEndSize || tailStart + tail.size() != fileSize) return false;
    // The last end record, as the extraction tool takes it, even one inside a comment.
    std::size_t end = tail.size() - kEndSize + 1;
    do {
        --end;
    } while (end > 0 && getle32(bytes(tail), end) != kEndSignature);
    if (getle32(bytes(tail), end) != kEndSignature) return false;
    const uint8_t* record = bytes(tail) + end;
    std::uint64_t directoryEnd = tailStart + end;  // the directory lies right before its end record
    size = getle32(record, 12);
    if (end >= kLocatorSize && getle32(record - kLocatorSize, 0) == kLocatorSignature) {
        if (end < kLocatorSize + kEnd64Size) return false;
        // The ZIP64 end record must be where its locator says, right before the locator:
        // a package that names another place is not judged by what the tool might read.
        const std::size_t end64 = end - kLocatorSize - kEnd64Size;
        if (getle32(bytes(tail), end64) != kEnd64Signature || getle64(record - kLocatorSize, 8) != tailStart + end64)
            return false;
        size = getle64(bytes(tail), end64 + 40);
        directoryEnd = tailStart + end64;
    }
    // Bytes in front of the package (a self-extracting stub) shift every offset alike; the
    // directory's own place is where it ends.
    if (size > directoryEnd) return false;
    offset = directoryEnd - size;
    return true;
}

PackageEntries::Verdict PackageEntries::judge(const std::string& directory) {
    std::size_t at = 0;
    while (at < directory.size()) {
        if (directory.size() - at < kEntrySize || getle32(bytes(directory), at) != kEntrySignature) return Unreadable;
        const uint8_t* entry = bytes(directory) + at;
        const uint32_t mode = getle32(entry, 38) >> 16;
        // Whatever system made the entry: the tool honours a link mode from several.
        if ((mode & S_IFMT) == S_IFLNK) return HoldsLink;
        const std::size_t length =
            kEntrySize + std::size_t(getle16(entry, 28)) + getle16(entry, 30) + getle16(entry, 32);
        if (directory.size() - at < length) return Unreadable;
        at += length;
    }
    return Plain;
}

PackageEntries::Verdict PackageEntries::examine(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndSize)) return Unreadable;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    const std::size_t tailSize = fileSize < kTailSize ? static_cast<std::size_t>(fileSize) : kTailSize;
    std::string tail;
    std::uint64_t offset = 0, size = 0;
    if (!readAt(fd, fileSize - tailSize, tailSize, tail) ||
        !locateDirectory(tail, fileSize - tailSize, fileSize, offset, size) || size > kMaxDirectory)
        return Unreadable;
    std::string directory;
    if (!readAt(fd, offset, static_cast<std::size_t>(size), directory)) return Unreadable;
    return judge(directory);
}
