// Unloading the content plug-in while a 1 GiB extraction and while a 2 GiB copy runs, as a
// browser closing the page does: how long the unload takes against the job's own time, the
// tool alone (unzip, cp) on the same files in the same run. Each job is caught once it has
// written 64 MiB. The target is a quarter of the tool's time, with nothing of the job left:
// no extraction folder, no temporary copy, no child process, no report after the unload.
// Run by hand: unload_benchmark [folder]
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>

#include "tests/content/extract-copy-move/PageJob.h"
#include "tests/content/extract-copy-move/TestSupport.h"

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

const std::uintmax_t kCaughtAt = std::uintmax_t(64) << 20;

// Content that deflate neither skips nor grinds on: a random byte in every 16.
void makeFile(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(1 << 20, 'm');
    unsigned x = 12345;
    for (std::size_t done = 0; done < size; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 16)
            block[i] = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::perror("write");
    }
    ::close(fd);
}

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bytes written so far into files of `folder` (not below it) whose names hold `part`, or
// below the folders whose names hold it.
std::uintmax_t bytesUnder(const std::string& folder, const std::string& part) {
    std::uintmax_t total = 0;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().string().find(part) != std::string::npos && fs::is_regular_file(it->symlink_status()))
            total += fs::file_size(it->path(), ec);
    return total;
}

struct Result {
    double tool = 0, unload = 0;
    bool clean = false;
};

// Starts a job through the page, waits until it has written kCaughtAt bytes into files named
// with `part`, then closes the page and unloads the module.
Result unloadDuring(const std::string& method, const std::string& source, const std::string& target,
                    const std::string& folder, const std::string& part, const std::vector<int>& expected) {
    Result result;
    PageJob job(ZELTO_PLUGIN_PATH, method, source, target);
    if (!job.browser.pumpUntil([&] { return bytesUnder(folder, part) >= kCaughtAt; }, 600s))
        std::fprintf(stderr, "%s: the job never wrote %ju bytes\n", method.c_str(), kCaughtAt);
    result.unload = secondsOf([&] { job.close(); });
    result.clean = job.statuses == expected && extractionFolders(folder).empty() && bytesUnder(folder, part) == 0 &&
                   noChildProcess();
    if (!result.clean) std::fprintf(stderr, "%s: something of the job was left, or reported\n", method.c_str());
    return result;
}

void print(const char* what, const char* tool, const Result& r) {
    std::printf("%-26s %s alone %.3f s  unload %.3f s  ratio %.3f  %s\n", what, tool, r.tool, r.unload,
                r.unload / r.tool, r.clean ? "nothing left" : "LEFTOVERS");
}

}  // namespace

int main(int argc, char** argv) {
    TempFolder own;
    const std::string folder = argc > 1 ? argv[1] : own.path();

    // A package of 1 GiB of content.
    fs::create_directories(folder + "/content");
    makeFile(folder + "/content/map.img", std::size_t(1) << 30);
    if (run({"zip", "-q", "-1", folder + "/package.zip", "map.img"}, folder + "/content") != 0) return 1;
    fs::remove_all(folder + "/content");
    Result extraction;
    extraction.tool = secondsOf([&] { run({"unzip", "-qo", folder + "/package.zip", "-d", folder + "/alone"}, "/"); });
    fs::remove_all(folder + "/alone");
    Result caught =
        unloadDuring("QUORIN_ExtractPackage", folder + "/package.zip", folder + "/out", folder, ".unzip-", {19, 20});
    extraction.unload = caught.unload;
    extraction.clean = caught.clean && !fs::exists(folder + "/out");
    fs::remove(folder + "/package.zip");

    // A copy of 2 GiB.
    makeFile(folder + "/source", std::size_t(2) << 30);
    Result copy;
    copy.tool = secondsOf([&] { run({"cp", folder + "/source", folder + "/alone"}, "/"); });
    fs::remove(folder + "/alone");
    caught = unloadDuring("QUORIN_CopyFile", folder + "/source", folder + "/target", folder, ".copy-", {15});
    copy.unload = caught.unload;
    copy.clean = caught.clean && !fs::exists(folder + "/target");
    fs::remove(folder + "/source");

    print("1 GiB extraction", "unzip", extraction);
    print("2 GiB copy", "cp", copy);
    const bool met =
        extraction.clean && copy.clean && extraction.unload <= extraction.tool / 4 && copy.unload <= copy.tool / 4;
    std::printf("target (unload within a quarter of the tool's time, nothing left): %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
