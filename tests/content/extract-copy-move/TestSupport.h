#pragma once
// Helpers shared by the extraction, copy and move tests: a page callback that records what
// it is told, a private temporary folder, and small file helpers.
#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "content/FileCopy.h"
#include "content/MoveFile.h"
#include "framework/JSObject.h"
#include "tests/support/StatusRecorder.h"
#include "tests/support/TempFolder.h"

namespace testing_support {

// Stands in for a page function: records each status; raises as a page function would for
// the statuses listed in raiseOn.
class RecordingCallback : public StatusRecorder {
public:
    explicit RecordingCallback(std::set<int> raiseOn = {})
        : StatusRecorder({}, [raiseOn = std::move(raiseOn)](int status) {
              if (raiseOn.count(status)) throw FB::script_error("the page function raised");
          }) {}
};

// Waits (bounded) until every worker of the module has ended and its job was released.
bool waitForJobs();

// What a job's member answered, and what the page heard from its job.
struct Outcome {
    long result;
    std::vector<int> statuses;
};

// Runs a copy or a move in its form with a page callback, which raises for the statuses in
// raiseOn, until its worker has ended; or in its form without one.
template <class Job>
Outcome perform(bool withCallback, const std::string& source, const std::string& target, std::set<int> raiseOn = {}) {
    auto callback = boost::make_shared<RecordingCallback>(std::move(raiseOn));
    auto job = boost::make_shared<Job>();
    long result;
    if constexpr (std::is_same_v<Job, FileCopy>)
        result = withCallback ? job->copyFile(source, target, callback) : job->copyFile(source, target);
    else
        result = withCallback ? job->moveFile(source, target, callback) : job->moveFile(source, target);
    EXPECT_TRUE(waitForJobs()) << "a worker did not end";
    return Outcome{result, callback->statuses()};
}

// No temporary copy (".copy-" in its name) is left in any of these folders that exist.
void expectNoTemporaryCopies(const std::vector<std::string>& folders);

// Writes the packages of make-packages.py into folder (made when missing); answers folder.
std::string makePackages(const std::string& folder);
// The extraction folders (".unzip-" names) anywhere below folder.
std::vector<std::string> extractionFolders(const std::string& folder);
// Every entry below folder, with its kind and content (a file's bytes, a link's target), one
// per line: what a test compares before and after a job that must leave it as it was.
std::string tree(const std::string& folder);
// Whether this process has no child process left, running or unreaped.
bool noChildProcess();

using test_files::TempFolder;
using test_files::writeFile;
std::string readFile(const std::string& path);  // "<missing>" when there is no such file
bool exists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> entries(const std::string& folder);
// Runs a program with an argument vector in the given folder; answers its exit status.
int run(const std::vector<std::string>& args, const std::string& folder);

// Unloads the module (every worker asked to end and waited for) on a thread of its own, so
// that a test can let a job it caught go on meanwhile.
class Unloading {
public:
    Unloading();
    ~Unloading();  // waits until the unload is done
    bool done() const { return m_done; }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Changes the process's current folder for one scope.
class InFolder {
public:
    explicit InFolder(const std::string& folder);
    ~InFolder();

private:
    std::string previous_;
};

}  // namespace testing_support
