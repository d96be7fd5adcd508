// The presence watch as a page meets it: the spindra module loaded by the browser
// stand-in, the device plugged and pulled, reports on the browser's main thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include "host/browser/Browser.h"
#include "platform/UucpLock.h"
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

// The probe's port while the probe has it: its lock file names this process.
bool ProbeInPort(const CyclingSim& sim) { return UucpLock::ReadOwner(UucpLock().pathFor(sim.slavePath())) == getpid(); }

TEST_F(PresencePage, APortAnotherProgramHoldsIsPassedOverForTheNext) {
    CyclingSim& plugged = rig.plug();
    CyclingSim second;
    rig.plugAnother(second, "ttyACM1");
    // The probe greets the first port in the scan's order: another program holds that one.
    const bool pluggedFirst = plugged.slavePath() < second.slavePath();
    CyclingSim& held = pluggedFirst ? plugged : second;
    CyclingSim& free = pluggedFirst ? second : plugged;
    const int other = ::open(held.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
    const uint8_t greeting[] = {0x02, 0x00, 0x03, 0x75, 0x00, 0x00, 0x76};
    ASSERT_EQ(7, ::write(other, greeting, sizeof greeting));
    ASSERT_TRUE(held.waitForReplies(1, 5s));  // the other program's answer, not read yet

    plugin.call("SPDR_SetDeviceConnect", {recorder(seen)});
    ASSERT_TRUE(pumpUntilStatuses(seen, {0}, 20s));
    EXPECT_FALSE(free.received().empty());
    EXPECT_EQ(1u, held.received().size()) << "only the other program's greeting";
    // Its answer waits for it still: the watch flushed nothing there.
    pollfd p{other, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 0));
    uint8_t reply[8];
    EXPECT_EQ(4, ::read(other, reply, sizeof reply));
    ::close(other);
}

// A device that stops reading: each greeting's write fails after its bound, the watch goes
// on with its cycles and reports the device once it reads again, and an unload while a
// greeting waits on it returns at once.
TEST_F(PresencePage, APortThatTakesNoBytesHoldsNeitherTheWatchNorTheUnload) {
    CyclingSim& sim = rig.plug();
    sim.setConduct(CyclingSim::Conduct::Deaf);
    plugin.call("SPDR_SetDeviceConnect", {recorder(seen)});
    // Two probes of the port, one after the other.
    for (int probe = 0; probe < 2; ++probe) {
        ASSERT_TRUE(browser.pumpUntil([&] { return ProbeInPort(sim); }, 20s)) << probe;
        ASSERT_TRUE(browser.pumpUntil([&] { return !ProbeInPort(sim); }, 20s)) << probe;
    }
    EXPECT_TRUE(sim.received().empty());
    EXPECT_TRUE(seen.empty());
    sim.setConduct(CyclingSim::Conduct::Cooperative);
    ASSERT_TRUE(pumpUntilStatuses(seen, {0}, 20s));

    sim.setConduct(CyclingSim::Conduct::Deaf);
    ASSERT_TRUE(browser.pumpUntil([&] { return ProbeInPort(sim); }, 20s));
    plugin = Object();
    const auto start = std::chrono::steady_clock::now();
    instance.reset();
    module.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(ProbeInPort(sim)) << "the lock file goes with the probe";
}

TEST_F(PresencePage, UnloadEndsAGreetingThatWaitsOnASilentPort) {
    CyclingSim& sim = rig.plug();
    CyclingSim::Misbehaviour silent;
    silent.command = 0x75;
    silent.times = -1;
    sim.misbehave(silent);
    plugin.call("SPDR_SetDeviceConnect", {recorder(seen)});
    ASSERT_TRUE(browser.pumpUntil([&] { return rig.handshakes() >= 1; }, 20s));
    // The probe waits for the answer now, for up to a second, and then greets again.
    plugin = Object();
    const auto start = std::chrono::steady_clock::now();
    instance.reset();
    module.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(1u, rig.handshakes());
}
