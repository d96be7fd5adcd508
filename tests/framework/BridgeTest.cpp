// The framework's NPAPI bridge as a browser sees it: the probe plug-in loaded through
// the browser stand-in, page functions called from worker threads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/browser/Browser.h"
#include "tests/support/PageTestSupport.h"

using namespace std::chrono_literals;
using nphost::Args;
using nphost::Object;
using nphost::Value;

namespace {

const char kMime[] = "application/x-framework-probe";

class Bridge : public page_test::PluginPage {
protected:
    void SetUp() override {
        openPage(PROBE_PLUGIN_PATH, kMime);
        pageFunction = browser.function([this](const Args& args) -> Value {
            calls.push_back(args);
            callThreads.push_back(std::this_thread::get_id());
            return std::string("answered");
        });
    }
    std::string result(const Object& object) { return std::get<std::string>(object.property("workerResult")); }
    bool waitResult(const Object& object) {
        return browser.pumpUntil([&] { return !result(object).empty(); }, 5s);
    }

    Object& probe = plugin;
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
    ASSERT_TRUE(
        browser.pumpUntil([&] { return probe.call("interruptWorker") == Value(true) || !result(probe).empty(); }, 5s));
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

// A script error keeps the plug-in's text in every engine: the exception is set and the
// call answers true with a void result, so that WebKit does not throw its own generic
// error over the text (it does when a call answers false).
TEST_F(Bridge, ScriptErrorsAnswerTrueWithAVoidResultAndKeepTheirText) {
    const NPNetscapeFuncs& np = browser.functions();
    NPObject* obj = probe.get();
    NPVariant text;
    text.type = NPVariantType_String;
    text.value.stringValue.UTF8Characters = "abc";
    text.value.stringValue.UTF8Length = 3;
    struct Case {
        const char* what;
        bool hasResult;
        std::function<bool(NPVariant*)> raw;
        std::function<void()> scripted;
        std::string error;
    } cases[] = {
        {"method", true,
         [&](NPVariant* r) {
             return obj->_class->invoke(obj, np.getstringidentifier("callFromWorker"), nullptr, 0, r);
         },
         [&] { probe.call("callFromWorker"); }, "Error: Argument 1is not optional."},
        {"getter", true,
         [&](NPVariant* r) { return obj->_class->getProperty(obj, np.getstringidentifier("strict"), r); },
         [&] { probe.property("strict"); }, "The probe has nothing to read"},
        {"setter", false,
         [&](NPVariant*) { return obj->_class->setProperty(obj, np.getstringidentifier("strict"), &text); },
         [&] { probe.setProperty("strict", std::string("abc")); },
         "Invalid argument conversion from std::string to int at index 1"},
        {"default", true, [&](NPVariant* r) { return obj->_class->invokeDefault(obj, nullptr, 0, r); },
         [&] { probe.invoke(); }, "Invalid member: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NPVariant result;
        result.type = NPVariantType_Int32;  // what a browser may leave there
        result.value.intValue = 7;
        EXPECT_TRUE(c.raw(&result));
        if (c.hasResult) {
            EXPECT_EQ(result.type, NPVariantType_Void);
        }
        try {
            c.scripted();
            ADD_FAILURE() << "no script error";
        } catch (const nphost::ScriptError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST_F(Bridge, UnloadWaitsForTheModulesThreads) {
    probe.call("busyWorker", {int32_t(300)});
    auto start = std::chrono::steady_clock::now();
    module->unload();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(browser.livePluginObjects(), 0u);
}

// The "onload" call, with the browser's timers and without them (QtWebKit offers none:
// a module thread then waits and hands the call to the main thread).
class Onload : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        module = browser.load(PROBE_PLUGIN_PATH);
        browser.window().setProperty("probeLoaded", browser.function([this](const Args& args) -> Value {
            calls.push_back(args);
            when.push_back(std::chrono::steady_clock::now());
            callThreads.push_back(std::this_thread::get_id());
            return nphost::Undefined{};
        }));
    }
    void TearDown() override { EXPECT_EQ(browser.offThreadCalls(), 0u); }
    std::unique_ptr<nphost::Instance> embed() { return module->embed(kMime, {{"onload", "probeLoaded"}}); }

    nphost::Browser browser{nphost::BrowserOptions{GetParam()}};
    std::unique_ptr<nphost::Module> module;
    std::vector<Args> calls;
    std::vector<std::chrono::steady_clock::time_point> when;
    std::vector<std::thread::id> callThreads;
};

TEST_P(Onload, ComesOnceWithTheScriptableObjectAQuarterSecondAfterReadyOnTheMainThread) {
    auto start = std::chrono::steady_clock::now();
    auto first = embed();
    ASSERT_TRUE(browser.pumpUntil([&] { return calls.size() >= 1; }, 5s));
    EXPECT_GE(when[0] - start, 250ms);
    EXPECT_LT(when[0] - start, 3s);
    EXPECT_EQ(calls[0], (Args{first->scriptable()}));
    EXPECT_EQ(callThreads[0], std::this_thread::get_id());
    // The next instance's call comes a quarter second later: by then a second call for
    // the first would have come too.
    auto second = embed();
    ASSERT_TRUE(browser.pumpUntil([&] { return calls.size() >= 2; }, 5s));
    browser.pump();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (Args{second->scriptable()}));
}

TEST_P(Onload, NeverComesForAnInstanceDestroyedFirst) {
    embed()->destroy();
    auto other = embed();
    ASSERT_TRUE(browser.pumpUntil([&] { return !calls.empty(); }, 5s));
    browser.pump();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Args{other->scriptable()}));
}

TEST_P(Onload, UnloadingWhileItIsPendingEndsAtOnceAndNothingIsCalled) {
    auto instance = embed();
    auto start = std::chrono::steady_clock::now();
    module->unload();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);  // no wait for the delay
    browser.pump();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(browser.livePluginObjects(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BrowserTimers, Onload, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "Offered" : "Absent");
});

}  // namespace
