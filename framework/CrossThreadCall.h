#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <string>

#include "framework/BrowserHost.h"

namespace FB {

// One call carried from a worker thread to the browser's main thread, with the worker
// waiting for its answer. The wait is a boost::this_thread interruption point: an
// interrupted wait cancels the call if it has not started, so it never runs later. The
// host's shutdown ends the wait with a script_error. A call that has begun runs to its
// end even when its worker is interrupted and stops waiting for it.
class CrossThreadCall : public boost::enable_shared_from_this<CrossThreadCall> {
public:
    // Runs fn on the host's main thread and answers its result; runs it directly when
    // already there. A script_error (or any error) of fn is raised here.
    static variant syncCall(const BrowserHostPtr& host, const boost::function<variant()>& fn);

    CrossThreadCall(const BrowserHostPtr& host, const boost::function<variant()>& fn) : m_host(host), m_fn(fn) {}

    // Main thread: runs the call unless it was cancelled or failed meanwhile. The call
    // is first offered to its waiting worker, which accepts it unless it has been
    // interrupted: so an interrupted worker never has its call run, and a worker whose
    // call has begun waits for its end unless it is interrupted first.
    void run();
    // Ends the wait with an error (host shut down).
    void fail(const std::string& why);

private:
    enum class State { Pending, Offered, Accepted, Running, Done, Cancelled };
    variant wait();

    BrowserHostWeakPtr m_host;
    boost::mutex m_mutex;
    boost::condition_variable m_cond;
    State m_state = State::Pending;
    boost::function<variant()> m_fn;
    variant m_result;
    boost::optional<std::string> m_error;
};

// The texts with which a call into the page fails.
extern const char* const kHostShutDownText;
extern const char* const kCannotScheduleText;

}  // namespace FB
