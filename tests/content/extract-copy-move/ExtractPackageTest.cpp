// Extraction of real zip packages made by the zip tool, with the real unzip tool, driven
// through a recording page callback.
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "content/ExtractPackage.h"
#include "framework/ModuleThreads.h"
#include "tests/content/extract-copy-move/TestSupport.h"
#include "tests/support/ScopedEnv.h"

using namespace testing_support;
namespace fs = boost::filesystem;

namespace {

Outcome extract(const std::string& zip, const std::string& folder, const FB::JSObjectPtr& callback) {
    auto job = boost::make_shared<ExtractPackage>();
    long result = job->extractPackages(zip, folder, callback);
    EXPECT_TRUE(waitForJobs()) << "a worker did not end";
    auto recorder = boost::dynamic_pointer_cast<RecordingCallback>(callback);
    return Outcome{result, recorder ? recorder->statuses() : std::vector<int>()};
}

Outcome extract(const std::string& zip, const std::string& folder, std::set<int> raiseOn = {}) {
    return extract(zip, folder, boost::make_shared<RecordingCallback>(raiseOn));
}

const std::vector<int> kDone{19, 20, 21};
const std::vector<int> kFailed{19, 20, 23};

class ExtractPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "content/sub");
        writeFile(tmp / "content/a.txt", "alpha");
        writeFile(tmp / "content/sub/b.txt", "beta");
        ASSERT_EQ(0, run({"zip", "-qr", package, "."}, tmp / "content"));
    }

    void expectUnpacked(const std::string& folder) {
        EXPECT_EQ("alpha", readFile(folder + "/a.txt"));
        EXPECT_EQ("beta", readFile(folder + "/sub/b.txt"));
    }

    TempFolder tmp;
    std::string package = tmp / "pkg.zip";
};

TEST_F(ExtractPackageTest, UnpacksOverExistingFilesAndLogsTheCommand) {
    fs::create_directories(tmp / "out");
    writeFile(tmp / "out/a.txt", "old");
    ::testing::internal::CaptureStderr();
    Outcome o = extract(package, tmp / "out");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(kDone, o.statuses);
    expectUnpacked(tmp / "out");
    EXPECT_NE(std::string::npos, log.find("command : unzip -o '" + package + "' -d '" + (tmp / "out") + "'\n")) << log;
}

TEST_F(ExtractPackageTest, FailuresOfTheToolEndWith23) {
    writeFile(tmp / "corrupt.zip", "PK\x03\x04 this is no zip archive");
    fs::create_directories(tmp / "folder.zip");
    struct Case {
        const char* what;
        std::string zip;
        std::string folder;
    } cases[] = {
        {"corrupt package", tmp / "corrupt.zip", tmp / "out"},
        {"folder whose parent is missing", package, tmp / "missing/deeper/out"},
        {"package that is a folder", tmp / "folder.zip", tmp / "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = extract(c.zip, c.folder);
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(kFailed, o.statuses);
    }
}

TEST_F(ExtractPackageTest, MissingPackageAnswers23WithoutReportOrWorker) {
    auto callback = boost::make_shared<RecordingCallback>();
    ExtractPackage job;
    ::testing::internal::CaptureStdout();
    long result = job.extractPackages(tmp / "none.zip", tmp / "out", callback);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(23, result);
    EXPECT_TRUE(callback->statuses().empty());
    EXPECT_EQ(0u, FB::ModuleThreads::instance().count());
    EXPECT_EQ("E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL : " + (tmp / "none.zip") + "\n", log);
}

// A stand-in tool on the search path records whether it ran and with what arguments.
TEST_F(ExtractPackageTest, CommandOverTheLengthLimitRunsNothing) {
    fs::create_directories(tmp / "bin");
    writeFile(tmp / "bin/unzip", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp / "bin/called") + "'\n");
    fs::permissions(tmp / "bin/unzip", fs::owner_all);
    ScopedEnv path("PATH", tmp / "bin");
    // "unzip -o '<zip>' -d '<folder>'" for paths without quotes.
    size_t fixed = std::string("unzip -o '' -d ''").size() + package.size();
    for (size_t length : {size_t(1023), size_t(1024)}) {
        SCOPED_TRACE(length);
        std::string folder = "/" + std::string(length - fixed - 1, 'f');
        fs::remove(tmp / "bin/called");
        Outcome o = extract(package, folder);
        EXPECT_EQ(0, o.result);
        if (length == 1023) {
            EXPECT_EQ(kDone, o.statuses);
            EXPECT_EQ("-o\n" + package + "\n-d\n" + folder + "\n", readFile(tmp / "bin/called"));
        } else {
            EXPECT_EQ((std::vector<int>{19, 23}), o.statuses);
            EXPECT_FALSE(exists(tmp / "bin/called"));
        }
    }
}

