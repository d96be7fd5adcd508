/*
 * Helpers for the download tests: file existence, seeded pseudo-random byte patterns, and a
 * bounded wait for a file to reach a given size.
 */
#include "tests/content/download/TestFiles.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem.hpp>
#include <thread>

bool fileExists(const std::string& path) { return boost::filesystem::exists(path); }

std::string patternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte of the state at each step; the same seed always gives the same bytes.
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

bool waitForFileSize(const std::string& path, std::uint64_t size, std::chrono::seconds limit) {
    return waitFor(
        [&] {
            boost::system::error_code ec;
            // With an error code, a missing file reports an error instead of throwing, and
            // checking ec keeps its failure value from counting as a match.
            return boost::filesystem::file_size(path, ec) == size && !ec;
        },
        limit);
}
