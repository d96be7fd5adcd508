#pragma once
#include <boost/function.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/BrowserHost.h"
#include "framework/ModuleThreads.h"
#include "framework/abi/NpAbi.h"

namespace FB {
namespace Npapi {

struct NPJavascriptObject;

// The browser host of one NPAPI instance. It owns every browser object the plug-in
// holds through an NPObjectAPI (by ticket, so that a release from any thread is safe)
// and the NPObject of every plug-in object it has handed to the page.
class NpapiBrowserHost : public BrowserHost {
public:
    NpapiBrowserHost(const NPNetscapeFuncs& funcs, NPP npp);
    ~NpapiBrowserHost() override;

    bool isMainThread() const override;
    bool ScheduleOnMainThread(const boost::function<void()>& fn) override;
    // Through the browser's timers; a browser without them (QtWebKit leaves them empty)
    // or one that refuses the timer gets a wait on a module thread instead.
    bool ScheduleDelayed(unsigned delayMs, const boost::function<void()>& fn) override;
    JSObjectPtr getDOMWindow() override;
    void freeRetainedObjects() override;
    void shutdown() override;

    // Browser calls; main thread only.
    NPIdentifier GetStringIdentifier(const std::string& name) const;
    std::string StringFromIdentifier(NPIdentifier id) const;
    NPObject* CreateObject(NPClass* npClass) const;
    NPObject* RetainObject(NPObject* obj) const;
    void ReleaseObject(NPObject* obj) const;
    void ReleaseVariantValue(NPVariant* value) const;
    bool Invoke(NPObject* obj, NPIdentifier method, const NPVariant* args, uint32_t count, NPVariant* result) const;
    bool InvokeDefault(NPObject* obj, const NPVariant* args, uint32_t count, NPVariant* result) const;
    bool GetProperty(NPObject* obj, NPIdentifier name, NPVariant* result) const;
    bool SetProperty(NPObject* obj, NPIdentifier name, const NPVariant* value) const;
    bool HasProperty(NPObject* obj, NPIdentifier name) const;
    bool HasMethod(NPObject* obj, NPIdentifier name) const;
    NPError GetValue(NPNVariable variable, void* value) const;
    NPError SetValue(NPPVariable variable, void* value) const;

    // Script values across the boundary; main thread only. Browser objects become
    // JSObjects, the plug-in's own objects come back as the JSAPI they wrap.
    variant getVariant(const NPVariant* value);
    // Fills dst; its string and object belong to dst (ReleaseVariantValue frees them).
    void getNPVariant(NPVariant* dst, const variant& value);
    // The one NPObject of a plug-in object, retained for the caller.
    NPObject* getJSAPIWrapper(const JSAPIPtr& api);
    void wrapperGone(NPJavascriptObject* wrapper);

    // Browser objects held by NPObjectAPI. hold and find run on the main thread;
    // drop runs anywhere and defers the release to the main thread.
    uint64_t holdObject(NPObject* obj);
    NPObject* findObject(uint64_t ticket) const;
    void dropObject(uint64_t ticket);

    NPP getNPP() const { return m_npp; }
    // The browser's calls back into the host (async calls and timers).
    void runQueued();
    void timerFired(uint32_t timerId);

private:
    void releaseDeferred();
    bool scheduleAfterWait(unsigned delayMs, const boost::function<void()>& fn);
    void waitEnded(uint64_t waitId);

    const NPNetscapeFuncs& m_funcs;
    NPP m_npp;
    const std::thread::id m_mainThread;
    const uint64_t m_id;

    mutable boost::mutex m_mutex;  // guards the queue, the deferred releases and the flag
    std::deque<boost::function<void()>> m_queue;
    std::vector<NPObject*> m_deferredRelease;
    std::map<uint64_t, NPObject*> m_held;
    uint64_t m_nextTicket = 1;

    // Main thread only.
    std::map<uint32_t, boost::function<void()>> m_timers;
    // Calls waiting on a module thread, and those threads (interrupted at shutdown).
    std::map<uint64_t, boost::function<void()>> m_waits;
    std::map<uint64_t, ModuleThreads::Ticket> m_waiters;
    uint64_t m_nextWait = 1;
    std::map<const JSAPI*, NPJavascriptObject*> m_wrappers;
};

typedef boost::shared_ptr<NpapiBrowserHost> NpapiBrowserHostPtr;

}  // namespace Npapi
}  // namespace FB
