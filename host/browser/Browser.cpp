/*
 * Hosts NPAPI plug-ins in-process without a real browser. A Browser owns a shared BrowserState,
 * which holds the function table handed to plug-ins, the page window object, queued async calls,
 * timers and page tasks. Browser::load opens a library as a Module, and Module::embed creates
 * Instances whose NPP is registered as live in that state. Posted calls are accepted only for live
 * NPPs, and destroying an instance forgets its NPP, so its pending calls and timers never run
 * afterwards. pump runs ready work on the calling thread, and only one Browser may exist at a time
 * because it is reached through a process-wide pointer.
 */
#include "host/browser/Browser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "host/browser/BrowserState.h"
#include "host/browser/InstanceState.h"

namespace nphost {
namespace {
// Atomic, so any thread may read the current Browser while the constructor or destructor sets it.
std::atomic<BrowserState*> g_browser{nullptr};
}

BrowserState* currentBrowser() { return g_browser.load(); }
void setCurrentBrowser(BrowserState* state) { g_browser.store(state); }

// ---- BrowserState ----

bool BrowserState::isLive(NPP npp) {
    // Callers hold mutex; liveInstances is a plain vector searched linearly.
    return std::find(liveInstances.begin(), liveInstances.end(), npp) != liveInstances.end();
}

void BrowserState::post(NPP npp, void (*fn)(void*), void* data) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The liveness check and the push happen under the same lock that forget takes, so a call
        // posted after forget is never queued; the notify happens after the lock is released.
        if (!isLive(npp) || !fn) return;  // a destroyed instance's calls are dropped
        queue.push_back(AsyncCall{npp, fn, data});
    }
    wake.notify_all();
}

void BrowserState::forget(NPP npp) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        liveInstances.erase(std::remove(liveInstances.begin(), liveInstances.end(), npp), liveInstances.end());
        // Forgetting drops the instance's queued calls too; timers are erased outside the lock.
        queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const AsyncCall& c) { return c.npp == npp; }),
                    queue.end());
    }
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.npp == npp; }),
                 timers.end());
}

std::size_t BrowserState::runReady() {
    std::size_t ran = 0;
    std::deque<AsyncCall> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The whole queue is taken at once, so calls posted by a running callback wait for the
        // next pass, and each fn runs without the lock held, so it may post or forget freely.
        batch.swap(queue);
    }
    for (const AsyncCall& call : batch) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!isLive(call.npp)) continue;  // destroyed by an earlier call of this batch
        }
        call.fn(call.data);
        ++ran;
    }
    // Due timers are collected by id before any runs, because a callback may schedule or
    // unschedule timers and invalidate iteration; one `now` serves the whole pass.
    auto now = std::chrono::steady_clock::now();
    std::vector<uint32_t> due;
    for (const Timer& timer : timers)
        if (timer.due <= now) due.push_back(timer.id);
    for (uint32_t id : due) {
        auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; });
        if (it == timers.end()) continue;  // unscheduled by an earlier callback
        // The timer is copied before erase invalidates it. A repeating timer is rescheduled from
        // now, not from its old due time: a 100 ms timer pumped 250 ms late runs once, and is next
        // due now+100 ms.
        Timer timer = *it;
        if (timer.repeat)
            it->due = now + std::chrono::milliseconds(timer.interval);
        else
            timers.erase(it);
        timer.fn(timer.npp, timer.id);
        ++ran;
    }
    // Tasks queued by a running task land in the emptied pageTasks and run on the next pass.
    std::deque<std::function<void()>> tasks;
    tasks.swap(pageTasks);
    for (const auto& task : tasks) {
        task();
        ++ran;
    }
    // The count covers calls, timers and tasks run; zero means nothing was ready.
    return ran;
}

// ---- Browser ----

Browser::Browser(const BrowserOptions& options) : m_state(std::make_shared<BrowserState>()) {
    // The check runs before anything global is touched, so a refused second Browser leaves the
    // current one in place.
    if (currentBrowser()) throw std::logic_error("one nphost::Browser at a time");
    fillBrowserFuncs(m_state->funcs);
    // With timers disabled, the plug-in sees null scheduletimer and unscheduletimer entries.
    if (!options.timers) {
        m_state->funcs.scheduletimer = nullptr;
        m_state->funcs.unscheduletimer = nullptr;
    }
    setCurrentBrowser(m_state.get());
    m_state->window = Object(newPageObject());
    release(m_state->window.get());  // the handle holds the one reference
}

Browser::~Browser() {
    m_state->window = Object();
    setCurrentBrowser(nullptr);
}

// The new object arrives with a reference of its own; the handle takes another, and releasing the
// first leaves the handle holding the only one.
Object Browser::function(PageFunction fn) {
    NPObject* obj = newPageFunction(std::move(fn));
    Object handle(obj);
    release(obj);
    return handle;
}

