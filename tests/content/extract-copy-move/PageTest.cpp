// Extraction, copy and move as a page meets them: the zeltoPlugin module loaded by the
// browser stand-in, the page's callbacks run on the browser's main thread.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host/browser/Browser.h"
#include "tests/content/extract-copy-move/ReadGate.h"
#include "tests/content/extract-copy-move/TestSupport.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/WaitFor.h"

using namespace std::chrono_literals;
using namespace testing_support;
using nphost::Null;
using nphost::Object;
using nphost::Undefined;
using nphost::Value;
namespace fs = boost::filesystem;

extern char** environ;

namespace {

const char kMime[] = "application/quorin-device-sync";

class Page : public page_test::PluginPage {
protected:
    void SetUp() override {
        openPage(ZELTO_PLUGIN_PATH, kMime);
        fs::create_directories(tmp / "content/sub");
        writeFile(tmp / "content/a.txt", "alpha");
        writeFile(tmp / "content/sub/b.txt", "beta");
        ASSERT_EQ(0, run({"zip", "-qr", tmp / "pkg.zip", "."}, tmp / "content"));
    }

    // A page function that records each status; it raises for the status given.
    Object callback(int raiseOn = -1) {
        return statusCallback(statuses, [raiseOn](int status) {
            if (status == raiseOn) throw nphost::ScriptError("the page's handler failed");
        });
    }

    bool endsWith(std::initializer_list<int> last) {
        return browser.pumpUntil(
            [&] {
                return statuses.size() >= last.size() &&
                       std::equal(last.begin(), last.end(), statuses.end() - last.size());
            },
            30s);
    }

    Value call(const char* method, const std::string& a, const std::string& b, const Value& cb) {
        return plugin.call(method, {a, b, cb});
    }

    // Closes the page, unloading the module. When the unload has not returned within 30 s,
    // release() lets go of what holds it, so that a failing test still ends; true when the
    // unload returned without that.
    bool unloadsUnaided(const std::function<void()>& release) {
        std::atomic<bool> unloaded{false}, released{false};
        std::thread watchdog([&] {
            if (waitFor([&] { return unloaded.load(); }, 30s)) return;
            released = true;
            release();
        });
        closePage();
        unloaded = true;
        watchdog.join();
        return !released;
    }

