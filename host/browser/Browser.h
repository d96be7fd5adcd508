#pragma once
// The browser stand-in: loads NPAPI plug-in modules, embeds instances, gives page
// functions to them and runs the main-thread queue. The thread that makes the Browser is
// its main thread; every call here belongs on it.
//
//   nphost::Browser browser;
//   auto module = browser.load(SPINDRA_PLUGIN_PATH);
//   auto instance = module->embed("application/quorin-spindra-sync", {{"onload", "ready"}});
//   nphost::Object plugin = instance->scriptable();
//   plugin.call("echo", {std::string("hi")});
//   browser.pumpUntil([&] { return done; }, std::chrono::seconds(5));
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/browser/Value.h"

namespace nphost {

class Module;
class Instance;
struct BrowserState;

typedef std::vector<std::pair<std::string, std::string>> Params;
// A page function: answers a value or throws ScriptError (the script raised).
typedef std::function<Value(const Args&)> PageFunction;

class LoadError : public std::runtime_error {
public:
    explicit LoadError(const std::string& text) : std::runtime_error(text) {}
};

// What the browser offers its plug-ins.
struct BrowserOptions {
    // NPN_ScheduleTimer and NPN_UnscheduleTimer in the function table; a browser may leave
    // them empty (QtWebKit does).
    bool timers = true;
};

class Browser {
public:
    explicit Browser(const BrowserOptions& options = BrowserOptions());
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // dlopen (RTLD_NOW | RTLD_LOCAL), NP_* resolved, MIME description checked,
    // NP_Initialize called. Throws LoadError.
    std::unique_ptr<Module> load(const std::string& path);

    // A page function as a script object (a plug-in calls it with InvokeDefault).
    Object function(PageFunction fn);
    // A plain page object with properties.
    Object object();
    // The page's window object: its properties are the page's globals.
    Object window();

    // A task of the page's own, as its setTimeout(task, 0) queues it: it runs on the main
    // thread once the work running now (a page function the plug-in called) has returned,
    // behind what is due already. Main thread only.
    void queueTask(std::function<void()> task);

    // Runs queued main-thread work (plug-in async calls, due timers, page tasks). Waits up to
    // maxWait for the first piece of work; answers how many ran.
    std::size_t pump(std::chrono::milliseconds maxWait = std::chrono::milliseconds(0));
    // Pumps until done() holds or the timeout passes; answers done().
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Errors raised by page functions that a plug-in called (the page would log them).
    std::vector<std::string> pageErrors() const;
    // Browser calls made off the main thread, other than the thread-safe ones: each is a
    // fault of the plug-in.
    std::size_t offThreadCalls() const;
    // Script objects alive that plug-ins created (each still holds a reference).
    std::size_t livePluginObjects() const;

    // The function table handed to plug-ins (what a test of a plug-in's own NPClass
    // calls needs, such as identifiers).
    const NPNetscapeFuncs& functions() const;

    BrowserState& state() const { return *m_state; }

private:
    std::shared_ptr<BrowserState> m_state;
};

class Module {
public:
    ~Module();  // unloads
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    std::string mimeDescription() const;
    // NP_GetValue: the module's name and description.
    std::string name() const;
    std::string description() const;
    const NPPluginFuncs& pluginFuncs() const;

    // NPP_New with the MIME type and the <param> values, then the scriptable object is
    // asked for, as a browser does. Throws LoadError when NPP_New fails.
    std::unique_ptr<Instance> embed(const std::string& mimeType, const Params& params = {});
    // Destroys the instances still alive, then NP_Shutdown and dlclose.
    void unload();

    struct State;
    explicit Module(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> m_state;
};

class Instance {
public:
    ~Instance();  // destroys
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The instance's scriptable object (NPPVpluginScriptableNPObject), asked once.
    Object scriptable();
    // NPP_GetValue of the name and description strings.
    std::string pluginName() const;
    std::string pluginDescription() const;
    // NPP_SetWindow with a (fake) native window; a null handle takes the window away.
    void setWindow(void* handle, uint32_t width, uint32_t height);
    // NPP_Destroy; the plug-in's objects the page holds go dead; queued work is dropped.
    void destroy();
    bool alive() const;
    NPP npp() const;

    struct State;
    explicit Instance(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> m_state;
};

}  // namespace nphost
