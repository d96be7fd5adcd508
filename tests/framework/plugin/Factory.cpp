/*
 * Implements the test-only probe plug-in. Each script method on ProbeAPI starts a worker through
 * the module's thread registry, and the workers report into the module-wide ProbeLab, which the
 * page reads back through workerResult. startWorker first clears the last result, then starts the
 * worker with no job object and no stop hook, then records the worker's ticket so that
 * interruptWorker can name it later. ProbeLab's mutex guards lastResult, held and lastWorker
 * alike. The functions at the end give the module its factory, its plug-in name, its description
 * and its MIME descriptor.
 */
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <thread>

#include "framework/ModuleThreads.h"
#include "tests/framework/plugin/ProbePlugin.h"

// A function-local static: it is built on the first call and is then shared by every instance and
// every worker in the module.
ProbeLab& ProbeLab::get() {
    static ProbeLab lab;
    return lab;
}

void ProbeLab::setResult(const std::string& text) {
    boost::lock_guard<boost::mutex> lock(mutex);
    lastResult = text;
}

std::string ProbeLab::result() {
    boost::lock_guard<boost::mutex> lock(mutex);
    return lastResult;
}

namespace {

// Calls fn with value as its one argument and records the outcome. An answer is recorded as "ok:"
// plus its string form, or "ok:undefined" when the answer is empty. A script error is recorded as
// "error:" plus its text, and an interruption as "interrupted". Other exceptions pass out of this
// function.
void invokeAndReport(const FB::JSObjectPtr& fn, const FB::variant& value) {
    try {
        FB::variant answer = fn->Invoke("", FB::variant_list_of(value));
        ProbeLab::get().setResult("ok:" +
                                  (answer.empty() ? std::string("undefined") : answer.convert_cast<std::string>()));
    } catch (const FB::script_error& e) {
        ProbeLab::get().setResult(std::string("error:") + e.what());
    } catch (const boost::thread_interrupted&) {
        ProbeLab::get().setResult("interrupted");
    }
}

// The result is cleared before the worker starts, so a fast worker's report cannot be wiped out
// afterwards, and a page polling workerResult sees "" until this worker reports.
void startWorker(const boost::function<void()>& body) {
    ProbeLab::get().setResult("");
    FB::ModuleThreads::Ticket ticket = 0;
    FB::ModuleThreads::instance().start(body, {}, {}, &ticket);
    boost::lock_guard<boost::mutex> lock(ProbeLab::get().mutex);
    ProbeLab::get().lastWorker = ticket;
}

}  // namespace

// These names are what script sees. Only "strict" has a setter, so the other two properties take
// no writes.
ProbeAPI::ProbeAPI() {
    registerMethod("callFromWorker", FB::make_method(this, &ProbeAPI::callFromWorker));
    registerMethod("holdCallback", FB::make_method(this, &ProbeAPI::holdCallback));
    registerMethod("callHeldFromWorker", FB::make_method(this, &ProbeAPI::callHeldFromWorker));
    registerMethod("interruptWorker", FB::make_method(this, &ProbeAPI::interruptWorker));
    registerMethod("fireFromWorker", FB::make_method(this, &ProbeAPI::fireFromWorker));
    registerMethod("releaseOnWorker", FB::make_method(this, &ProbeAPI::releaseOnWorker));
    registerMethod("busyWorker", FB::make_method(this, &ProbeAPI::busyWorker));
    registerProperty("workerResult", FB::make_property(this, &ProbeAPI::workerResult));
    registerProperty("workerCount", FB::make_property(this, &ProbeAPI::workerCount));
    registerProperty("strict", FB::make_property(this, &ProbeAPI::strictValue, &ProbeAPI::setStrictValue));
}

// fn and value are captured by copy, so the worker still holds them after this method has
// returned.
void ProbeAPI::callFromWorker(const FB::JSObjectPtr& fn, const FB::variant& value) {
    startWorker([fn, value] { invokeAndReport(fn, value); });
}