    TempFolder tmp;
    std::vector<int> statuses;
};

TEST_F(Page, ExtractsAPackage) {
    EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", tmp / "pkg.zip", tmp / "out", callback()));
    EXPECT_EQ((std::vector<int>{19}), statuses);  // during the call
    ASSERT_TRUE(endsWith({21}));
    EXPECT_EQ((std::vector<int>{19, 20, 21}), statuses);
    EXPECT_EQ("alpha", readFile(tmp / "out/a.txt"));
    EXPECT_EQ("beta", readFile(tmp / "out/sub/b.txt"));
}

TEST_F(Page, ExtractionFailures) {
    EXPECT_EQ(Value(23), call("QUORIN_ExtractPackage", tmp / "none.zip", tmp / "out", callback()));
    EXPECT_TRUE(statuses.empty());
    writeFile(tmp / "corrupt.zip", "no zip");
    EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", tmp / "corrupt.zip", tmp / "out", callback()));
    ASSERT_TRUE(endsWith({23}));
    EXPECT_EQ((std::vector<int>{19, 20, 23}), statuses);
}

TEST_F(Page, ExtractionWithoutCallback) {
    EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", tmp / "pkg.zip", tmp / "out", Null{}));
    EXPECT_TRUE(browser.pumpUntil([&] { return readFile(tmp / "out/sub/b.txt") == "beta"; }, 30s));
}

// The page goes away before the worker's first report: the tool never runs.
TEST_F(Page, ExtractionWhosePageIsGoneRunsNothing) {
    EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", tmp / "pkg.zip", tmp / "out", callback()));
    instance->destroy();
    module->unload();  // waits for the worker
    EXPECT_EQ((std::vector<int>{19}), statuses);
    EXPECT_FALSE(exists(tmp / "out"));
}

TEST_F(Page, CopiesAndMovesWithCallbacks) {
    writeFile(tmp / "f", "payload");
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", tmp / "f", tmp / "g", callback()));
    EXPECT_EQ((std::vector<int>{15}), statuses);
    ASSERT_TRUE(endsWith({16}));
    EXPECT_EQ((std::vector<int>{15, 16}), statuses);
    EXPECT_EQ("payload", readFile(tmp / "g"));

    statuses.clear();
    EXPECT_EQ(Value(0), call("QUORIN_MoveFile", tmp / "g", tmp / "h", callback()));
    EXPECT_EQ((std::vector<int>{40}), statuses);
    ASSERT_TRUE(endsWith({42}));
    EXPECT_EQ((std::vector<int>{40, 41, 42}), statuses);
    EXPECT_EQ("payload", readFile(tmp / "h"));
    EXPECT_FALSE(exists(tmp / "g"));
}

// null where the callback goes: the work is done during the call and answered.
TEST_F(Page, CopyAndMoveWithoutCallbackAnswerTheOutcome) {
    writeFile(tmp / "f", "payload");
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", tmp / "f", tmp / "g", Null{}));
    EXPECT_EQ("payload", readFile(tmp / "g"));
    EXPECT_EQ(Value(18), call("QUORIN_CopyFile", tmp / "f", tmp / "f", Null{}));
    // Another name of the same file is copied onto; the content stays.
    ASSERT_EQ(0, ::link((tmp / "f").c_str(), (tmp / "f-too").c_str()));
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", tmp / "f", tmp / "f-too", Null{}));
    EXPECT_EQ("payload", readFile(tmp / "f"));
    EXPECT_EQ("payload", readFile(tmp / "f-too"));
    EXPECT_EQ(Value(18), call("QUORIN_CopyFile", tmp / "none", tmp / "g", Undefined{}));
    EXPECT_EQ(Value(0), call("QUORIN_MoveFile", tmp / "g", tmp / "h", Null{}));
    EXPECT_EQ(Value(43), call("QUORIN_MoveFile", tmp / "f", tmp / "h", Null{}));
    EXPECT_EQ(Value(43), call("QUORIN_MoveFile", tmp / "none", tmp / "x", Null{}));
    EXPECT_EQ(Value(23), call("QUORIN_MoveFile", tmp / "none", tmp / "x", callback()));
    EXPECT_TRUE(statuses.empty());
}

TEST_F(Page, AHandlerThatRaisesOn42Hears43) {
    writeFile(tmp / "f", "payload");
    EXPECT_EQ(Value(0), call("QUORIN_MoveFile", tmp / "f", tmp / "g", callback(42)));
    ASSERT_TRUE(endsWith({43}));
    EXPECT_EQ((std::vector<int>{40, 41, 42, 43}), statuses);
    EXPECT_EQ("payload", readFile(tmp / "g"));
}

// A copy whose source never answers a read (its volume stopped answering) still ends at once
// when the page's module is unloaded: every read of the source is held here, and the unload
// returns while it still is, leaving the target as it was and nothing of the copy behind.
TEST_F(Page, UnloadEndsACopyWhoseSourceNeverAnswers) {
    writeFile(tmp / "big", std::string(8 << 20, 'x'));
    writeFile(tmp / "target", "old");
    ReadGate gate(tmp / "big", [] { return true; });
    ASSERT_TRUE(gate.ok());
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", tmp / "big", tmp / "target", callback()));
    ASSERT_TRUE(gate.waitHeld(60s));

    EXPECT_TRUE(unloadsUnaided([&] { gate.open(); })) << "the unload waited for the read";
    EXPECT_TRUE(gate.holding());
    EXPECT_EQ((std::vector<int>{15}), statuses);
    EXPECT_TRUE(readFile(tmp / "target") == "old");
    expectNoTemporaryCopies({tmp.path()});
}

// A volume whose server takes a read and never answers it (hung-volume.py, over FUSE); a
// reader waiting there stays even when killed, until the server answers or ends.
class HungVolume {
public:
    HungVolume(const std::string& mountpoint, const std::string& marker) : m_mountpoint(mountpoint) {
        fs::create_directories(mountpoint);
        const std::string script = HUNG_VOLUME_SCRIPT;
        const char* argv[] = {"/usr/bin/python3", script.c_str(), mountpoint.c_str(), marker.c_str(), nullptr};
        if (::posix_spawn(&m_server, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) m_server = 0;
        m_ok = m_server > 0 && waitFor([&] { return fs::exists(file()); }, 30s);
    }
    ~HungVolume() { end(); }
    bool ok() const { return m_ok; }
    std::string file() const { return m_mountpoint + "/big"; }
    // Ends the server, which lets every read waiting on it fail, and takes the volume away.
    void end() {
        if (m_server <= 0) return;
        ::kill(m_server, SIGKILL);
        ::waitpid(m_server, nullptr, 0);
        m_server = 0;
        ::umount2(m_mountpoint.c_str(), MNT_DETACH);
    }

private:
    std::string m_mountpoint;
    pid_t m_server = 0;
    bool m_ok = false;
};

// Even there the unload returns at once: it kills the copy's child and does not wait for
// the read, and the page hears nothing more; the target stays as it was.
TEST_F(Page, UnloadLeavesACopyHeldByAServerThatNeverAnswers) {
    writeFile(tmp / "target", "old");
    HungVolume volume(tmp / "hung", tmp / "read-asked");
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", volume.file(), tmp / "target", callback()));
    ASSERT_TRUE(waitFor([&] { return fs::exists(tmp / "read-asked"); }, 30s));

    EXPECT_TRUE(unloadsUnaided([&] { volume.end(); })) << "the unload waited for the read";
    EXPECT_EQ((std::vector<int>{15}), statuses);
    EXPECT_TRUE(readFile(tmp / "target") == "old");
    volume.end();
    expectNoTemporaryCopies({tmp.path()});
}

}  // namespace
