#pragma once
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace FB {

// Every thread a plug-in module starts goes through here, so that unloading the module
// waits for all of them: no code of the module may run after it is gone.
//
// A worker body runs with everything caught (nothing escapes a thread). The body and
// the keeper (the job object the body belongs to) are released only after the thread
// has ended, and never on the worker itself: on the thread that next starts a worker or
// reaps, or at unload.
class ModuleThreads {
public:
    // Names one started worker for good. Thread ids are handed out again once a thread
    // has ended, so a later worker could be taken for an earlier one; tickets never are.
    // 0 names no worker.
    using Ticket = std::uint64_t;

    static ModuleThreads& instance();

    // Starts body on a new boost::thread. stop (may be empty) is called at unload,
    // before the join, for a long-lived thread that must be told to end (the thread is
    // also interrupted). False when no thread could be started; else the worker's ticket
    // is put in *ticket when asked for (for interrupt and join).
    bool start(const boost::function<void()>& body, const boost::shared_ptr<void>& keeper = {},
               const boost::function<void()>& stop = {}, Ticket* ticket = nullptr);
    // Interrupts one worker (its waits for the main thread end with
    // boost::thread_interrupted); false when it is not running.
    bool interrupt(Ticket worker);
    // Waits until one worker has ended and releases its keeper here; false when it is
    // not (or no longer) kept. Not to be called from that worker.
    bool join(Ticket worker);
    // Joins the workers that have ended and releases their keepers.
    void reap();
    // Unload: asks every worker to end (stop hook, interruption), waits for all of them
    // and releases their keepers. Not to be called from a worker.
    void joinAll();
    // Workers not yet joined.
    std::size_t count() const;

    ~ModuleThreads();

private:
    struct Worker;
    ModuleThreads() = default;
    std::list<std::shared_ptr<Worker>> takeFinished();

    mutable boost::mutex m_mutex;
    std::list<std::shared_ptr<Worker>> m_workers;
    Ticket m_lastTicket = 0;
};

}  // namespace FB
