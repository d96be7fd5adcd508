/*
 * Bridges one plug-in instance to the browser's function table. It runs plug-in work on the main
 * thread through a queue fed by pluginthreadasynccall, and runs delayed work through browser
 * timers or, without them, through a waiting module thread. It holds page objects under tickets,
 * releasing them only on the main thread and deferring releases asked for elsewhere. It keeps one
 * NPJavascriptObject wrapper per plug-in object, and converts values between variant and NPVariant
 * in both directions. shutdown marks the host down under m_mutex, then drops pending work, cuts
 * the page's wrappers off from the plug-in and releases the held objects.
 */
#include "framework/npapi/NpapiBrowserHost.h"

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>

#include "framework/npapi/NPJavascriptObject.h"
#include "framework/npapi/NPObjectAPI.h"
#include "framework/npapi/NpapiPlugin.h"

namespace FB {
namespace Npapi {
namespace {

// Async calls from the browser carry only a number: the host they were queued for may
// be gone by the time the browser runs them.
boost::mutex g_registryMutex;
// Maps each host id to its host. An entry is added the first time a host schedules main-thread
// work and is erased by the host's destructor.
std::map<uint64_t, boost::weak_ptr<NpapiBrowserHost>> g_registry;
// Ids start at 1 and are never reused, so a late callback for a destroyed host finds no entry
// instead of reaching a newer host.
std::atomic<uint64_t> g_nextHostId{1};

// The host is locked under the registry lock, but its queue runs after the lock is let go; queued
// work that schedules more would otherwise block on the same non-recursive mutex.
void asyncCallback(void* data) {
    boost::shared_ptr<NpapiBrowserHost> host;
    {
        boost::lock_guard<boost::mutex> lock(g_registryMutex);
        auto it = g_registry.find(reinterpret_cast<uintptr_t>(data));
        if (it != g_registry.end()) host = it->second.lock();
    }
    if (host) host->runQueued();
}

// A timer that fires for an instance already destroyed finds no plug-in and does nothing.
void timerCallback(NPP npp, uint32_t timerId) {
    boost::shared_ptr<NpapiPlugin> plugin = NpapiPlugin::fromNPP(npp);
    if (plugin) plugin->host()->timerFired(timerId);
}

// Takes the one call kept under key and runs it; a key already taken runs nothing.
template <class Key>
void runOnce(std::map<Key, boost::function<void()>>& calls, Key key) {
    // The call is taken out of the map before it runs, so it may add new entries to the map, and a
    // second firing with the same key runs nothing.
    auto it = calls.find(key);
    if (it == calls.end()) return;
    boost::function<void()> fn;
    fn.swap(it->second);
    calls.erase(it);
    try {
        fn();
    } catch (...) {
        // Delayed work reports through its own means; nothing may reach the browser.
    }
}

}  // namespace

// isMainThread compares against the thread that built the host.
NpapiBrowserHost::NpapiBrowserHost(const NPNetscapeFuncs& funcs, NPP npp)
    : m_funcs(funcs), m_npp(npp), m_mainThread(std::this_thread::get_id()), m_id(g_nextHostId++) {}

// The registry entry goes first, so callbacks still queued in the browser find no host.
NpapiBrowserHost::~NpapiBrowserHost() {
    {
        boost::lock_guard<boost::mutex> lock(g_registryMutex);
        g_registry.erase(m_id);
    }
    // A host that was never shut down lets its objects go here if it can do so safely.
    if (isMainThread()) freeRetainedObjects();
}

bool NpapiBrowserHost::isMainThread() const { return std::this_thread::get_id() == m_mainThread; }

// Answers false when the browser has no async call or the host is shut down; in that case fn is
// not kept.
bool NpapiBrowserHost::ScheduleOnMainThread(const boost::function<void()>& fn) {
    if (!m_funcs.pluginthreadasynccall) return false;
    {
        boost::lock_guard<boost::mutex> lock(g_registryMutex);
        if (!g_registry.count(m_id))
            g_registry[m_id] = boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    }
    // The flag is checked and the browser asked under one lock: after shutdown has taken
    // it, nothing reaches the browser for this instance any more.
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (isShutDown()) return false;
    // Each push asks the browser for one callback. Every callback drains the whole queue, so later
    // callbacks may find it empty.
    m_queue.push_back(fn);
    m_funcs.pluginthreadasynccall(m_npp, &asyncCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(m_id)));
    return true;
}

// Only for main-thread callers. A timer id of 0 means the browser has no timers or refused one,
// and the call falls back to a waiting thread.
bool NpapiBrowserHost::ScheduleDelayed(unsigned delayMs, const boost::function<void()>& fn) {
    if (!isMainThread() || isShutDown()) return false;
    uint32_t id = m_funcs.scheduletimer ? m_funcs.scheduletimer(m_npp, delayMs, false, &timerCallback) : 0;
    if (id == 0) return scheduleAfterWait(delayMs, fn);
    // Timers are one-shot; the entry is removed by runOnce when the timer fires, or dropped by
    // shutdown.
    m_timers[id] = fn;
    return true;
}

// The thread only waits and then asks for the main thread; fn stays here, on the main
// thread, and is dropped there when the host shuts down first. Shutdown interrupts the
// wait, and unloading the module interrupts and joins the thread.
bool NpapiBrowserHost::scheduleAfterWait(unsigned delayMs, const boost::function<void()>& fn) {
    if (!m_funcs.pluginthreadasynccall) return false;
    // Only main-thread code reaches here, through ScheduleDelayed, so the counter and both maps
    // need no lock.
    const uint64_t waitId = m_nextWait++;
    boost::weak_ptr<NpapiBrowserHost> weakHost = boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    // The thread holds the host only weakly: a host destroyed during the sleep gets no callback.
    auto wait = [weakHost, delayMs, waitId] {
        boost::this_thread::sleep(boost::posix_time::milliseconds(delayMs));  // an interruption point
        if (auto host = weakHost.lock())
            host->ScheduleOnMainThread([weakHost, waitId] {
                if (auto h = weakHost.lock()) h->waitEnded(waitId);
            });
    };
    ModuleThreads::Ticket waiter = 0;
    // When the thread cannot start, fn is not stored and the caller sees false.
    if (!ModuleThreads::instance().start(wait, {}, {}, &waiter)) return false;
    // Storing fn after the thread starts is enough: waitEnded runs only from the main-thread
    // queue, which cannot run before this main-thread call returns.
    m_waits[waitId] = fn;
    m_waiters[waitId] = waiter;
    return true;
}

// Deferred releases are done first. Each item is popped under the lock and run outside it, because
// running work may schedule more work, which takes m_mutex; items added during the run are run in
// the same pass.
void NpapiBrowserHost::runQueued() {
    releaseDeferred();
    for (;;) {
        boost::function<void()> fn;
        {
            boost::lock_guard<boost::mutex> lock(m_mutex);
            if (m_queue.empty()) return;
            fn.swap(m_queue.front());
            m_queue.pop_front();
        }
        try {
            fn();
        } catch (...) {
            // Queued work reports through its own means; nothing may reach the browser.
        }
    }
}

void NpapiBrowserHost::timerFired(uint32_t timerId) { runOnce(m_timers, timerId); }

// The waiting thread has ended, so its ticket is no longer needed for interruption.
void NpapiBrowserHost::waitEnded(uint64_t waitId) {
    m_waiters.erase(waitId);
    runOnce(m_waits, waitId);
}

// Pending work, timers and waits are moved into locals and destroyed only at the end, after the
// wrappers are cut. Page objects that their captures still hold are then released through
// dropObject while the host's table still lists them, and freeRetainedObjects releases the rest.
void NpapiBrowserHost::shutdown() {
    std::deque<boost::function<void()>> queued;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        markShutDown();
        queued.swap(m_queue);
    }
    failPendingCalls();
    std::map<uint32_t, boost::function<void()>> timers;
    timers.swap(m_timers);
    if (m_funcs.unscheduletimer)
        for (const auto& timer : timers)
            m_funcs.unscheduletimer(m_npp, timer.first);
    std::map<uint64_t, boost::function<void()>> waits;
    waits.swap(m_waits);
    for (const auto& waiter : m_waiters)
        ModuleThreads::instance().interrupt(waiter.second);
    m_waiters.clear();
    // Plug-in objects the page may still hold no longer reach the plug-in.
    std::vector<JSAPIPtr> apis;
    // Each wrapper loses its api and key, so calls from the page fail in the wrapper and its later
    // deallocation skips the map. The api pointers are let go only after the map is cleared.
    for (auto& wrapper : m_wrappers) {
        apis.push_back(wrapper.second->api);
        wrapper.second->api.reset();
        wrapper.second->key = nullptr;
    }
    m_wrappers.clear();
    apis.clear();
    queued.clear();
    timers.clear();
    waits.clear();
    freeRetainedObjects();
}

