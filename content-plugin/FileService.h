#pragma once
#include <string>
#include <vector>

struct stat;

// Plain file and folder work behind the content plug-in's script methods. Paths are used
// exactly as the page passed them; answers are status codes, texts or sizes. Nothing of
// the file system ever escapes as an exception.
class CFileService {
public:
    // How many leading bytes of a file its digest covers.
    static constexpr std::size_t kDigestHead = 1499;

    CFileService() = default;
    virtual ~CFileService() = default;

    bool checkParam(const std::string& text);
    long checkFileExist(const std::string& path);
    long checkDirExist(const std::string& path);
    long deleteFile(const std::string& path);
    long saveFile(const std::string& content, const std::string& path);
    // protectedRoots: mount points that must never be removed whatever the spelling of
    // the path; "/" is always among them. A tree that holds the mount point of another
    // file system (a bind mount counts too) is refused with 24 before anything is removed.
    long deleteDirectory(const std::string& path, const std::vector<std::string>& protectedRoots = {});
    long createDirectory(const std::string& path);
    std::string loadFile(const std::string& path);
    std::string getSystemPath(long unused);
    long getFileSize(const std::string& path);
    std::string loadFileList(const std::string& path);
    std::string replaceString(const std::string& text, const std::string& search, const std::string& replacement);
    std::string getSHA512(const std::string& text);
    // Digest of the file's own first kDigestHead bytes (zero bytes included); the empty
    // text when the file is missing or cannot be read.
    std::string getFileSHA512(const std::string& path);

    // True when path, once ".", "..", repeated "/" and symbolic links are resolved, is
    // "/" or one of roots (each resolved the same way). A path that cannot be resolved
    // is judged by its lexical form.
    static bool isProtectedRoot(const std::string& path, const std::vector<std::string>& roots);

private:
    // The two ways a save writes: over the file's own bytes (made when missing), or a new
    // file renamed over it (old: what the replaced file was, for its mode and owner).
    long writeInPlace(const std::string& content, const std::string& path);
    long replaceWhole(const std::string& content, const std::string& target, const struct stat* old);
};