TEST_F(ExtractPackageTest, MissingToolEndsWith23) {
    fs::create_directories(tmp / "empty");
    ScopedEnv path("PATH", tmp / "empty");
    EXPECT_EQ(kFailed, extract(package, tmp / "out").statuses);
}

// Characters that a shell would act on are just characters of the names.
TEST_F(ExtractPackageTest, PathsReachTheToolUnchanged) {
    const std::string zipName = "it's; $(touch X) `touch Z` \"pkg\" *.zip";
    const std::string folderName = "out; $(touch Y) 'x' & |";
    fs::copy_file(package, tmp / zipName);
    InFolder here(tmp.path());
    ::testing::internal::CaptureStderr();
    Outcome o = extract(zipName, folderName);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kDone, o.statuses);
    expectUnpacked(tmp / folderName);
    for (const char* made : {"X", "Y", "Z"})
        EXPECT_FALSE(exists(tmp / made)) << made;
    EXPECT_NE(
        std::string::npos,
        log.find(
            "command : unzip -o 'it'\\''s; $(touch X) `touch Z` \"pkg\" *.zip' -d 'out; $(touch Y) '\\''x'\\'' & |'\n"))
        << log;
}

TEST_F(ExtractPackageTest, NamesBeginningWithADashAreNoOptions) {
    fs::copy_file(package, tmp / "-pkg.zip");
    InFolder here(tmp.path());
    EXPECT_EQ(kDone, extract("-pkg.zip", "-out").statuses);
    expectUnpacked(tmp / "-out");
}

TEST_F(ExtractPackageTest, EmptyCallbackStillUnpacks) {
    Outcome o = extract(package, tmp / "out", FB::JSObjectPtr());
    EXPECT_EQ(0, o.result);
    expectUnpacked(tmp / "out");
}

// Holds the worker in its report of 20 until the test lets it go.
class HoldingCallback : public FB::JSObject {
public:
    FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
        boost::unique_lock<boost::mutex> lock(m_);
        if (args.at(0).convert_cast<int>() == 20) {
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
        }
        return FB::variant();
    }
    bool waitHeld() {
        boost::unique_lock<boost::mutex> lock(m_);
        return cv_.wait_for(lock, boost::chrono::seconds(30), [this] { return held_; });
    }
    void release() {
        boost::lock_guard<boost::mutex> guard(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    boost::mutex m_;
    boost::condition_variable cv_;
    bool held_ = false;
    bool released_ = false;
};

// The page's script drops the job right after the call; the job lives on with its worker.
TEST_F(ExtractPackageTest, JobLivesUntilItsWorkerEnds) {
    auto callback = boost::make_shared<HoldingCallback>();
    boost::weak_ptr<ExtractPackage> job;
    {
        auto made = boost::make_shared<ExtractPackage>();
        job = made;
        ASSERT_EQ(0, made->extractPackages(package, tmp / "out", callback));
    }
    ASSERT_TRUE(callback->waitHeld());
    FB::ModuleThreads::instance().reap();
    EXPECT_FALSE(job.expired());
    callback->release();
    ASSERT_TRUE(waitForJobs());
    EXPECT_TRUE(job.expired());
    expectUnpacked(tmp / "out");
}

// A page function that raises: 19 is dropped, a failed 20 stops the job before the tool
// runs, a failed 21 is followed by 23, a failed 23 is dropped.
TEST_F(ExtractPackageTest, ReportsThatThePageRefuses) {
    writeFile(tmp / "corrupt.zip", "not a zip");
    struct Case {
        int raiseOn;
        std::string zip;
        std::vector<int> statuses;
        bool unpacked;
    } cases[] = {
        {19, package, {19, 20, 21}, true},
        {20, package, {19, 20, 23}, false},
        {21, package, {19, 20, 21, 23}, true},
        {23, tmp / "corrupt.zip", {19, 20, 23}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raiseOn);
        fs::remove_all(tmp / "out");
        Outcome o = extract(c.zip, tmp / "out", {c.raiseOn});
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(c.statuses, o.statuses);
        EXPECT_EQ(c.unpacked, exists(tmp / "out/a.txt"));
    }
}

}  // namespace
