/*
 * Creates a uniquely named folder under /tmp with mkdtemp, removes it recursively on destruction,
 * and reads or writes whole files in binary mode.
 */
#include "tests/support/TempFolder.h"

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_files {

TempFolder::TempFolder(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    // mkdtemp fills in the six X's in place, so pattern must be a writable string; on failure the
    // constructor throws and no folder is left behind.
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // Failures go into ignored, so removal does not throw from the destructor.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::write(const std::string& name, const std::string& content) const {
    writeFile(file(name), content);
    return file(name);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // When the file cannot be opened, nothing is streamed and the result is empty.
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The check comes after the write, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace test_files
