#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/TempFolder.h"

using test_files::readFile;
using test_files::TempFolder;
using test_files::writeFile;

bool fileExists(const std::string& path);
// Bytes whose position is visible in them, so an offset error shows in a comparison.
std::string patternBytes(std::size_t size, unsigned seed = 1);
// Waits (bounded) until the file holds exactly size bytes.
bool waitForFileSize(const std::string& path, std::uint64_t size,
                     std::chrono::seconds limit = std::chrono::seconds(10));
