#pragma once
// Runs a page script (JavaScript, on duktape) against NPAPI plug-ins loaded by the browser
// stand-in, the way a page in a browser would use them:
//
//   var p = embed("application/quorin-spindra-sync", {onload: "ready"});
//   print(p.version, p.SPDR_GetDeviceID());
//   setTimeout(function () { done(); }, 100);
//
// Plug-in objects appear as proxies (members read, written and called by name); script
// functions handed to a plug-in become page functions it can call back; the plug-in's
// script errors arrive as Error exceptions carrying its text. The run ends when the script
// calls done() or exit(code), or, when it has no timers left and has handed no function to a
// plug-in, right after the script; it is cut off at the time limit.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/browser/Browser.h"
#include "host/page/SimulatorLink.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

class PageRunner {
public:
    enum Status { Finished = 0, ScriptFailed = 1, TimedOut = 2 };

    explicit PageRunner(const nphost::BrowserOptions& browser = nphost::BrowserOptions());
    ~PageRunner();
    PageRunner(const PageRunner&) = delete;
    PageRunner& operator=(const PageRunner&) = delete;

    // Plug-in modules to offer for embed(): a module file, or every lib*.so in a folder.
    void addPlugin(const std::string& path);
    void addPluginDir(const std::string& dir);

    // Where the page's own lines go: print and console.log/info to out, console.warn/error
    // and the runner's "Uncaught ..." and time-limit texts to err (default stdout, stderr).
    void setOutput(FILE* out, FILE* err);
    FILE* out() const { return m_out; }
    FILE* err() const { return m_err; }

    // Gives the page simulator(command), a line to the device simulator listening on the
    // socket (see SimulatorLink.h); without it the page has no such global.
    void setSimulator(const std::string& socketPath);
    const SimulatorLink& simulator() const { return *m_simulator; }

    // Runs the script; answers the exit status (exit(code) answers code).
    int run(const std::string& source, const std::string& fileName, std::chrono::milliseconds limit);

    // Script side (called from duktape's C functions).
    static PageRunner& Of(duk_context* ctx);
    void pushValue(const nphost::Value& value);
    // Pushes a new navigator object describing every module on offer (all get loaded).
    void pushNavigator();
    // depth: how many script objects around this one are being copied already.
    nphost::Value toValue(int index, int depth = 0);
    static constexpr int kMaxObjectDepth = 32;
    int embed(const std::string& mime, const nphost::Params& params);  // answers an object id
    nphost::Object& object(int id) { return m_objects.at(id); }
    int keepObject(const nphost::Object& object);
    // A script function as a window global (under its own name when none is given).
    std::string windowFunction(int stackIndex, std::string name = std::string());
    int addTimer(int stackIndex, std::chrono::milliseconds delay, bool repeat);
    void clearTimer(int id) { m_timers.erase(id); }
    void finish(int code);
    bool finished() const { return m_finished; }
    // An error a callback raised that nobody caught: the run fails with it.
    void failWith(const std::string& text);
    duk_context* ctx() const { return m_ctx; }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds every{0};
        bool repeat = false;
        int function = 0;  // stash slot
    };

    int stashFunction(int stackIndex);
    nphost::Object pageFunction(int stackIndex);
    nphost::Module* moduleFor(const std::string& mime);
    bool loadNextModule();
    void runDueTimers();
    void release();

    duk_context* m_ctx = nullptr;
    FILE* m_out = stdout;
    FILE* m_err = stderr;
    std::unique_ptr<SimulatorLink> m_simulator;
    nphost::Browser m_browser;
    std::vector<std::string> m_candidates;
    std::vector<std::unique_ptr<nphost::Module>> m_modules;
    std::vector<std::unique_ptr<nphost::Instance>> m_instances;
    std::map<int, nphost::Object> m_objects;
    std::map<void*, int> m_functionSlots;  // page functions made from script functions
    // The one page function of each script function (by its heap object, which the stash
    // keeps alive): handed over twice, it is the same object, as engines hand it.
    std::map<void*, nphost::Object> m_pageFunctions;
    std::map<int, Timer> m_timers;
    int m_nextId = 1;
    bool m_handedFunction = false;
    bool m_finished = false;
    int m_exitCode = 0;
    std::string m_failure;
};