// Replaces any callback held earlier. callHeldFromWorker later takes it out.
void ProbeAPI::holdCallback(const FB::JSObjectPtr& fn) {
    boost::lock_guard<boost::mutex> lock(ProbeLab::get().mutex);
    ProbeLab::get().held = fn;
}

// The swap leaves held empty, so the lab no longer refers to the callback. The worker then holds
// it and calls it with 1.
void ProbeAPI::callHeldFromWorker() {
    FB::JSObjectPtr fn;
    {
        boost::lock_guard<boost::mutex> lock(ProbeLab::get().mutex);
        fn.swap(ProbeLab::get().held);
    }
    startWorker([fn] { invokeAndReport(fn, FB::variant(1)); });
}

// Names the most recently started worker. The registry's own tests show it answering false once
// that worker is no longer kept.
bool ProbeAPI::interruptWorker() {
    FB::ModuleThreads::Ticket ticket = 0;
    {
        boost::lock_guard<boost::mutex> lock(ProbeLab::get().mutex);
        ticket = ProbeLab::get().lastWorker;
    }
    return FB::ModuleThreads::instance().interrupt(ticket);
}

// Only a weak reference is captured, so the worker does not keep this object alive. If the object
// is gone when the worker runs, no event fires, but "fired" is still reported.
void ProbeAPI::fireFromWorker(const std::string& eventName) {
    boost::weak_ptr<FB::JSAPI> weak = shared_from_this();
    startWorker([weak, eventName] {
        if (auto self = boost::static_pointer_cast<ProbeAPI>(weak.lock()))
            self->FireEvent(eventName, FB::variant_list_of(1));
        ProbeLab::get().setResult("fired");
    });
}

// The worker spins until its copy of fn is the only reference left, or until 5 s have passed. It
// then resets that copy, so the final release of the page object happens on the worker thread.
void ProbeAPI::releaseOnWorker(const FB::JSObjectPtr& fn) {
    auto box = boost::make_shared<FB::JSObjectPtr>(fn);
    startWorker([box] {
        // Once the method has returned and its arguments have gone, the worker holds the
        // last reference.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (box->use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        box->reset();
        ProbeLab::get().setResult("released");
    });
}

// std::this_thread::sleep_for is not a boost interruption point, so interruptWorker cannot cut
// this sleep short.
void ProbeAPI::busyWorker(int ms) {
    startWorker([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ProbeLab::get().setResult("slept");
    });
}

std::string ProbeAPI::workerResult() { return ProbeLab::get().result(); }

// reap comes first, because the registry keeps an ended worker counted until it is reaped.
long ProbeAPI::workerCount() {
    FB::ModuleThreads::instance().reap();
    return static_cast<long>(FB::ModuleThreads::instance().count());
}

// Reading always throws a script error. The setter accepts an int and discards it.
int ProbeAPI::strictValue() { throw FB::script_error("The probe has nothing to read"); }

void ProbeAPI::setStrictValue(int) {}

FB::JSAPIPtr ProbePlugin::createJSAPI() { return boost::make_shared<ProbeAPI>(); }

// The MIME type is ignored, and each call gives a new plug-in. Each of those plug-ins creates its
// own ProbeAPI.
FB::PluginCorePtr ProbeFactory::createPlugin(const std::string&) { return boost::make_shared<ProbePlugin>(); }

// The factory is static, so every call returns the same one.
FB::FactoryBasePtr getFactoryInstance() {
    static boost::shared_ptr<ProbeFactory> factory = boost::make_shared<ProbeFactory>();
    return factory;
}

namespace FB {
// The name and description are the same whatever MIME type is asked about.
std::string getPluginName(const std::string&) { return "probe"; }
std::string getPluginDescription(const std::string&) { return "Framework probe"; }
// Uses the same "type::description;" layout as the descriptors the shell tests expect from the
// other modules.
const char* getPluginMimeDescriptor() { return "application/x-framework-probe::Framework probe;"; }
}  // namespace FB
