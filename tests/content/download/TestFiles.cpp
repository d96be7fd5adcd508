#include "tests/content/download/TestFiles.h"

#include <boost/filesystem.hpp>
#include <thread>

bool fileExists(const std::string& path) { return boost::filesystem::exists(path); }

std::string patternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

bool waitForFileSize(const std::string& path, std::uint64_t size, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code ec;
        if (boost::filesystem::file_size(path, ec) == size && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
