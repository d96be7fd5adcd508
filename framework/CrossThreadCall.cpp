#include "framework/CrossThreadCall.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>
#include <boost/thread/thread_time.hpp>

namespace FB {

const char* const kHostShutDownText = "The browser host has been shut down";
const char* const kCannotScheduleText = "The call could not be scheduled on the main thread";

variant CrossThreadCall::syncCall(const BrowserHostPtr& host, const boost::function<variant()>& fn) {
    if (!host || host->isShutDown()) throw script_error(kHostShutDownText);
    if (host->isMainThread()) return fn();
    // A worker asked to stop before it got here must not queue the call at all: once
    // queued, the main thread might run it before the worker reaches its wait.
    boost::this_thread::interruption_point();

    auto call = boost::make_shared<CrossThreadCall>(host, fn);
    if (!host->addPendingCall(call)) throw script_error(kHostShutDownText);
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
        while (m_state != State::Done) {
            if (m_state == State::Offered) {
                boost::this_thread::interruption_point();
                m_state = State::Accepted;
                m_cond.notify_all();
                break;
            }
            m_cond.wait(lock);
        }
    } catch (const boost::thread_interrupted&) {
        // Nobody waits for the answer any more: the call, not yet begun, never will be.
        if (m_state == State::Pending || m_state == State::Offered) {
            m_state = State::Cancelled;
            m_cond.notify_all();
        }
        throw;
    }
    // Begun: its end is awaited, unless the worker is interrupted meanwhile. The page's
    // function may itself be what stops the worker (a status handler that cancels the job
    // and waits for its worker): the call then runs to its end on the main thread and its
    // answer is dropped, for it holds nothing of the worker's.
    while (m_state != State::Done)
        m_cond.wait(lock);
    if (m_error) throw script_error(*m_error);
    return m_result;
}

void CrossThreadCall::run() {
    boost::function<variant()> fn;
    {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        if (m_state == State::Pending) {
            m_state = State::Offered;
            m_cond.notify_all();
            // The worker is in its wait, or about to be: it answers at once.
            boost::system_time deadline = boost::get_system_time() + boost::posix_time::seconds(1);
            while (m_state == State::Offered && m_cond.timed_wait(lock, deadline)) {
            }
            if (m_state == State::Offered) {
                // No answer yet (the worker is not scheduled): offer again later.
                m_state = State::Pending;
                BrowserHostPtr host = m_host.lock();
                lock.unlock();
                if (host) host->ScheduleOnMainThread(boost::bind(&CrossThreadCall::run, shared_from_this()));
                return;
            }
        }
        if (m_state != State::Accepted) {
            m_fn.clear();  // cancelled or failed meanwhile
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
    if (m_state == State::Done || m_state == State::Cancelled) return;
    m_error = why;
    m_state = State::Done;
    m_cond.notify_all();
}

}  // namespace FB
