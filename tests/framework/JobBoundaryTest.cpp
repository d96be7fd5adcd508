// What the framework offers both plug-ins for jobs and the script boundary: a status
// report to a page callback under each delivery policy, the member guard's rule, and the
// busy-flag holder.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>
#include <functional>
#include <stdexcept>
#include <string>

#include "framework/BusyHold.h"
#include "framework/MemberGuard.h"
#include "framework/PageReport.h"

namespace {

// The ways a page call can fail: the host already gone, or the calling thread's wait interrupted.
enum class Fault { None, PageGone, Interrupted };

// A page callback that answers, or fails the way a real call fails.
class PageCallback : public FB::JSObject {
public:
    explicit PageCallback(Fault fault) : m_fault(fault) {}
    // Failures are thrown as the exceptions a real call throws, so the report code sees what it
    // would see in use.
    FB::variant Invoke(const std::string& name, const FB::VariantList& args) override {
        if (m_fault == Fault::PageGone) throw FB::script_error("The browser host has shut down");
        if (m_fault == Fault::Interrupted) throw boost::thread_interrupted();
        // A status report calls the callback itself, with an empty member name, and passes the
        // status as its first argument.
        EXPECT_EQ("", name);
        statuses.push_back(args.at(0).convert_cast<int>());
        return FB::variant();
    }
    std::vector<int> statuses;

private:
    Fault m_fault;
};

enum class Outcome { Delivered, Lost, ScriptError, Interrupted };

// Maps the report to an outcome: false from ReportStatus is Lost, and each exception that escapes
// keeps its own kind.
Outcome reportTo(Fault fault, FB::Undelivered policy) {
    auto page = boost::make_shared<PageCallback>(fault);
    try {
        if (!FB::ReportStatus(page, 16, policy)) return Outcome::Lost;
        EXPECT_EQ(std::vector<int>{16}, page->statuses);
        return Outcome::Delivered;
    } catch (const FB::script_error&) {
        return Outcome::ScriptError;
    } catch (const boost::thread_interrupted&) {
        return Outcome::Interrupted;
    }
}

// Raise lets both failures go on; LogUnlessInterrupted turns a vanished page into a lost report
// but still lets an interruption go on; Drop turns both into a lost report.
TEST(PageReport, EachPolicyDeliversOrLosesOrRaisesAsItSays) {
    using U = FB::Undelivered;
    struct Case {
        Fault fault;
        U policy;
        Outcome expected;
    } cases[] = {
        {Fault::None, U::Raise, Outcome::Delivered},
        {Fault::None, U::LogUnlessInterrupted, Outcome::Delivered},
        {Fault::None, U::Drop, Outcome::Delivered},
        {Fault::PageGone, U::Raise, Outcome::ScriptError},
        {Fault::PageGone, U::LogUnlessInterrupted, Outcome::Lost},
        {Fault::PageGone, U::Drop, Outcome::Lost},
        {Fault::Interrupted, U::Raise, Outcome::Interrupted},
        {Fault::Interrupted, U::LogUnlessInterrupted, Outcome::Interrupted},
        {Fault::Interrupted, U::Drop, Outcome::Lost},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, reportTo(c.fault, c.policy)) << "fault " << int(c.fault) << ", policy " << int(c.policy);
}

TEST(PageReport, AnEmptyCallbackIsSkippedUnderEveryPolicy) {
    // An empty callback makes ReportStatus answer false without calling anything or throwing,
    // whatever the policy.
    for (auto policy : {FB::Undelivered::Raise, FB::Undelivered::LogUnlessInterrupted, FB::Undelivered::Drop})
        EXPECT_FALSE(FB::ReportStatus(FB::JSObjectPtr(), 14, policy));
}

// GuardMember returns the work's result; on any other exception it writes a line to stderr naming
// the member and returns the fallback, -1 here.
TEST(MemberGuard, ScriptErrorsReachThePageAndEverythingElseGivesTheFailureAnswer) {
    struct Case {
        std::function<long()> work;
        long answer;
        std::string logged;
    } cases[] = {
        {[] { return 7L; }, 7, ""},
        {[]() -> long { throw std::runtime_error("disk gone"); }, -1, "** Member failed: disk gone\n"},
        {[]() -> long { throw 3; }, -1, "** Member failed\n"},
    };
    for (const Case& c : cases) {
        // Stderr is captured for each case on its own, so one case's log line cannot appear in
        // another's.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.answer, FB::GuardMember(-1L, "Member", c.work));
        EXPECT_EQ(c.logged, testing::internal::GetCapturedStderr());
    }
    testing::internal::CaptureStderr();
    try {
        // A script error is the only failure meant for the page: it is thrown on unchanged and
        // nothing is logged.
        FB::GuardMember(-1L, "Member", []() -> long { throw FB::script_error("Invalid member: x"); });
        ADD_FAILURE() << "the script error did not go on";
    } catch (const FB::script_error& e) {
        EXPECT_STREQ("Invalid member: x", e.what());
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// Counts how often BusyHold calls the wait hook between its tries on a flag already held.
int waitsBetween = 0;
void countWait() { ++waitsBetween; }

TEST(BusyHold, TakesAFreeFlagReleasesItOnEveryPathAndLeavesAHeldOneAlone) {
    std::atomic<int> flag{0};
    {
        // The flag was 0, so this holder takes it and sets it to 1.
        FB::BusyHold hold(&flag);
        EXPECT_TRUE(hold.held());
        EXPECT_EQ(1, flag.load());
        waitsBetween = 0;
        // The flag is held, so after ten tries, calling the hook ten times, this holder gives up
        // without taking it.
        FB::BusyHold second(&flag, 10, countWait);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(10, waitsBetween);
    }
    // Releasing clears the flag only for the holder that took it.
    EXPECT_EQ(0, flag.load()) << "the holder let go; the one that never held did not touch it";
    try {
        FB::BusyHold hold(&flag);
        // The destructor releases the flag while the exception unwinds.
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0, flag.load());
    {
        FB::BusyHold hold(&flag);
        // After handOver the destructor leaves the flag set, so whoever takes over the job must
        // clear it.
        hold.handOver();
    }
    EXPECT_EQ(1, flag.load()) << "a flag handed over stays with the job";
    // With no flag there is nothing to hold, and held answers false.
    EXPECT_FALSE(FB::BusyHold(nullptr).held());
}

}  // namespace
