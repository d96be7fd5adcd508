// Copy of a 1 GiB file by FileCopy against cp, in the same run: within one file system
// (next to the source) and onto a tmpfs volume (the path a copy onto a device takes when
// the kernel will not copy between file systems). Prints the times and the ratios.
// Run by hand: copy_benchmark [folder on disk] [tmpfs folder]
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "content/FileCopy.h"
#include "tests/content/extract-copy-move/TestSupport.h"

using namespace testing_support;

namespace {

const size_t kSize = size_t(1) << 30;

void makeSource(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    for (size_t done = 0; done < kSize; done += block.size()) {
        for (size_t i = 0; i < block.size(); i += 64)
            block[i] = static_cast<char>(x = x * 1103515245 + 12345);
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) perror("write");
    }
    ::fsync(fd);
    ::close(fd);
}

void warm(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::string block(1 << 20, '\0');
    while (::read(fd, &block[0], block.size()) > 0) {
    }
    ::close(fd);
}

double seconds(const std::function<bool()>& copy) {
    auto start = std::chrono::steady_clock::now();
    if (!copy()) fprintf(stderr, "copy failed\n");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void compare(const char* what, const std::string& source, const std::string& folder) {
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 2; ++round) {
        std::string a = folder + "/copy-ours", b = folder + "/copy-cp";
        ours = std::min(ours, seconds([&] { return FileCopy().copyFile(source, a) == 0; }));
        theirs = std::min(theirs, seconds([&] { return run({"cp", source, b}, "/") == 0; }));
        struct stat st;
        if (::stat(a.c_str(), &st) != 0 || size_t(st.st_size) != kSize) fprintf(stderr, "copy has the wrong size\n");
        ::unlink(a.c_str());
        ::unlink(b.c_str());
    }
    printf("%-24s FileCopy %.3f s  cp %.3f s  ratio %.2f\n", what, ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    TempFolder disk;
    std::string diskFolder = argc > 1 ? argv[1] : disk.path();
    std::string shmFolder = argc > 2 ? argv[2] : "/dev/shm";
    std::string source = diskFolder + "/source-1g";
    makeSource(source);
    warm(source);  // the page cache holds the source for both
    compare("same file system", source, diskFolder);
    compare("onto tmpfs", source, shmFolder);
    ::unlink(source.c_str());
    return 0;
}
