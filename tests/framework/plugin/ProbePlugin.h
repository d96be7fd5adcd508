#pragma once
// A small plug-in built only for tests: it exercises the framework through the real
// bridge (page functions called from workers, events fired off the main thread, release
// of page objects on workers, module unload with workers running).
#include <boost/thread/mutex.hpp>
#include <string>

#include "framework/FactoryBase.h"
#include "framework/JSAPIAuto.h"
#include "framework/ModuleThreads.h"
#include "framework/PluginCore.h"

// What the workers report, module-wide so that it outlives the instance they served.
struct ProbeLab {
    static ProbeLab& get();
    void setResult(const std::string& text);
    std::string result();
    boost::mutex mutex;
    std::string lastResult;
    FB::JSObjectPtr held;
    FB::ModuleThreads::Ticket lastWorker = 0;
};

class ProbeAPI : public FB::JSAPIAuto {
public:
    ProbeAPI();
    // A worker calls fn with value and reports "ok:<answer>" or "error:<text>".
    void callFromWorker(const FB::JSObjectPtr& fn, const FB::variant& value);
    void holdCallback(const FB::JSObjectPtr& fn);
    void callHeldFromWorker();
    bool interruptWorker();
    void fireFromWorker(const std::string& eventName);
    // The worker holds the last reference on fn and drops it there.
    void releaseOnWorker(const FB::JSObjectPtr& fn);
    // A worker that keeps running for ms milliseconds, deaf to interruption.
    void busyWorker(int ms);
    std::string workerResult();
    long workerCount();
    // A property whose reading always fails and whose writing takes integers only.
    int strictValue();
    void setStrictValue(int value);
};

class ProbePlugin : public FB::PluginCore {
public:
    FB::JSAPIPtr createJSAPI() override;
    bool isWindowless() override { return true; }
};

class ProbeFactory : public FB::FactoryBase {
public:
    FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
};