Object Browser::object() {
    NPObject* obj = newPageObject();
    Object handle(obj);
    release(obj);
    return handle;
}

Object Browser::window() { return m_state->window; }

void Browser::queueTask(std::function<void()> task) { m_state->pageTasks.push_back(std::move(task)); }

std::size_t Browser::pump(std::chrono::milliseconds maxWait) {
    auto deadline = std::chrono::steady_clock::now() + maxWait;
    for (;;) {
        // Returns as soon as a pass ran anything. Otherwise it sleeps until the earlier of the
        // deadline and the nearest timer, or until a post wakes it: with maxWait 200 ms and a
        // timer due in 30 ms, it waits 30 ms and loops.
        std::size_t ran = m_state->runReady();
        if (ran > 0) return ran;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return 0;
        auto until = deadline;
        for (const Timer& timer : m_state->timers)
            until = std::min(until, timer.due);
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->wake.wait_until(lock, until, [&] { return !m_state->queue.empty(); });
    }
}

bool Browser::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each pump is capped at 50 ms so done() is rechecked often: a 120 ms timeout gives pumps of
    // 50, 50 and 20 ms. At the deadline done() is asked once more, so a condition met in the last
    // pump still counts.
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return done();
        pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                      std::chrono::milliseconds(50)));
    }
    return true;
}

const NPNetscapeFuncs& Browser::functions() const { return m_state->funcs; }

std::vector<std::string> Browser::pageErrors() const { return m_state->pageErrors; }

std::size_t Browser::offThreadCalls() const { return m_state->offThreadCalls.load(); }

std::size_t Browser::livePluginObjects() const { return countPluginObjects(); }

std::unique_ptr<Module> Browser::load(const std::string& path) {
    auto state = std::make_shared<Module::State>();
    state->browser = m_state;
    state->path = path;
    // RTLD_NOW resolves all symbols now, so an unresolved one fails here rather than at a first
    // call; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    state->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!state->handle) {
        const char* error = dlerror();
        throw LoadError(error ? error : "dlopen failed: " + path);
    }
    auto resolve = [&](const char* name) { return dlsym(state->handle, name); };
    state->getMIMEDescription = reinterpret_cast<NP_GetMIMEDescriptionFunc>(resolve("NP_GetMIMEDescription"));
    state->getValue = reinterpret_cast<NP_GetValueFunc>(resolve("NP_GetValue"));
    state->initialize = reinterpret_cast<NP_InitializeFunc>(resolve("NP_Initialize"));
    state->shutdown = reinterpret_cast<NP_ShutdownFunc>(resolve("NP_Shutdown"));
    // Every failure after dlopen closes the library before throwing; after a successful
    // NP_Initialize, shutdown runs first.
    auto fail = [&](const std::string& why) {
        dlclose(state->handle);
        throw LoadError(path + ": " + why);
    };
    if (!state->getMIMEDescription || !state->initialize || !state->shutdown)
        fail("not an NPAPI plug-in (NP_GetMIMEDescription, NP_Initialize or NP_Shutdown missing)");
    const char* mime = state->getMIMEDescription();
    // A usable description is non-empty and contains a ':' separator.
    if (!mime || !*mime || !std::strchr(mime, ':')) fail("no MIME description");
    // size is set before NP_Initialize fills the table, so the plug-in can see how large the table
    // is.
    state->funcs.size = sizeof state->funcs;
    NPError error = state->initialize(&m_state->funcs, &state->funcs);
    if (error != NPERR_NO_ERROR) fail("NP_Initialize failed with " + std::to_string(error));
    if (!state->funcs.newp || !state->funcs.destroy || !state->funcs.getvalue) {
        state->shutdown();
        fail("plug-in function table incomplete");
    }
    state->loaded = true;
    return std::unique_ptr<Module>(new Module(state));
}

// ---- Module ----