// Objects are collected under the lock and released outside it, so no browser call runs while
// m_mutex is held.
void NpapiBrowserHost::freeRetainedObjects() {
    std::vector<NPObject*> objects;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        for (const auto& held : m_held)
            objects.push_back(held.second);
        m_held.clear();
        objects.insert(objects.end(), m_deferredRelease.begin(), m_deferredRelease.end());
        m_deferredRelease.clear();
    }
    for (NPObject* obj : objects)
        ReleaseObject(obj);
}

void NpapiBrowserHost::releaseDeferred() {
    std::vector<NPObject*> objects;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        objects.swap(m_deferredRelease);
    }
    for (NPObject* obj : objects)
        ReleaseObject(obj);
}

// The object is retained before it is listed. A ticket that has been dropped later finds nothing,
// while a bare pointer would still point at the released object.
uint64_t NpapiBrowserHost::holdObject(NPObject* obj) {
    RetainObject(obj);
    boost::lock_guard<boost::mutex> lock(m_mutex);
    uint64_t ticket = m_nextTicket++;
    m_held[ticket] = obj;
    return ticket;
}

NPObject* NpapiBrowserHost::findObject(uint64_t ticket) const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    auto it = m_held.find(ticket);
    return it == m_held.end() ? nullptr : it->second;
}

