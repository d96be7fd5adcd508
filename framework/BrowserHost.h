#pragma once
#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <set>

#include "framework/JSObject.h"

namespace FB {

class CrossThreadCall;

// The browser as one plug-in instance sees it. Every page object of the instance goes
// through its host; once the host is shut down (the instance is being destroyed) calls
// into the page fail at once and calls that were waiting for the main thread are woken
// with a script_error.
class BrowserHost : public boost::enable_shared_from_this<BrowserHost> {
public:
    BrowserHost() = default;
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;
    virtual ~BrowserHost() = default;

    // The browser's main thread: the one that runs every entry point and script call.
    virtual bool isMainThread() const = 0;
    // Queues fn for the main thread without waiting; false when it cannot be queued.
    virtual bool ScheduleOnMainThread(const boost::function<void()>& fn) = 0;
    // Runs fn on the main thread once delayMs have passed (asked on the main thread);
    // dropped when the host shuts down first.
    virtual bool ScheduleDelayed(unsigned delayMs, const boost::function<void()>& fn) = 0;
    // The page's window object (its global functions are its properties); empty when
    // the browser does not give it.
    virtual JSObjectPtr getDOMWindow() = 0;
    // Releases the page objects the plug-in still holds; main thread only.
    virtual void freeRetainedObjects() = 0;

    // Marks the host as gone; later and waiting calls into the page fail.
    virtual void shutdown();
    bool isShutDown() const { return m_shutDown.load(); }

protected:
    // Sets the flag; a subclass calls this under the lock that guards its queue so that
    // nothing is queued after it.
    void markShutDown();
    void failPendingCalls();

private:
    friend class CrossThreadCall;
    bool addPendingCall(const boost::shared_ptr<CrossThreadCall>& call);
    void removePendingCall(const boost::shared_ptr<CrossThreadCall>& call);

    std::atomic<bool> m_shutDown{false};
    boost::mutex m_pendingMutex;
    std::set<boost::shared_ptr<CrossThreadCall>> m_pending;
};

typedef boost::shared_ptr<BrowserHost> BrowserHostPtr;
typedef boost::weak_ptr<BrowserHost> BrowserHostWeakPtr;

}  // namespace FB
