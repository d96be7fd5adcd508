// Jobs live until their workers end and are never released on their own worker.
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "jobKeeper.h"

namespace {

// Records on which thread it was released, and whether its worker had ended by then.
struct ProbeJob {
    // Writes through pointers the test sets before start, so those variables must still exist when
    // the last reference to the job goes.
    ~ProbeJob() {
        *releasedOn = boost::this_thread::get_id();
        *workerEndedFirst = workerEnded;
    }
    boost::thread& worker() { return m_thread; }

    // Either worker body ends only from outside: the hour-long sleep through a boost interruption,
    // the wait through letGo; the catch swallows the interruption so workerEnded is set on both
    // paths.
    void start(bool waitForInterruption) {
        m_thread = boost::thread([this, waitForInterruption] {
            workerId = boost::this_thread::get_id();
            try {
                if (waitForInterruption) {
                    boost::this_thread::sleep_for(boost::chrono::hours(1));
                } else {
                    boost::unique_lock<boost::mutex> lock(m);
                    cv.wait(lock, [this] { return go; });
                }
            } catch (...) {
            }
            workerEnded = true;
        });
    }

    // go is set under the mutex so that the worker cannot test it and start waiting between the
    // store and the notify.
    void letGo() {
        boost::lock_guard<boost::mutex> guard(m);
        go = true;
        cv.notify_all();
    }

    boost::thread m_thread;
    boost::mutex m;
    boost::condition_variable cv;
    bool go = false;
    // Atomic because the test thread polls it while the worker writes it.
    std::atomic<bool> workerEnded{false};
    boost::thread::id workerId;
    boost::thread::id* releasedOn;
    bool* workerEndedFirst;
};

// Polls every 5 ms and gives up after 10 seconds, returning whether done became true.
bool waitUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(JobKeeper, ReleasesAJobOffItsWorkerOnceTheWorkerHasEnded) {
    boost::thread::id releasedOn;
    bool endedFirst = false;
    boost::thread::id workerId;
    {
        auto job = boost::make_shared<ProbeJob>();
        job->releasedOn = &releasedOn;
        job->workerEndedFirst = &endedFirst;
        job->start(false);
        // From here the keeper holds a second reference; the block's end drops the test's own, so
        // the keeper's is the last one.
        JobKeeper::keep(job);
        ASSERT_EQ(1u, JobKeeper::count());
        job->letGo();
        ASSERT_TRUE(waitUntil([&] { return job->workerEnded.load(); }));
        // Copied inside the block, because the job may be released as soon as the block ends.
        workerId = job->workerId;
    }
    ASSERT_TRUE(waitUntil([] {
        // releaseEnded is retried inside the poll, since the keeper may see the worker as ended
        // only some time after workerEnded is set.
        JobKeeper::releaseEnded();
        return JobKeeper::count() == 0;
    }));
    EXPECT_TRUE(endedFirst);
    EXPECT_EQ(boost::this_thread::get_id(), releasedOn);
    // The release ran on the thread that called releaseEnded, not on the worker it waited for.
    EXPECT_NE(workerId, releasedOn);
}

TEST(JobKeeper, AJobWithoutWorkerIsNotKept) {
    auto job = boost::make_shared<ProbeJob>();
    boost::thread::id releasedOn;
    bool endedFirst;
    job->releasedOn = &releasedOn;
    job->workerEndedFirst = &endedFirst;
    // The job was never started, so it has no worker thread and the keeper stores nothing.
    JobKeeper::keep(job);
    EXPECT_EQ(0u, JobKeeper::count());
}

// At unload the workers' waits are interrupted and every worker is joined.
TEST(JobKeeper, WaitAllEndsAndJoinsEveryWorker) {
    boost::thread::id releasedOn[2];
    bool endedFirst[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        auto job = boost::make_shared<ProbeJob>();
        job->releasedOn = &releasedOn[i];
        job->workerEndedFirst = &endedFirst[i];
        // Each worker sleeps an hour, so only the interruption from waitAll lets this test end in
        // time.
        job->start(true);
        JobKeeper::keep(job);
    }
    JobKeeper::waitAll();
    EXPECT_EQ(0u, JobKeeper::count());
    // Both jobs were released only after their workers had ended, which shows waitAll joined each
    // of them.
    EXPECT_TRUE(endedFirst[0]);
    EXPECT_TRUE(endedFirst[1]);
}

}  // namespace