// Does nothing when the ticket is already gone. Off the main thread, the object joins
// m_deferredRelease and an empty task is queued, because each queue run starts with
// releaseDeferred.
void NpapiBrowserHost::dropObject(uint64_t ticket) {
    NPObject* obj = nullptr;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        auto it = m_held.find(ticket);
        if (it == m_held.end()) return;  // already let go (shutdown, freeRetainedObjects)
        obj = it->second;
        m_held.erase(it);
        if (!isMainThread()) {
            // Browser objects are released on the main thread only.
            m_deferredRelease.push_back(obj);
            obj = nullptr;
        }
    }
    if (!obj) {
        ScheduleOnMainThread([] {});  // the queue's run releases the deferred objects
        return;
    }
    ReleaseObject(obj);
}

JSObjectPtr NpapiBrowserHost::getDOMWindow() {
    NPObject* window = nullptr;
    // After shutdown, or when the browser has no window object, the result is an empty pointer.
    if (isShutDown() || GetValue(NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) return JSObjectPtr();
    auto self = boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    JSObjectPtr wrapped = boost::make_shared<NPObjectAPI>(window, self);
    ReleaseObject(window);  // the browser gave it retained; the wrapper holds its own
    return wrapped;
}

// ---- browser calls ----

NPIdentifier NpapiBrowserHost::GetStringIdentifier(const std::string& name) const {
    return m_funcs.getstringidentifier(name.c_str());
}

// Integer identifiers become decimal text, e.g. the identifier for index 3 gives "3".
// Browser-allocated UTF-8 text is copied and then freed with memfree.
std::string NpapiBrowserHost::StringFromIdentifier(NPIdentifier id) const {
    if (m_funcs.identifierisstring && !m_funcs.identifierisstring(id))
        return std::to_string(m_funcs.intfromidentifier(id));
    NPUTF8* text = m_funcs.utf8fromidentifier(id);
    if (!text) return std::string();
    std::string name(text);
    m_funcs.memfree(text);
    return name;
}

NPObject* NpapiBrowserHost::CreateObject(NPClass* npClass) const { return m_funcs.createobject(m_npp, npClass); }
NPObject* NpapiBrowserHost::RetainObject(NPObject* obj) const { return m_funcs.retainobject(obj); }
void NpapiBrowserHost::ReleaseObject(NPObject* obj) const { m_funcs.releaseobject(obj); }
void NpapiBrowserHost::ReleaseVariantValue(NPVariant* value) const { m_funcs.releasevariantvalue(value); }

bool NpapiBrowserHost::Invoke(NPObject* obj, NPIdentifier method, const NPVariant* args, uint32_t count,
                              NPVariant* result) const {
    return m_funcs.invoke(m_npp, obj, method, args, count, result);
}

bool NpapiBrowserHost::InvokeDefault(NPObject* obj, const NPVariant* args, uint32_t count, NPVariant* result) const {
    return m_funcs.invokeDefault(m_npp, obj, args, count, result);
}

bool NpapiBrowserHost::GetProperty(NPObject* obj, NPIdentifier name, NPVariant* result) const {
    return m_funcs.getproperty(m_npp, obj, name, result);
}

bool NpapiBrowserHost::SetProperty(NPObject* obj, NPIdentifier name, const NPVariant* value) const {
    return m_funcs.setproperty(m_npp, obj, name, value);
}

bool NpapiBrowserHost::HasProperty(NPObject* obj, NPIdentifier name) const {
    return m_funcs.hasproperty(m_npp, obj, name);
}

bool NpapiBrowserHost::HasMethod(NPObject* obj, NPIdentifier name) const { return m_funcs.hasmethod(m_npp, obj, name); }

NPError NpapiBrowserHost::GetValue(NPNVariable variable, void* value) const {
    if (!m_funcs.getvalue) return NPERR_GENERIC_ERROR;
    return m_funcs.getvalue(m_npp, variable, value);
}

NPError NpapiBrowserHost::SetValue(NPPVariable variable, void* value) const {
    if (!m_funcs.setvalue) return NPERR_GENERIC_ERROR;
    return m_funcs.setvalue(m_npp, variable, value);
}

// ---- values ----

variant NpapiBrowserHost::getVariant(const NPVariant* value) {
    // Void and unknown types become an empty variant. Browser Int32 values become a 32-bit int.
    switch (value->type) {
    case NPVariantType_Null:
        return variant(FBNull());
    case NPVariantType_Bool:
        return variant(value->value.boolValue);
    case NPVariantType_Int32:
        return variant(static_cast<int>(value->value.intValue));
    case NPVariantType_Double:
        return variant(value->value.doubleValue);
    // The length is passed explicitly because an NPString is not required to end with a NUL.
    case NPVariantType_String:
        return variant(
            std::string(value->value.stringValue.UTF8Characters ? value->value.stringValue.UTF8Characters : "",
                        value->value.stringValue.UTF8Length));
    case NPVariantType_Object: {
        NPObject* obj = value->value.objectValue;
        if (!obj) return variant(FBNull());
        // A wrapper of the plug-in's own object gives back that object rather than a page object.
        // A wrapper cut off by shutdown gives null.
        if (NPJavascriptObject::isWrapper(obj)) {
            JSAPIPtr api = static_cast<NPJavascriptObject*>(obj)->api;
            return api ? variant(api) : variant(FBNull());
        }
        auto self = boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
        // Any other object gets a new NPObjectAPI, which retains its own reference, so the caller
        // may release the NPVariant afterwards.
        return variant(JSObjectPtr(boost::make_shared<NPObjectAPI>(obj, self)));
    }
    case NPVariantType_Void:
    default:
        return variant();
    }
}

// dst starts Void, and an empty variant leaves it so.
void NpapiBrowserHost::getNPVariant(NPVariant* dst, const variant& value) {
    dst->type = NPVariantType_Void;
    dst->value.objectValue = nullptr;
    if (value.empty()) return;
    if (value.is_null()) {
        dst->type = NPVariantType_Null;
    } else if (value.is_of_type<bool>()) {
        dst->type = NPVariantType_Bool;
        dst->value.boolValue = value.get<bool>();
    } else if (value.is_of_type<int32_t>()) {
        dst->type = NPVariantType_Int32;
        dst->value.intValue = value.get<int32_t>();
    } else if (value.is_of_type<int64_t>()) {
        int64_t v = value.get<int64_t>();
        // A 64-bit value that fits stays an integer, e.g. -1 becomes Int32 -1, while 5000000000
        // becomes Double 5e9.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
            dst->type = NPVariantType_Int32;
            dst->value.intValue = static_cast<int32_t>(v);
        } else {
            dst->type = NPVariantType_Double;
            dst->value.doubleValue = static_cast<double>(v);
        }
    } else if (value.is_of_type<double>()) {
        dst->type = NPVariantType_Double;
        dst->value.doubleValue = value.get<double>();
    } else if (value.is_of_type<std::string>()) {
        const std::string& text = value.get<std::string>();
        // The limit keeps text.size() + 1 within uint32_t for memalloc.
        if (text.size() >= std::numeric_limits<uint32_t>::max()) throw script_error("String too long");
        // The copy includes the NUL and lives in browser memory, so releasevariantvalue can free
        // it.
        auto* chars = static_cast<NPUTF8*>(m_funcs.memalloc(static_cast<uint32_t>(text.size() + 1)));
        if (!chars) throw script_error("Out of memory");
        std::memcpy(chars, text.c_str(), text.size() + 1);
        dst->type = NPVariantType_String;
        dst->value.stringValue.UTF8Characters = chars;
        dst->value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
    } else if (value.is_of_type<JSObjectPtr>()) {
        const JSObjectPtr& obj = value.get<JSObjectPtr>();
        NPObject* np = nullptr;
        // A page object gives back its own NPObject, retained for dst. A page object already
        // released gives Null.
        if (auto* page = dynamic_cast<NPObjectAPI*>(obj.get())) {
            np = page->getNPObject();
            if (np) RetainObject(np);
        } else if (obj) {
            np = getJSAPIWrapper(obj);
        }
        if (np) {
            dst->type = NPVariantType_Object;
            dst->value.objectValue = np;
        } else {
            dst->type = NPVariantType_Null;
        }
    } else if (value.is_of_type<JSAPIPtr>()) {
        NPObject* np = getJSAPIWrapper(value.get<JSAPIPtr>());
        if (np) {
            dst->type = NPVariantType_Object;
            dst->value.objectValue = np;
        } else {
            dst->type = NPVariantType_Null;
        }
    }
}