Module::Module(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Module::~Module() { unload(); }

std::string Module::mimeDescription() const {
    const char* mime = m_state->loaded ? m_state->getMIMEDescription() : nullptr;
    return mime ? mime : "";
}

namespace {
std::string moduleString(Module::State& state, NPPVariable variable) {
    const char* text = nullptr;
    // getValue is optional; a null NPP asks the module, not an instance.
    if (!state.loaded || !state.getValue || state.getValue(nullptr, variable, &text) != NPERR_NO_ERROR || !text)
        return std::string();
    return text;
}
}  // namespace

std::string Module::name() const { return moduleString(*m_state, NPPVpluginNameString); }
std::string Module::description() const { return moduleString(*m_state, NPPVpluginDescriptionString); }
const NPPluginFuncs& Module::pluginFuncs() const { return m_state->funcs; }

std::unique_ptr<Instance> Module::embed(const std::string& mimeType, const Params& params) {
    if (!m_state->loaded) throw LoadError("module not loaded");
    auto state = std::make_shared<Instance::State>();
    state->browser = m_state->browser;
    state->module = m_state.get();
    state->mimeType = mimeType;
    for (const auto& param : params) {
        state->names.push_back(param.first);
        state->values.push_back(param.second);
    }
    // ndata points back at the State, so code given only the NPP can reach the instance's state.
    state->npp.ndata = state.get();
    // The module keeps every instance state so unload can destroy those still alive.
    m_state->instances.push_back(state);
    {
        std::lock_guard<std::mutex> lock(state->browser->mutex);
        // The NPP is registered live before NPP_New, so calls the plug-in posts during NPP_New are
        // accepted.
        state->browser->liveInstances.push_back(&state->npp);
    }
    state->alive = true;
    std::vector<char*> argn, argv;
    for (std::size_t i = 0; i < state->names.size(); ++i) {
        // The names and values live in the State, so these char pointers stay valid for as long as
        // the instance.
        argn.push_back(&state->names[i][0]);
        argv.push_back(&state->values[i][0]);
    }
    NPError error = m_state->funcs.newp(&state->mimeType[0], &state->npp, NP_EMBED, static_cast<int16_t>(argn.size()),
                                        argn.data(), argv.data(), nullptr);
    if (error != NPERR_NO_ERROR) {
        // A failed NPP_New is marked dead and forgotten, so its queued calls are dropped and a
        // later destroy does nothing.
        state->alive = false;
        state->browser->forget(&state->npp);
        throw LoadError("NPP_New failed with " + std::to_string(error));
    }
    std::unique_ptr<Instance> instance(new Instance(state));
    // Fetching the scriptable object here makes embed throw ScriptError for a plug-in without one.
    instance->scriptable();
    return instance;
}

void Module::unload() {
    if (!m_state->loaded) return;
    // Instances are destroyed before NP_Shutdown; destroy does nothing for those already gone.
    for (auto& instance : m_state->instances)
        instance->destroy();
    m_state->shutdown();
    m_state->loaded = false;
    // The library is closed only after shutdown, since its code is unmapped afterwards.
    dlclose(m_state->handle);
    m_state->handle = nullptr;
}

// ---- Instance ----

Instance::Instance(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Instance::~Instance() { destroy(); }

Object Instance::scriptable() {
    if (!m_state->alive) throw ScriptError("The plug-in instance has been destroyed");
    // The scriptable object is asked for once and cached for later calls.
    if (!m_state->scriptable) {
        NPObject* obj = nullptr;
        if (m_state->module->funcs.getvalue(&m_state->npp, NPPVpluginScriptableNPObject, &obj) != NPERR_NO_ERROR ||
            !obj)
            throw ScriptError("The plug-in has no scriptable object");
        m_state->scriptable = Object(obj);
        release(obj);  // the handle holds its own reference
    }
    return m_state->scriptable;
}

namespace {
std::string instanceString(Instance::State& state, NPPVariable variable) {
    const char* text = nullptr;
    if (!state.alive || state.module->funcs.getvalue(&state.npp, variable, &text) != NPERR_NO_ERROR || !text)
        return std::string();
    return text;
}
}  // namespace

std::string Instance::pluginName() const { return instanceString(*m_state, NPPVpluginNameString); }
std::string Instance::pluginDescription() const { return instanceString(*m_state, NPPVpluginDescriptionString); }

void Instance::setWindow(void* handle, uint32_t width, uint32_t height) {
    if (!m_state->alive || !m_state->module->funcs.setwindow) return;
    m_state->window.window = handle;
    m_state->window.width = width;
    m_state->window.height = height;
    m_state->window.type = NPWindowTypeWindow;
    // A null handle passes a null window to the plug-in.
    m_state->module->funcs.setwindow(&m_state->npp, handle ? &m_state->window : nullptr);
}

void Instance::destroy() { m_state->destroy(); }

bool Instance::alive() const { return m_state->alive; }

NPP Instance::npp() const { return &m_state->npp; }

void Instance::State::destroy() {
    // exchange makes teardown run at most once, however often destroy is called.
    if (!alive.exchange(false)) return;
    NPSavedData* saved = nullptr;
    module->funcs.destroy(&npp, &saved);
    if (saved) {
        std::free(saved->buf);
        std::free(saved);
    }
    // The scriptable reference is dropped and the NPP's other references killed before forget
    // removes it from the live list.
    scriptable = Object();
    killReferencesOf(&npp);
    browser->forget(&npp);
}

}  // namespace nphost
