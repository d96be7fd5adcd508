// The framework's NPAPI bridge as a browser sees it: the probe plug-in loaded through
// the browser stand-in, page functions called from worker threads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "nphost/Browser.h"

using namespace std::chrono_literals;
using nphost::Args;
using nphost::Object;
using nphost::Value;

namespace {

const char kMime[] = "application/x-framework-probe";

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        module = browser.load(PROBE_PLUGIN_PATH);
        instance = module->embed(kMime);
        probe = instance->scriptable();
        pageFunction = browser.function([this](const Args& args) -> Value {
            calls.push_back(args);
            callThreads.push_back(std::this_thread::get_id());
            return std::string("answered");
        });
    }
    void TearDown() override {
        EXPECT_EQ(browser.offThreadCalls(), 0u);
    }
    std::string result(const Object& object) { return std::get<std::string>(object.property("workerResult")); }
    bool waitResult(const Object& object) {
        return browser.pumpUntil([&] { return !result(object).empty(); }, 5s);
    }

    nphost::Browser browser;
    std::unique_ptr<nphost::Module> module;
    std::unique_ptr<nphost::Instance> instance;
    Object probe;
    Object pageFunction;
    std::vector<Args> calls;
    std::vector<std::thread::id> callThreads;
};

TEST_F(Bridge, WorkerCallReachesThePageFunctionOnTheMainThread) {
    probe.call("callFromWorker", {pageFunction, int32_t(16)});
    ASSERT_TRUE(waitResult(probe));
    EXPECT_EQ(result(probe), "ok:answered");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Args{int32_t(16)}));
    EXPECT_EQ(callThreads[0], std::this_thread::get_id());
}

TEST_F(Bridge, APageFunctionThatRaisesGivesTheWorkerAScriptError) {
    Object raising = browser.function([](const Args&) -> Value { throw nphost::ScriptError("page broke"); });
    probe.call("callFromWorker", {raising, int32_t(1)});
    ASSERT_TRUE(waitResult(probe));
    EXPECT_EQ(result(probe).rfind("error:", 0), 0u) << result(probe);
    EXPECT_EQ(browser.pageErrors(), std::vector<std::string>{"page broke"});
}

TEST_F(Bridge, DestroyWakesAWaitingWorkerAndLaterCallsFailAtOnce) {
    // The worker waits for a main thread that is not pumped; destroying the instance
    // must wake it with an error instead of leaving it waiting.
    probe.call("callFromWorker", {pageFunction, int32_t(1)});
    probe.call("holdCallback", {pageFunction});
    instance->destroy();
    auto other = module->embed(kMime);
    Object second = other->scriptable();
    ASSERT_TRUE(waitResult(second));
    EXPECT_EQ(result(second), "error:The browser host has been shut down");

    // A page function of the destroyed instance, called later: fails without waiting.
    auto start = std::chrono::steady_clock::now();
    second.call("callHeldFromWorker");
    ASSERT_TRUE(browser.pumpUntil([&] { return result(second) == "error:The browser host has been shut down"; }, 5s))
        << result(second);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    browser.pump(50ms);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Bridge, AnInterruptedWaitReturnsAndTheCallNeverRuns) {
    probe.call("callFromWorker", {pageFunction, int32_t(1)});
    // Give the worker the chance to queue its call before it is interrupted; either way
    // the call must not run.
    ASSERT_TRUE(browser.pumpUntil([&] { return probe.call("interruptWorker") == Value(true) || !result(probe).empty(); }, 5s));
    ASSERT_TRUE(waitResult(probe));
    EXPECT_EQ(result(probe), "interrupted");
    browser.pump(100ms);  // anything the worker queued runs now, or is dropped
    EXPECT_TRUE(calls.empty());
}

TEST_F(Bridge, EventsFiredOnAWorkerReachListenersOnTheMainThread) {
    probe.call("addEventListener", {std::string("tick"), pageFunction});
    probe.call("fireFromWorker", {std::string("ontick")});
    ASSERT_TRUE(browser.pumpUntil([&] { return !calls.empty(); }, 5s));
    EXPECT_EQ(calls[0], (Args{int32_t(1)}));
    EXPECT_EQ(callThreads[0], std::this_thread::get_id());
}

TEST_F(Bridge, APageObjectDroppedOnAWorkerIsReleasedOnTheMainThread) {
    Object fn = browser.function([](const Args&) -> Value { return nphost::Undefined{}; });
    uint32_t before = fn.get()->referenceCount;
    probe.call("releaseOnWorker", {fn});
    ASSERT_TRUE(waitResult(probe));
    ASSERT_TRUE(browser.pumpUntil([&] { return fn.get()->referenceCount == before; }, 5s));
    // TearDown checks that no release happened off the main thread.
}

TEST_F(Bridge, UnloadWaitsForTheModulesThreads) {
    probe.call("busyWorker", {int32_t(300)});
    auto start = std::chrono::steady_clock::now();
    module->unload();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(browser.livePluginObjects(), 0u);
}

}  // namespace