// Returns a retained NPObject, or null when the api is empty, the host is shut down or creation
// fails. There is one wrapper per plug-in object: a cached wrapper is retained again, while a new
// one comes from createobject already retained for the caller.
NPObject* NpapiBrowserHost::getJSAPIWrapper(const JSAPIPtr& api) {
    if (!api || isShutDown()) return nullptr;
    auto it = m_wrappers.find(api.get());
    if (it != m_wrappers.end()) return RetainObject(it->second);
    NPObject* obj = CreateObject(&NPJavascriptObject::npClass);
    if (!obj) return nullptr;
    auto* wrapper = static_cast<NPJavascriptObject*>(obj);
    wrapper->host = boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    wrapper->api = api;
    wrapper->key = api.get();
    // The map holds no reference of its own. wrapperGone removes the entry when the browser
    // deallocates the wrapper.
    m_wrappers[api.get()] = wrapper;
    return obj;
}

// A null key means shutdown has already cleared the map. The pointer comparison keeps a newer
// wrapper for the same object from being erased.
void NpapiBrowserHost::wrapperGone(NPJavascriptObject* wrapper) {
    if (!wrapper->key) return;
    auto it = m_wrappers.find(wrapper->key);
    if (it != m_wrappers.end() && it->second == wrapper) m_wrappers.erase(it);
}

}  // namespace Npapi
}  // namespace FB
