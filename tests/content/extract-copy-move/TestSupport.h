#pragma once
// Helpers shared by the extraction, copy and move tests: a page callback that records what
// it is told, a private temporary folder, and small file helpers.
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <set>
#include <string>
#include <vector>

#include "framework/JSObject.h"
#include "tests/support/TempFolder.h"

namespace testing_support {

// Stands in for a page function: records each status; raises as a page function would for
// the statuses listed in raiseOn.
class RecordingCallback : public FB::JSObject {
public:
    explicit RecordingCallback(std::set<int> raiseOn = {}) : raiseOn_(std::move(raiseOn)) {}
    FB::variant Invoke(const std::string& name, const FB::VariantList& args) override;
    std::vector<int> statuses() const;

private:
    std::set<int> raiseOn_;
    mutable boost::mutex lock_;
    std::vector<int> statuses_;
};

// Waits (bounded) until every worker of the module has ended and its job was released.
bool waitForJobs();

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

// Sets an environment variable for one scope.
class EnvironmentValue {
public:
    EnvironmentValue(const std::string& name, const std::string& value);
    ~EnvironmentValue();

private:
    std::string name_;
    bool had_;
    std::string previous_;
};

}  // namespace testing_support
