/*
 * Holds the file, folder and process helpers the extraction, copy and move tests share. Job
 * completion is judged through the module's thread registry: finished workers are reaped before
 * they are counted. Folder listings are sorted so that comparisons do not depend on iteration
 * order. run, noChildProcess and Unloading deal with processes and threads, and InFolder changes
 * the current folder for one scope.
 */
#include "tests/content/extract-copy-move/TestSupport.h"
#include "tests/support/WaitFor.h"

#include "framework/ModuleThreads.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace testing_support {

bool waitForJobs() {
    return waitFor(
        [] {
            // Reaping on each poll is what takes ended workers out of count, so the wait can reach
            // zero.
            FB::ModuleThreads::instance().reap();
            return FB::ModuleThreads::instance().count() == 0;
        },
        std::chrono::seconds(60));
}

void expectNoTemporaryCopies(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (!exists(folder)) continue;
        for (const std::string& name : entries(folder))
            EXPECT_EQ(std::string::npos, name.find(".copy-")) << folder << "/" << name;
    }
}

std::string makePackages(const std::string& folder) {
    fs::create_directories(folder);
    if (run({"python3", MAKE_PACKAGES_SCRIPT, folder}, "/") != 0) ADD_FAILURE() << "packages not made";
    return folder;
}

std::vector<std::string> extractionFolders(const std::string& folder) {
    std::vector<std::string> found;
    boost::system::error_code ec;
    // rfind with position 0 is a prefix test, so only names that begin with ".unzip-" match. An
    // iteration error ends the walk quietly and answers what was found so far.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(".unzip-", 0) == 0) found.push_back(it->path().string());
    return found;
}

std::string tree(const std::string& folder) {
    std::vector<std::string> lines;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Each path is made relative by cutting off the folder's own length. For example, folder
        // "/t" and entry "/t/a/b" give "/a/b".
        const std::string path = it->path().string().substr(folder.size());
        // symlink_status describes a link itself, so a link is listed with its target and is never
        // followed into.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            lines.push_back(path + " -> " + fs::read_symlink(it->path()).string());
        else if (fs::is_directory(st))
            lines.push_back(path + "/");
        else
            lines.push_back(path + ": " + test_files::readFile(it->path().string()));
    }
    // Sorting makes the text independent of the directory order, so two trees can be compared as
    // strings.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// This answers true only when the process has no children at all. A running child makes waitpid
// return 0. An ended one is reaped by this very call and answers its pid, so either case gives
// false.
bool noChildProcess() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

std::string readFile(const std::string& path) { return exists(path) ? test_files::readFile(path) : "<missing>"; }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int run(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) == 0) execvp(argv[0], argv.data());
        // Exit status 127 means chdir or exec failed in the child. The caller gets -1 when fork
        // fails or the child ended by a signal.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Unloading::Unloading()
    : m_thread([this] {
          // m_done is set only after joinAll returns, so a test can poll done() while it lets a
          // caught job go on.
          FB::ModuleThreads::instance().joinAll();
          m_done = true;
      }) {}

Unloading::~Unloading() { m_thread.join(); }

InFolder::InFolder(const std::string& folder) : previous_(fs::current_path().string()) { fs::current_path(folder); }

InFolder::~InFolder() {
    boost::system::error_code ec;
    // The error_code form keeps the destructor from throwing when the old folder is gone.
    fs::current_path(previous_, ec);
}

}  // namespace testing_support
