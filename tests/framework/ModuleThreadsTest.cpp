// The module's thread registry: a job lives until its worker has ended and is never
// released on its own worker; one worker can be waited for on its own; unload ends and
// joins every worker.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "framework/ModuleThreads.h"
#include "tests/support/WaitFor.h"

namespace {

// A job whose worker waits to be let go (or interrupted); records on which thread the job
// was released and whether its worker had ended by then.
struct ProbeJob {
    ~ProbeJob() {
        if (releasedOn) *releasedOn = boost::this_thread::get_id();
        if (workerEndedFirst) *workerEndedFirst = workerEnded;
    }

    void body() {
        workerId = boost::this_thread::get_id();
        try {
            boost::unique_lock<boost::mutex> lock(m);
            while (!go)
                cv.wait(lock);  // an interruption point
        } catch (...) {
            workerEnded = true;
            throw;
        }
        workerEnded = true;
    }

    void letGo() {
        boost::lock_guard<boost::mutex> guard(m);
        go = true;
        cv.notify_all();
    }

    boost::mutex m;
    boost::condition_variable cv;
    bool go = false;
    std::atomic<bool> workerEnded{false};
    boost::thread::id workerId;
    boost::thread::id* releasedOn = nullptr;
    bool* workerEndedFirst = nullptr;
};

class Threads : public ::testing::Test {
protected:
    void TearDown() override { registry.joinAll(); }

    // Starts a probe job's worker; the registry holds the job from here on.
    FB::ModuleThreads::Ticket start(boost::thread::id* releasedOn, bool* endedFirst,
                                    const boost::function<void()>& stop = {}) {
        auto job = boost::make_shared<ProbeJob>();
        job->releasedOn = releasedOn;
        job->workerEndedFirst = endedFirst;
        ProbeJob* raw = job.get();
        FB::ModuleThreads::Ticket ticket = 0;
        EXPECT_TRUE(registry.start([raw] { raw->body(); }, job, stop, &ticket));
        return ticket;
    }

    static bool waitUntil(const std::function<bool()>& done) { return waitFor(done, std::chrono::seconds(10)); }

    FB::ModuleThreads& registry = FB::ModuleThreads::instance();
    // Written when a job goes, which may be in TearDown.
    boost::thread::id releasedOn[2];
    bool endedFirst[2] = {false, false};
};

TEST_F(Threads, AJobIsReleasedOffItsWorkerOnceTheWorkerHasEnded) {
    auto job = boost::make_shared<ProbeJob>();
    job->releasedOn = &releasedOn[0];
    job->workerEndedFirst = &endedFirst[0];
    ProbeJob* raw = job.get();
    ASSERT_TRUE(registry.start([raw] { raw->body(); }, job));
    const boost::weak_ptr<ProbeJob> watch = job;
    job.reset();
    ASSERT_EQ(1u, registry.count());
    raw->letGo();
    ASSERT_TRUE(waitUntil([&] {
        registry.reap();
        return registry.count() == 0;
    }));
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(endedFirst[0]);
    EXPECT_EQ(boost::this_thread::get_id(), releasedOn[0]);
}

// What a stop that must hear the worker end uses: the interrupted worker is waited for
// and its job released on the waiting thread; the other workers run on.
TEST_F(Threads, JoinWaitsForOneWorkerAndReleasesItsJobThere) {
    const FB::ModuleThreads::Ticket first = start(&releasedOn[0], &endedFirst[0]);
    start(&releasedOn[1], &endedFirst[1]);
    ASSERT_EQ(2u, registry.count());

    EXPECT_TRUE(registry.interrupt(first));
    EXPECT_TRUE(registry.join(first));
    EXPECT_TRUE(endedFirst[0]);
    EXPECT_EQ(boost::this_thread::get_id(), releasedOn[0]);
    EXPECT_EQ(1u, registry.count());
    EXPECT_FALSE(registry.join(first));  // no longer kept
    EXPECT_FALSE(registry.interrupt(first));
    EXPECT_FALSE(registry.join(0));
}

// A ticket names its own worker only: once that worker has gone, a later worker (which may
// well run on a thread with the same id) is neither interrupted nor waited for through it.
TEST_F(Threads, ATicketOutlivesItsWorkerWithoutNamingAnother) {
    const FB::ModuleThreads::Ticket first = start(&releasedOn[0], &endedFirst[0]);
    EXPECT_TRUE(registry.interrupt(first));
    EXPECT_TRUE(registry.join(first));
    const FB::ModuleThreads::Ticket second = start(&releasedOn[1], &endedFirst[1]);
    EXPECT_NE(first, second);
    EXPECT_FALSE(registry.interrupt(first));
    EXPECT_FALSE(registry.join(first));
    EXPECT_EQ(1u, registry.count());
    EXPECT_FALSE(endedFirst[1]);
}

// At unload each worker's stop hook runs, its waits are interrupted and it is joined.
TEST_F(Threads, JoinAllStopsAndJoinsEveryWorker) {
    std::atomic<int> stops{0};
    start(&releasedOn[0], &endedFirst[0], [&] { ++stops; });
    start(&releasedOn[1], &endedFirst[1]);
    registry.joinAll();
    EXPECT_EQ(0u, registry.count());
    EXPECT_EQ(1, stops.load());
    EXPECT_TRUE(endedFirst[0]);
    EXPECT_TRUE(endedFirst[1]);
    EXPECT_EQ(boost::this_thread::get_id(), releasedOn[0]);
}

}  // namespace
