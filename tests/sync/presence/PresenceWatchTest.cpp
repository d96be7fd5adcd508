// The presence watcher on its own: its probes and the busy flag they hold.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <mutex>
#include <vector>

#include "framework/ModuleThreads.h"
#include "sync/NavDrive.h"
#include "tests/support/StatusRecorder.h"
#include "tests/sync/presence/PresenceRig.h"

using namespace std::chrono_literals;

namespace {

class PresenceWatch : public testing::Test {
protected:
    void TearDown() override {
        watcher.StopPolling();
        FB::ModuleThreads::instance().joinAll();
    }

    PlugRig rig;
    CNavDrive watcher{20ms};  // the module's watcher pauses 3 s
    std::atomic<int> cri{0};
    boost::shared_ptr<StatusRecorder> page = boost::make_shared<StatusRecorder>();
};

}  // namespace

TEST_F(PresenceWatch, ProbeGreetsTheFirstMatchingPortAndAlwaysClosesIt) {
    rig.plug();
    EXPECT_EQ(1, IsConnectToPC());
    EXPECT_EQ(1, IsConnectToPC());  // the first probe's port was closed: it opens again
    rig.unplug();
    EXPECT_EQ(0, IsConnectToPC());
}

TEST_F(PresenceWatch, NoProbeWhileTheBusyFlagIsHeld) {
    rig.plug();
    cri = 1;  // a script member or a job has the device
    EXPECT_EQ(1, watcher.SetDeviceConnect(&cri, page));
    ASSERT_TRUE(waitFor([&] { return watcher.cycles() >= 3; }, 20s));
    EXPECT_EQ(0u, rig.handshakes());
    EXPECT_TRUE(page->statuses().empty());
    EXPECT_EQ(1, cri.load());  // never released by a watcher that did not take it

    cri = 0;
    ASSERT_TRUE(waitFor([&] { return !page->statuses().empty(); }, 20s));
    EXPECT_EQ(std::vector<int>{0}, page->statuses());
    ASSERT_TRUE(waitFor([&] { return cri.load() == 0; }, 20s));
}

TEST_F(PresenceWatch, OneFailedGreetingAloneIsNoReport) {
    CyclingSim& sim = rig.plug();
    watcher.SetDeviceConnect(&cri, page);
    ASSERT_TRUE(waitFor([&] { return page->statuses() == std::vector<int>{0}; }, 20s));

    CyclingSim::Misbehaviour silent;
    silent.fault = CyclingSim::Fault::Silent;
    silent.command = 0x75;
    sim.misbehave(silent);  // the next greeting goes unanswered, the one after is answered
    const std::size_t before = rig.handshakes();
    ASSERT_TRUE(waitFor([&] { return rig.handshakes() >= before + 3; }, 20s));
    EXPECT_EQ(std::vector<int>{0}, page->statuses());
}

TEST_F(PresenceWatch, ANewRegistrationHearsTheDeviceAgain) {
    rig.plug();
    watcher.SetDeviceConnect(&cri, page);
    ASSERT_TRUE(waitFor([&] { return page->statuses() == std::vector<int>{0}; }, 20s));

    auto second = boost::make_shared<StatusRecorder>();
    watcher.SetDeviceConnect(&cri, second);
    ASSERT_TRUE(waitFor([&] { return second->statuses() == std::vector<int>{0}; }, 20s));
    rig.unplug();
    ASSERT_TRUE(waitFor([&] { return second->statuses() == std::vector<int>({0, 3}); }, 20s));
    EXPECT_EQ(std::vector<int>{0}, page->statuses());
}

TEST_F(PresenceWatch, StoppingEndsThePollingAndARegistrationStartsItAgain) {
    rig.plug();
    CNavDrive slow{std::chrono::hours(1)};  // once it has probed, it only pauses
    slow.SetDeviceConnect(&cri, page);
    ASSERT_TRUE(waitFor([&] { return page->statuses() == std::vector<int>{0} && slow.cycles() == 1; }, 20s));
    const std::size_t handshakes = rig.handshakes();

    slow.StopPolling();
    // The pause ends at once: the thread leaves without another probe.
    ASSERT_TRUE(waitFor(
        [] {
            FB::ModuleThreads::instance().reap();
            return FB::ModuleThreads::instance().count() == 0;
        },
        20s));
    EXPECT_EQ(handshakes, rig.handshakes());
    EXPECT_EQ(1u, slow.cycles());

    slow.SetDeviceConnect(&cri, page);
    ASSERT_TRUE(waitFor([&] { return page->statuses() == std::vector<int>({0, 0}); }, 20s));
    slow.StopPolling();
    FB::ModuleThreads::instance().joinAll();  // before the watcher goes
}
