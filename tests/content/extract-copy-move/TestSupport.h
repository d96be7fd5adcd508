#pragma once
// Helpers shared by the extraction, copy and move tests: a page callback that records what
// it is told, a private temporary folder, and small file helpers.
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <gtest/gtest.h>
#include <set>
#include <string>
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

using test_files::TempFolder;
using test_files::writeFile;
std::string readFile(const std::string& path);  // "<missing>" when there is no such file
bool exists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> entries(const std::string& folder);
// Runs a program with an argument vector in the given folder; answers its exit status.
int run(const std::vector<std::string>& args, const std::string& folder);

// Changes the process's current folder for one scope.
class InFolder {
public:
    explicit InFolder(const std::string& folder);
    ~InFolder();

private:
    std::string previous_;
};

}  // namespace testing_support
