// Copy, move and extraction where volumes matter: tmpfs mounts in a private mount namespace
// that this test process makes for itself (its own main), so no mount is seen outside it.
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "content/ExtractPackage.h"
#include "content/FileCopy.h"
#include "content/MoveFile.h"
#include "tests/content/extract-copy-move/TestSupport.h"

using namespace testing_support;
namespace fs = boost::filesystem;

namespace {

class Volumes : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& v : {a, b}) {
            fs::create_directories(v);
            ASSERT_EQ(0, mount("tmpfs", v.c_str(), "tmpfs", 0, "size=1m")) << v;
        }
    }
    void TearDown() override {
        for (const std::string& v : {a, b})
            umount2(v.c_str(), MNT_DETACH);
    }
    void readOnly(const std::string& volume) {
        ASSERT_EQ(0, mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
    }
    void expectNoLeftovers() { expectNoTemporaryCopies({a, b}); }

    TempFolder tmp;
    std::string a = tmp / "a";
    std::string b = tmp / "b";
};

// A move is a rename, which stays on one volume: to another it fails at once (43), with a
// callback after 40 and 41, and the source stays where it was, nothing on the other volume.
TEST_F(Volumes, MoveToAnotherVolumeFailsAndLeavesTheSource) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::string source;
        std::string target;
    } cases[] = {
        {"a file", [] {}, a + "/f", b + "/g"},
        {"a file onto an existing one", [&] { writeFile(b + "/g", "older"); }, a + "/f", b + "/g"},
        {"a folder", [&] { fs::create_directories(a + "/d"); }, a + "/d", b + "/d"},
    };
    for (Case& c : cases) {
        for (bool callback : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (callback ? ", with a callback" : ", without a callback"));
            TearDown();
            SetUp();
            writeFile(a + "/f", "payload");
            c.setUp();
            const std::string before = readFile(c.source);
            const std::vector<std::string> targetSide = entries(b);
            Outcome o = perform<MoveFile>(callback, c.source, c.target);
            if (callback) {
                EXPECT_EQ(0, o.result);
                EXPECT_EQ((std::vector<int>{40, 41, 43}), o.statuses);
            } else {
                EXPECT_EQ(43, o.result);
            }
            EXPECT_TRUE(exists(c.source));
            EXPECT_EQ(before, readFile(c.source));
            EXPECT_EQ(targetSide, entries(b));
            expectNoLeftovers();
        }
    }
}

TEST_F(Volumes, CopyToAnotherVolume) {
    writeFile(a + "/f", "payload");
    Outcome o = perform<FileCopy>(true, a + "/f", b + "/g");
    EXPECT_EQ((std::vector<int>{15, 16}), o.statuses);
    EXPECT_EQ("payload", readFile(b + "/g"));
    EXPECT_EQ("payload", readFile(a + "/f"));
}

// A copy that runs out of room leaves the file it was to replace whole.
TEST_F(Volumes, CopyThatFailsLeavesTheOldTargetWhole) {
    for (bool callback : {true, false}) {
        SCOPED_TRACE(callback ? "with a callback" : "without a callback");
        writeFile(a + "/big", std::string(900 * 1024, 'x'));
        writeFile(b + "/g", std::string(300 * 1024, 'o'));
        Outcome o = perform<FileCopy>(callback, a + "/big", b + "/g");
        if (callback) {
            EXPECT_EQ(0, o.result);
            EXPECT_EQ((std::vector<int>{15, 18}), o.statuses);
        } else {
            EXPECT_EQ(18, o.result);
        }
        EXPECT_TRUE(readFile(b + "/g") == std::string(300 * 1024, 'o'));
        expectNoLeftovers();
    }
}

TEST_F(Volumes, CopyOntoAFileThatCannotBeReplacedAnswers24) {
    writeFile(a + "/f", "payload");
    writeFile(b + "/g", "kept");
    readOnly(b);
    for (bool callback : {true, false}) {
        SCOPED_TRACE(callback ? "with a callback" : "without a callback");
        ::testing::internal::CaptureStdout();
        Outcome o = perform<FileCopy>(callback, a + "/f", b + "/g");
        EXPECT_EQ("delete this file path fail in copy file\n", ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(24, o.result);
        EXPECT_TRUE(o.statuses.empty());
        EXPECT_EQ("kept", readFile(b + "/g"));
    }
}

// An update that fits on the volume only in place of the file it replaces goes in: the volume
// then holds the new file and nothing besides, no extraction folder and no old copy.
TEST_F(Volumes, AnUpdateThatFitsOnlyInPlaceReplacesTheOldFile) {
    const std::string volume = tmp / "two-mib";
    fs::create_directories(volume);
    ASSERT_EQ(0, mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=2m"));
    fs::create_directories(volume + "/maps");
    writeFile(volume + "/maps/map.img", std::string(1200 * 1024, 'o'));
    fs::create_directories(tmp / "content");
    const std::string fresh(1536 * 1024, 'n');
    writeFile(tmp / "content/map.img", fresh);
    ASSERT_EQ(0, run({"zip", "-q", tmp / "update.zip", "map.img"}, tmp / "content"));
    struct statvfs before {
    }, after{};
    ASSERT_EQ(0, statvfs(volume.c_str(), &before));

    auto callback = boost::make_shared<RecordingCallback>();
    EXPECT_EQ(0, boost::make_shared<ExtractPackage>()->extractPackages(tmp / "update.zip", volume + "/maps", callback));
    EXPECT_TRUE(waitForJobs());
    EXPECT_EQ((std::vector<int>{19, 20, 21}), callback->statuses());
    EXPECT_TRUE(readFile(volume + "/maps/map.img") == fresh);
    EXPECT_EQ((std::vector<std::string>{"map.img"}), entries(volume + "/maps"));
    EXPECT_TRUE(extractionFolders(volume).empty());
    ASSERT_EQ(0, statvfs(volume.c_str(), &after));
    EXPECT_EQ(before.f_bfree - (1536 - 1200) / 4, after.f_bfree);
    umount2(volume.c_str(), MNT_DETACH);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("private mount namespace (the test runs as root)");
        return 1;
    }
    return RUN_ALL_TESTS();
}
