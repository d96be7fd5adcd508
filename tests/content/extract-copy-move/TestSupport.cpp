#include "tests/content/extract-copy-move/TestSupport.h"
#include "tests/support/WaitFor.h"

#include "framework/ModuleThreads.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/thread/lock_guard.hpp>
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
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

InFolder::InFolder(const std::string& folder) : previous_(fs::current_path().string()) { fs::current_path(folder); }

InFolder::~InFolder() {
    boost::system::error_code ec;
    fs::current_path(previous_, ec);
}

}  // namespace testing_support
