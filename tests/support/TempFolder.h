#pragma once
// A private folder for one test, and whole-file reads and writes in it.
#include <string>

namespace test_files {

// A fresh folder of its own under /tmp, removed with everything in it. Not under TMPDIR:
// tests point TMPDIR at folders of their own, or at ones that do not exist.
class TempFolder {
public:
    explicit TempFolder(const std::string& name = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }
    // Makes content the whole of the file `name` in the folder; answers the file's path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// A file's whole content; "" when it cannot be read.
std::string readFile(const std::string& path);
// Makes content the whole of the file; throws when it cannot be written.
void writeFile(const std::string& path, const std::string& content);

}  // namespace test_files
