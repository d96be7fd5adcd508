#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// A private temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// Bytes whose position is visible in them, so an offset error shows in a comparison.
std::string patternBytes(std::size_t size, unsigned seed = 1);
// Waits (bounded) until the file holds exactly size bytes.
bool waitForFileSize(const std::string& path, std::uint64_t size,
                     std::chrono::seconds limit = std::chrono::seconds(10));
