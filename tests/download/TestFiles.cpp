/*
 * Helpers shared by the download tests: a temporary folder that is removed with its contents when
 * destroyed, whole-file reads and writes, reproducible pseudo-random content, polling until a file
 * reaches a size, and a loopback port the system reports free.
 */
#include "TestFiles.h"

#include <arpa/inet.h>
#include <boost/filesystem.hpp>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

TempFolder::TempFolder() {
    char pattern[] = "/tmp/download-test-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and ends up
    // holding the folder's path.
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // The error code is ignored so that a failed removal never throws out of a destructor.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) { return boost::filesystem::exists(path); }

std::string patternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The seed is mixed first so that neighbouring seeds start from unlike states; equal size and
    // seed always give the same bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Only the top byte of each state is kept, since the low bits of a step of this form
        // repeat quickly.
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

bool waitForFileSize(const std::string& path, std::uint64_t size, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code ec;
        // On error file_size returns a value that is not a real size, so the size is trusted only
        // when ec is clear.
        if (boost::filesystem::file_size(path, ec) == size && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::uint16_t unusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero from the value-initialisation, so bind lets the system choose one, which
    // getsockname then reads back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}
