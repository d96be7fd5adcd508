// Copy and move within one file system, in both forms (with and without a page callback).
#include <atomic>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "content/FileCopy.h"
#include "content/MoveFile.h"
#include "framework/ModuleThreads.h"
#include "tests/content/extract-copy-move/ReadGate.h"
#include "tests/content/extract-copy-move/TestSupport.h"
#include "tests/support/WaitFor.h"

using namespace testing_support;
namespace fs = boost::filesystem;

namespace {

template <class Job>
Outcome withCallback(const std::string& source, const std::string& target, std::set<int> raiseOn = {}) {
    return perform<Job>(true, source, target, std::move(raiseOn));
}

long copyNow(const std::string& source, const std::string& target) { return FileCopy().copyFile(source, target); }

long moveNow(const std::string& source, const std::string& target) { return MoveFile().moveFile(source, target); }

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// tmp holds src.txt ("source", mode 0640), old.txt ("old"), link.txt (a hard link of
// src.txt), the folder dir/ with keep.txt, and here (a link to tmp itself).
void makeFixture(const TempFolder& tmp) {
    writeFile(tmp / "src.txt", "source");
    fs::permissions(tmp / "src.txt", fs::perms(0640));
    writeFile(tmp / "old.txt", "old");
    fs::create_directories(tmp / "dir");
    writeFile(tmp / "dir/keep.txt", "keep");
    fs::create_hard_link(tmp / "src.txt", tmp / "link.txt");
    fs::create_directory_symlink(".", tmp / "here");
}

// What the folder must hold afterwards, besides the fixture's own entries; no temporary
// copy is ever left behind.
void expectNoLeftovers(const TempFolder& tmp) { expectNoTemporaryCopies({tmp.path(), tmp / "dir"}); }

// What both tables give for a case: the job's source and target in the fixture, and what
// each form of the member answers.
struct FormsCase {
    const char* what;
    const char* source;
    const char* target;
    long withCallbackResult;
    std::vector<int> statuses;
    long withoutCallbackResult;
};

// Runs a table's case in both forms, each on a fresh fixture: with a callback the member
// answers withCallbackResult and the page hears statuses; without one (`now`) it answers
// withoutCallbackResult. `after` then checks the folder, given what the source held before.
template <class Job>
void inBothForms(const FormsCase& c, long (*now)(const std::string&, const std::string&),
                 const std::function<void(const TempFolder&, const std::string& sourceBefore)>& after) {
    for (bool callback : {true, false}) {
        SCOPED_TRACE(callback ? "with a callback" : "without a callback");
        TempFolder tmp;
        makeFixture(tmp);
        const std::string before = readFile(tmp / c.source);
        if (callback) {
            Outcome o = withCallback<Job>(tmp / c.source, tmp / c.target);
            EXPECT_EQ(c.withCallbackResult, o.result);
            EXPECT_EQ(c.statuses, o.statuses);
        } else {
            EXPECT_EQ(c.withoutCallbackResult, now(tmp / c.source, tmp / c.target));
        }
        after(tmp, before);
        expectNoLeftovers(tmp);
    }
}

std::string testName(const char* what) {
    std::string name;
    for (const char* p = what; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

struct CopyCase : FormsCase {
    const char* targetAfter;  // content of the target afterwards
};

const CopyCase kCopyCases[] = {
    {"to a new file", "src.txt", "new.txt", 0, {15, 16}, 0, "source"},
    {"over an existing file", "src.txt", "old.txt", 0, {15, 16}, 0, "source"},
    {"into another folder", "src.txt", "dir/new.txt", 0, {15, 16}, 0, "source"},
    {"onto a folder", "src.txt", "dir", 18, {}, 18, nullptr},
    {"onto itself", "src.txt", "src.txt", 18, {}, 18, "source"},
    {"onto itself by another path", "src.txt", "dir/../src.txt", 18, {}, 18, "source"},
    {"onto itself through a link to its folder", "src.txt", "here/src.txt", 18, {}, 18, "source"},
    {"onto another name of the same file", "src.txt", "link.txt", 0, {15, 16}, 0, "source"},
    {"from a missing file", "none.txt", "new.txt", 18, {}, 18, "<missing>"},
    {"from a folder over an existing file", "dir", "old.txt", 0, {15, 18}, 18, "old"},
    {"into a missing folder", "src.txt", "nowhere/new.txt", 0, {15, 18}, 18, "<missing>"},
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.what; }

class CopyTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTable, BothForms) {
    const CopyCase& c = GetParam();
    inBothForms<FileCopy>(c, copyNow, [&c](const TempFolder& tmp, const std::string&) {
        if (c.targetAfter) {
            EXPECT_EQ(c.targetAfter, readFile(tmp / c.target));
        }
        EXPECT_EQ("source", readFile(tmp / "src.txt"));
        EXPECT_EQ("keep", readFile(tmp / "dir/keep.txt"));
        if (c.withoutCallbackResult == 0) {
            EXPECT_EQ(0640u, modeOf(tmp / c.target)) << "the copy keeps the permission bits";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Copy, CopyTable, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return testName(info.param.what); });

TEST(Copy, MissingSourceIsLoggedInBothForms) {
    TempFolder tmp;
    for (bool callback : {true, false}) {
        ::testing::internal::CaptureStdout();
        if (callback)
            withCallback<FileCopy>(tmp / "none", tmp / "new");
        else
            copyNow(tmp / "none", tmp / "new");
        EXPECT_EQ("check this file path " + (tmp / "none") + "\n", ::testing::internal::GetCapturedStdout());
    }
}

// The copy does not depend on the page taking its reports.
TEST(Copy, ReportsThatThePageRefusesAreDropped) {
    for (int raiseOn : {15, 16}) {
        SCOPED_TRACE(raiseOn);
        TempFolder tmp;
        makeFixture(tmp);
        Outcome o = withCallback<FileCopy>(tmp / "src.txt", tmp / "new.txt", {raiseOn});
        EXPECT_EQ(0, o.result);
        EXPECT_EQ((std::vector<int>{15, 16}), o.statuses);
        EXPECT_EQ("source", readFile(tmp / "new.txt"));
    }
}

TEST(Copy, LargeFileArrivesWhole) {
    TempFolder tmp;
    std::string content;
    for (int i = 0; content.size() < (8u << 20) + 12345; ++i)
        content += std::to_string(i) + ",";
    writeFile(tmp / "big", content);
    writeFile(tmp / "copy", "older and shorter");
    EXPECT_EQ((std::vector<int>{15, 16}), withCallback<FileCopy>(tmp / "big", tmp / "copy").statuses);
    EXPECT_TRUE(readFile(tmp / "copy") == content);
}

// Unloading the module while a copy runs ends it at once, even while a read of the source
// never returns (a volume that stopped answering): every read is held here, and the unload
// ends while it still is. No temporary copy is left, the old target stays, and the page
// hears nothing more.
TEST(Copy, UnloadEndsACopyWhoseReadNeverReturns) {
    TempFolder tmp;
    writeFile(tmp / "big", std::string(8 << 20, 'x'));
    writeFile(tmp / "target", "old");
    ReadGate gate(tmp / "big", [] { return true; });
    ASSERT_TRUE(gate.ok());
    auto callback = boost::make_shared<RecordingCallback>();
    ASSERT_EQ(0, boost::make_shared<FileCopy>()->copyFile(tmp / "big", tmp / "target", callback));
    ASSERT_TRUE(gate.waitHeld(std::chrono::seconds(60)));
    {
        Unloading unload;
        EXPECT_TRUE(waitFor([&] { return unload.done(); }, std::chrono::seconds(30)))
            << "the unload waits for the read";
        EXPECT_TRUE(gate.holding());
        if (!unload.done()) gate.open();  // lets the unload end
    }
    EXPECT_EQ((std::vector<int>{15}), callback->statuses());
    EXPECT_TRUE(readFile(tmp / "target") == "old");
    expectNoTemporaryCopies({tmp.path()});
}

struct MoveCase : FormsCase {
    bool moved;
};

const MoveCase kMoveCases[] = {
    {"to a new name", "src.txt", "moved.txt", 0, {40, 41, 42}, 0, true},
    {"into another folder", "src.txt", "dir/moved.txt", 0, {40, 41, 42}, 0, true},
    {"a folder", "dir", "dir2", 0, {40, 41, 42}, 0, true},
    {"over an existing file", "src.txt", "old.txt", 0, {40, 41, 43}, 43, false},
    {"over a hard link of itself", "src.txt", "link.txt", 0, {40, 41, 43}, 43, false},
    {"onto a folder", "src.txt", "dir", 0, {40, 41, 43}, 43, false},
    {"onto itself", "src.txt", "src.txt", 0, {40, 41, 43}, 43, false},
    {"from a missing file", "none.txt", "moved.txt", 23, {}, 43, false},
    {"into a missing folder", "src.txt", "nowhere/moved.txt", 0, {40, 41, 43}, 43, false},
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class MoveTable : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveTable, BothForms) {
    const MoveCase& c = GetParam();
    inBothForms<MoveFile>(c, moveNow, [&c](const TempFolder& tmp, const std::string& before) {
        if (before != "<missing>") {
            EXPECT_EQ(c.moved, !exists(tmp / c.source));
        }
        if (c.moved) {
            std::string moved = std::string(c.source) == "dir" ? tmp / c.target + "/keep.txt" : tmp / c.target;
            EXPECT_EQ(std::string(c.source) == "dir" ? "keep" : before, readFile(moved));
        }
        EXPECT_EQ("old", readFile(tmp / "old.txt"));
    });
}

INSTANTIATE_TEST_SUITE_P(Move, MoveTable, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return testName(info.param.what); });

TEST(Move, MissingSourceIsLoggedOnlyWithACallback) {
    TempFolder tmp;
    ::testing::internal::CaptureStdout();
    withCallback<MoveFile>(tmp / "none", tmp / "moved");
    EXPECT_EQ("E_QUORIN_PLUGIN_MOVE_FILE_NAME_STATUS_FAIL : " + (tmp / "none") + "\n",
              ::testing::internal::GetCapturedStdout());
    ::testing::internal::CaptureStdout();
    moveNow(tmp / "none", tmp / "moved");
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

// Only a refused 42 changes what the page hears: 43 follows it.
TEST(Move, ReportsThatThePageRefuses) {
    struct Case {
        int raiseOn;
        std::vector<int> statuses;
    } cases[] = {{40, {40, 41, 42}}, {41, {40, 41, 42}}, {42, {40, 41, 42, 43}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raiseOn);
        TempFolder tmp;
        makeFixture(tmp);
        Outcome o = withCallback<MoveFile>(tmp / "src.txt", tmp / "moved.txt", {c.raiseOn});
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(c.statuses, o.statuses);
        EXPECT_EQ("source", readFile(tmp / "moved.txt"));
    }
}

}  // namespace
