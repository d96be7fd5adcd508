/*
 * Shutdown bookkeeping shared by every host: the set of cross-thread calls waiting for the main
 * thread, guarded by one mutex together with the shutdown flag.
 */
#include "framework/BrowserHost.h"

#include <vector>

#include "framework/CrossThreadCall.h"

namespace FB {

void BrowserHost::shutdown() {
    // The flag comes first: addPendingCall tests it under the same mutex, so once it is set no
    // call can join the set and the swap catches every waiting one.
    markShutDown();
    failPendingCalls();
}

void BrowserHost::markShutDown() {
    boost::lock_guard<boost::mutex> lock(m_pendingMutex);
    m_shutDown = true;
}

void BrowserHost::failPendingCalls() {
    std::set<boost::shared_ptr<CrossThreadCall>> pending;
    {
        boost::lock_guard<boost::mutex> lock(m_pendingMutex);
        // The calls are failed outside the lock, because fail takes each call's own mutex and
        // wakes its worker.
        pending.swap(m_pending);
    }
    for (const auto& call : pending)
        call->fail(kHostShutDownText);
}

bool BrowserHost::addPendingCall(const boost::shared_ptr<CrossThreadCall>& call) {
    boost::lock_guard<boost::mutex> lock(m_pendingMutex);
    if (m_shutDown) return false;
    m_pending.insert(call);
    return true;
}

void BrowserHost::removePendingCall(const boost::shared_ptr<CrossThreadCall>& call) {
    boost::lock_guard<boost::mutex> lock(m_pendingMutex);
    m_pending.erase(call);
}

}  // namespace FB
