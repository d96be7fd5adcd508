#pragma once
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

// Holds the job objects whose workers run (extraction, copy, move, download), so that each job lives
// until its worker has ended and is then released on another thread than that worker.
// Ended workers are joined whenever a new job is kept, and all of them at unload.
class JobKeeper {
public:
    // Keeps a job whose worker was started; a job without one is left to its caller.
    template <class Job>
    static void keep(const boost::shared_ptr<Job>& job) {
        if (job->worker().joinable())
            keepWorker(job, job->worker());
    }

    static void keepWorker(const boost::shared_ptr<void>& job, boost::thread& worker);
    // Joins the workers that have ended and releases their jobs. Never called on a worker.
    static void releaseEnded();
    // For unload: interrupts the workers' waits for the page (nobody is left to hear them),
    // waits for every worker to end and releases every job.
    static void waitAll();
    // Number of jobs still held.
    static size_t count();
};
