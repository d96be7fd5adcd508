/*
 * Runs a function on the browser's main thread while the calling thread blocks for its result.
 * syncCall registers the call with the host, schedules run and waits. run takes the function out
 * under the lock, calls it unlocked and stores the result or error, and fail ends an unfinished
 * call with an error. A call goes from Pending to Running to Done, or to Cancelled when its waiter
 * is interrupted first.
 */
#include "CrossThreadCall.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/locks.hpp>

namespace FB {

const char* const kHostShutDownText = "The browser host has been shut down";
const char* const kCannotScheduleText = "The call could not be scheduled on the main thread";

variant CrossThreadCall::syncCall(const BrowserHostPtr& host, const boost::function<variant()>& fn) {
    if (!host || host->isShutDown()) throw script_error(kHostShutDownText);
    // On the main thread the function is called directly, with no shared state or waiting.
    if (host->isMainThread()) return fn();

    auto call = boost::make_shared<CrossThreadCall>(fn);
    if (!host->addPendingCall(call)) throw script_error(kHostShutDownText);
    // Unregisters the call on every exit, including the throws below and an interrupted wait.
    struct Unregister {
        const BrowserHostPtr& host;
        const boost::shared_ptr<CrossThreadCall>& call;
        ~Unregister() { host->removePendingCall(call); }
    } unregister{host, call};
    if (!host->ScheduleOnMainThread(boost::bind(&CrossThreadCall::run, call)))
        throw script_error(host->isShutDown() ? kHostShutDownText : kCannotScheduleText);
    return call->wait();
}

variant CrossThreadCall::wait() {
    boost::unique_lock<boost::mutex> lock(m_mutex);
    try {
        while (m_state != State::Done) m_cond.wait(lock);
    } catch (const boost::thread_interrupted&) {
        // Nobody waits for the answer any more: a call that has not started never will.
        if (m_state == State::Pending) m_state = State::Cancelled;
        throw;
    }
    if (m_error) throw script_error(*m_error);
    return m_result;
}

void CrossThreadCall::run() {
    boost::function<variant()> fn;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        // A cancelled or already failed call is not run, but its function is still dropped here.
        if (m_state != State::Pending) {
            m_fn.clear();
            return;
        }
        m_state = State::Running;
        fn.swap(m_fn);
    }
    variant result;
    boost::optional<std::string> error;
    try {
        result = fn();
    } catch (const std::exception& e) {
        error = std::string(e.what());
    } catch (...) {
        error = std::string("Unknown error in a call on the main thread");
    }
    fn.clear();  // what the call holds is let go on the main thread
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_state != State::Running) return;  // failed meanwhile (shutdown)
    m_result = result;
    m_error = error;
    m_state = State::Done;
    m_cond.notify_all();
}

void CrossThreadCall::fail(const std::string& why) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // A finished call or one whose waiter left is untouched; a pending or running one ends with
    // this error, and run then discards its own later result.
    if (m_state == State::Done || m_state == State::Cancelled) return;
    m_error = why;
    m_state = State::Done;
    m_cond.notify_all();
}

}  // namespace FB
