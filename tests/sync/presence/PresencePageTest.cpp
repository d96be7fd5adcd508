// The presence watch as a page meets it: the spindra module loaded by the browser
// stand-in, the device plugged and pulled, reports on the browser's main thread.
#include <gtest/gtest.h>

#include "host/browser/Browser.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/ProcessThreads.h"
#include "tests/sync/presence/PresenceRig.h"

using namespace std::chrono_literals;
using nphost::Object;
using nphost::Value;

namespace {

const char kMime[] = "application/quorin-spindra-sync";

class PresencePage : public page_test::PluginPage {
protected:
    void SetUp() override { openPage(SPINDRA_PLUGIN_PATH, kMime); }

    // A device callback that records each status and what a guarded member answers from
    // inside the handler.
    Object recorder(std::vector<int>& into) {
        return statusCallback(into,
                              [this](int) { idInHandler = std::get<std::string>(plugin.call("SPDR_GetDeviceID")); });
    }

    bool pumpUntilStatuses(const std::vector<int>& seen, const std::vector<int>& expected,
                           std::chrono::milliseconds timeout) {
        return browser.pumpUntil([&] { return seen == expected; }, timeout);
    }

    // Pumps until the device has been greeted `more` more times, then runs what the probes
    // queued for the page. A probe reports after its greeting: the report of every probe
    // but the last counted has been queued by then.
    bool pumpGreetings(std::size_t more) {
        const std::size_t until = rig.handshakes() + more;
        const bool greeted = browser.pumpUntil([&] { return rig.handshakes() >= until; }, 30s);
        browser.pump();
        return greeted;
    }

    // Pumps until `seen` is `expected`, or else until the device has been greeted `more`
    // more times; answers whether `seen` is `expected`.
    bool pumpUntilStatusesWithin(const std::vector<int>& seen, const std::vector<int>& expected, std::size_t more) {
        const std::size_t until = rig.handshakes() + more;
        browser.pumpUntil([&] { return seen == expected || rig.handshakes() >= until; }, 30s);
        browser.pump();
        return seen == expected;
    }

    PlugRig rig;
    std::string idInHandler;
    // What the page's callbacks heard; members, so a report that comes late never writes
    // into a test body that has already returned.
    std::vector<int> seen, first, second;
};

}  // namespace

TEST_F(PresencePage, ReportsArrivalOnceRemovalOnceAndArrivalAgain) {
    rig.plug();
    EXPECT_EQ(Value(1), plugin.call("SPDR_SetDeviceConnect", {recorder(seen)}));
    ASSERT_TRUE(pumpUntilStatuses(seen, {0}, 20s));
    // The report is made while the probe holds the device.
    EXPECT_EQ("", idInHandler);

    ASSERT_TRUE(pumpGreetings(2));  // a whole cycle while the device stays: nothing more
    EXPECT_EQ(std::vector<int>{0}, seen);

    rig.unplug();
    ASSERT_TRUE(pumpUntilStatuses(seen, {0, 3}, 20s));
    rig.plug();
    ASSERT_TRUE(pumpUntilStatuses(seen, {0, 3, 0}, 20s));
}

TEST_F(PresencePage, ARemovalIsReportedOnce) {
    rig.plug();
    plugin.call("SPDR_SetDeviceConnect", {recorder(seen)});
    ASSERT_TRUE(pumpUntilStatuses(seen, {0}, 20s));
    rig.unplug();
    ASSERT_TRUE(pumpUntilStatuses(seen, {0, 3}, 20s));
    // Three greetings take in at least one whole cycle of the device still away.
    rig.plugGarbled();
    ASSERT_TRUE(pumpGreetings(3));
    EXPECT_EQ(std::vector<int>({0, 3}), seen);
}

TEST_F(PresencePage, NothingIsReportedWhileTheDeviceStaysAway) {
    CyclingSim& sim = rig.plugGarbled();
    EXPECT_EQ(Value(1), plugin.call("SPDR_SetDeviceConnect", {recorder(seen)}));
    ASSERT_TRUE(pumpGreetings(3));  // at least one whole cycle
    EXPECT_TRUE(seen.empty());
    sim.clearMisbehaviour();
    ASSERT_TRUE(pumpUntilStatuses(seen, {0}, 20s));
}

TEST_F(PresencePage, ASecondRegistrationGetsZeroWithinOneCycle) {
    rig.plug();
    plugin.call("SPDR_SetDeviceConnect", {recorder(first)});
    ASSERT_TRUE(pumpUntilStatuses(first, {0}, 20s));
    plugin.call("SPDR_SetDeviceConnect", {recorder(second)});
    // By the probe under way, if any, or the next.
    EXPECT_TRUE(pumpUntilStatusesWithin(second, {0}, 2)) << second.size();
    EXPECT_EQ(std::vector<int>{0}, first);
}

TEST_F(PresencePage, UnloadingTheModuleEndsTheWatchPromptly) {
    rig.plug();
    const std::set<std::string> before = processThreads::own();
    plugin.call("SPDR_SetDeviceConnect", {recorder(seen)});
    ASSERT_TRUE(pumpUntilStatuses(seen, {0}, 20s));
    const std::set<std::string> started = processThreads::startedSince(before);
    ASSERT_FALSE(started.empty()) << "the watch runs on a thread of its own";

    plugin = Object();
    const auto start = std::chrono::steady_clock::now();
    instance.reset();
    module.reset();  // NP_Shutdown and dlclose: must not return while the thread runs
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    const std::size_t after = rig.handshakes();
    // The kernel lets a joined thread go a moment after the join returns; a watch that
    // still ran would keep its thread through its 3 s pause and beyond.
    waitFor([&] { return !processThreads::anyAlive(started); }, 2s);
    EXPECT_FALSE(processThreads::anyAlive(started));
    EXPECT_EQ(after, rig.handshakes());
}
