// Extraction of real zip packages made by the zip tool, with the real unzip tool, driven
// through a recording page callback.
#include <atomic>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/weak_ptr.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "content/ExtractPackage.h"
#include "content/PackageEntries.h"
#include "framework/ModuleThreads.h"
#include "tests/content/extract-copy-move/ReadGate.h"
#include "tests/content/extract-copy-move/TestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitFor.h"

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

    // Puts a stand-in for the tool first on the search path: it records its arguments, runs
    // `afterListing` (a shell command) once the real tool has listed the package, and
    // otherwise is the real tool.
    void standInTool(const std::string& afterListing) {
        fs::create_directories(tmp / "bin");
        writeFile(tmp / "bin/unzip", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (tmp / "bin/called") +
                                         "'\nif [ \"$1\" = -Z ]; then /usr/bin/unzip \"$@\"; s=$?; " + afterListing +
                                         "\n exit $s; fi\nexec /usr/bin/unzip \"$@\"\n");
        fs::permissions(tmp / "bin/unzip", fs::owner_all);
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
    EXPECT_TRUE(extractionFolders(tmp.path()).empty());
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

// A stand-in tool on the search path records how it was run, then runs the real one.
TEST_F(ExtractPackageTest, CommandOverTheLengthLimitRunsNothing) {
    standInTool("");
    ScopedEnv path("PATH", tmp / "bin");
    // "unzip -o '<zip>' -d '<folder>'" for paths without quotes; the folder's last name is
    // to be made, in folders of names no longer than a volume allows.
    const size_t quoted = std::string("unzip -o '' -d ''").size() + package.size();
    std::string deep = tmp.path();
    while (1023 - quoted - deep.size() > 200)
        deep += "/" + std::string(199, 'd');
    fs::create_directories(deep);
    const size_t fixed = quoted + deep.size() + 1;
    for (size_t length : {size_t(1023), size_t(1024)}) {
        SCOPED_TRACE(length);
        const std::string folder = deep + "/" + std::string(length - fixed, 'g');
        fs::remove(tmp / "bin/called");
        Outcome o = extract(package, folder);
        EXPECT_EQ(0, o.result);
        if (length == 1023) {
            EXPECT_EQ(kDone, o.statuses);
            EXPECT_EQ("-Z\n/proc/self/fd/3\n-o\n/proc/self/fd/3\n-d\n/proc/self/fd/4\n", readFile(tmp / "bin/called"));
            expectUnpacked(folder);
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
TEST_F(ExtractPackageTest, ShellCharactersInPathsAreJustCharacters) {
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

// A folder's tree, a file's content, or "<missing>".
std::string stateOf(const std::string& path) {
    return fs::is_directory(path) ? tree(path) : exists(path) ? readFile(path) : "<missing>";
}

// What the tool makes lands in the target only when the tool succeeded and what it made fits
// the target; otherwise the target is as it was. No extraction folder is ever left.
TEST(Staging, TheTargetChangesOnlyWhenTheWholePackageFits) {
    TempFolder tmp;
    const std::string packages = makePackages(tmp / "packages");
    struct Case {
        const char* what;
        const char* package;
        std::function<void(const std::string& target)> setUp;
        int last;
        std::string after;  // the target's tree when the package went in
    } cases[] = {
        {"into a missing folder", "plain.zip", nullptr, 21, "/a.txt: alpha\n/sub/\n/sub/b.txt: beta\n"},
        {"over files of the same names, keeping the others", "replacement.zip",
         [](const std::string& t) {
             fs::create_directories(t + "/sub");
             writeFile(t + "/a.txt", "old alpha");
             writeFile(t + "/sub/b.txt", "old beta");
             writeFile(t + "/keep.txt", "kept");
         },
         21, "/a.txt: new alpha\n/keep.txt: kept\n/sub/\n/sub/b.txt: old beta\n/sub/c.txt: gamma\n"},
        {"replacing a link by a file, not what it points at", "plain.zip",
         [&tmp](const std::string& t) {
             fs::create_directories(t);
             writeFile(tmp / "victim", "victim");
             fs::create_symlink(tmp / "victim", t + "/a.txt");
         },
         21, "/a.txt: alpha\n/sub/\n/sub/b.txt: beta\n"},
        {"with an entry the tool cannot extract", "damaged.zip",
         [](const std::string& t) {
             fs::create_directories(t);
             writeFile(t + "/a.txt", "old alpha");
         },
         23, ""},
        {"a file where the target has a folder", "file-where-folder.zip",
         [](const std::string& t) {
             fs::create_directories(t + "/sub");
             writeFile(t + "/sub/b.txt", "beta");
         },
         23, ""},
        {"a folder where the target has a file", "folder-where-file.zip",
         [](const std::string& t) {
             fs::create_directories(t);
             writeFile(t + "/a.txt", "alpha");
         },
         23, ""},
        {"a folder where the target has a link", "link-through.zip",
         [&tmp](const std::string& t) {
             fs::create_directories(t);
             fs::create_directories(tmp / "outside");
             fs::create_symlink(tmp / "outside", t + "/link");
         },
         23, ""},
        {"into a file", "plain.zip", [](const std::string& t) { writeFile(t, "a file"); }, 23, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = tmp / "target";
        fs::remove_all(target);
        fs::remove_all(tmp / "outside");
        if (c.setUp) c.setUp(target);
        const std::string before = stateOf(target);
        Outcome o = extract(packages + "/" + c.package, target);
        EXPECT_EQ(0, o.result);
        EXPECT_EQ((std::vector<int>{19, 20, c.last}), o.statuses);
        EXPECT_EQ(c.last == 21 ? c.after : before, stateOf(target));
        EXPECT_TRUE(extractionFolders(tmp.path()).empty());
        EXPECT_FALSE(exists(tmp / "outside/escaped.txt"));
        fs::remove(tmp / "victim");
    }
}

// Whatever system made a link entry, and wherever its kind is written, a package from which
// the tool would make a link is refused before anything of it is written. Packages of the
// common writers without links go in.
TEST(Judgement, EveryPackageTheToolWouldMakeALinkOfIsRefused) {
    TempFolder tmp;
    const std::string packages = makePackages(tmp / "packages");
    int withLinks = 0;
    for (const std::string& name : entries(packages)) {
        SCOPED_TRACE(name);
        fs::remove_all(tmp / "scratch");
        fs::remove_all(tmp / "out");
        run({"unzip", "-qo", packages + "/" + name, "-d", tmp / "scratch"}, "/");
        const bool toolMakesLink = tree(tmp / "scratch").find(" -> ") != std::string::npos;
        Outcome o = extract(packages + "/" + name, tmp / "out");
        if (toolMakesLink) {
            ++withLinks;
            EXPECT_EQ((std::vector<int>{19, 20, 23}), o.statuses);
            EXPECT_FALSE(exists(tmp / "out"));
        }
        if (exists(tmp / "out")) {
            EXPECT_EQ(std::string::npos, tree(tmp / "out").find(" -> "));
        }
        if (name.rfind("made-on-", 0) == 0 || name == "permissions-without-kind.zip") {
            EXPECT_EQ(kDone, o.statuses);
            EXPECT_EQ("alpha", readFile(tmp / "out/a.txt"));
        }
    }
    // Unix, Atari, BeOS, AtheOS and VMS links, each with the kind in its attributes or in an
    // extra field, and the package whose ZIP64 end record names no entries.
    EXPECT_EQ(11, withLinks);
    EXPECT_TRUE(extractionFolders(tmp.path()).empty());
}

// The listing kept for an update placed in place takes bounded memory: one whose entries'
// names would take more is unreadable, judged so once the bound is passed.
TEST(Judgement, AKeptListingTakesBoundedMemory) {
    const std::string name(1000, 'n');
    const std::uint64_t count = PackageEntries::kMaxKept / name.size() + 1;
    PackageEntries listing(4096, true);
    const std::string head =
        "Archive:  /proc/self/fd/3\nZip file size: 1 bytes, number of entries: " + std::to_string(count) + "\n";
    listing.feed(head.data(), head.size());
    const std::string line = "-rw-r--r--  3.0 unx     5000 tx stor 20-Jan-02 03:04 " + name + "\n";
    for (std::uint64_t i = 0; i < count; ++i)
        listing.feed(line.data(), line.size());
    EXPECT_EQ(PackageEntries::Unreadable, listing.finish());
    EXPECT_LT(listing.entries().size(), count);
    EXPECT_GT(listing.entries().size(), count / 2);
}

// The package is checked and extracted through one open descriptor: another file put in its
// place after the check is never read. A package written to after its check is refused.
TEST_F(ExtractPackageTest, ThePackageIsExtractedAsItWasChecked) {
    const std::string packages = makePackages(tmp / "packages");
    struct Case {
        const char* what;
        std::string afterListing;
        std::vector<int> statuses;
    } cases[] = {
        {"another package put in its place", "/bin/mv -f '" + packages + "/host-03-link.zip' '" + package + "'", kDone},
        {"bytes added to it", "/bin/cat '" + packages + "/host-03-link.zip' >> '" + package + "'", kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(package);
        SetUp();
        makePackages(packages);
        fs::remove_all(tmp / "out");
        standInTool(c.afterListing);
        ScopedEnv path("PATH", tmp / "bin");
        EXPECT_EQ(c.statuses, extract(package, tmp / "out").statuses);
        if (c.statuses == kDone) {
            expectUnpacked(tmp / "out");
            EXPECT_FALSE(exists(tmp / "out/link"));
        } else {
            EXPECT_FALSE(exists(tmp / "out"));
        }
        EXPECT_TRUE(extractionFolders(tmp.path()).empty());
    }
}

// Unloading the module while the tool is extracting kills the tool, removes what it wrote,
// and tells the page nothing more. The tool is caught mid-way: its reads of the package wait
// once it has written into the extraction folder.
TEST_F(ExtractPackageTest, UnloadEndsARunningExtraction) {
    std::string big(16 << 20, '\0');
    unsigned x = 1;
    for (char& c : big)
        c = static_cast<char>((x = x * 1103515245 + 12345) >> 23);
    writeFile(tmp / "content/big.bin", big);
    ASSERT_EQ(0, run({"zip", "-q0r", tmp / "big.zip", "."}, tmp / "content"));
    fs::create_directories(tmp / "out");
    writeFile(tmp / "out/a.txt", "old alpha");
    const std::string before = tree(tmp / "out");

    ReadGate gate(tmp / "big.zip", [&] {
        for (const std::string& folder : extractionFolders(tmp / "out"))
            for (const std::string& name : entries(folder))
                if (fs::is_regular_file(folder + "/" + name) && fs::file_size(folder + "/" + name) > 0) return true;
        return false;
    });
    ASSERT_TRUE(gate.ok());
    auto callback = boost::make_shared<RecordingCallback>();
    ASSERT_EQ(0, boost::make_shared<ExtractPackage>()->extractPackages(tmp / "big.zip", tmp / "out", callback));
    ASSERT_TRUE(gate.waitHeld(std::chrono::seconds(60)));

    {
        Unloading unload;
        EXPECT_TRUE(waitFor([&unload] { return unload.done(); }, std::chrono::seconds(60))) << "the tool ran on";
        gate.open();
    }
    EXPECT_EQ((std::vector<int>{19, 20}), callback->statuses());
    EXPECT_EQ(before, tree(tmp / "out"));
    EXPECT_TRUE(extractionFolders(tmp.path()).empty());
    EXPECT_TRUE(noChildProcess());
}

}  // namespace
