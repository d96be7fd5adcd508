#pragma once
// Small helpers for tests that load a plug-in module through the browser stand-in and
// talk to its script object as a page does.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "host/browser/Browser.h"

namespace page_test {

// A page function that records what it was called with; calls must outlive its use.
inline nphost::Object recorder(nphost::Browser& browser, std::vector<nphost::Args>& calls) {
    return browser.function([&calls](const nphost::Args& args) -> nphost::Value {
        calls.push_back(args);
        return nphost::Undefined{};
    });
}

// The text of the error a member raises, as the page's catch sees it.
inline std::string errorOf(const nphost::Object& object, const std::string& method, const nphost::Args& args) {
    try {
        object.call(method, args);
    } catch (const nphost::ScriptError& e) {
        return e.what();
    }
    return "(no error)";
}

// A text as a page's value; a string literal alone would make a bool of it.
inline nphost::Value str(const std::string& s) { return nphost::Value(s); }

// An integer result as the page sees it: a browser may carry it as int or as double.
// Anything else comes back as it is.
inline nphost::Value number(const nphost::Value& value) {
    if (std::holds_alternative<double>(value)) return nphost::Value(static_cast<int32_t>(std::get<double>(value)));
    return value;
}

// How many bytes work wrote to standard output and standard error, where the plug-ins log.
template <class Work>
std::size_t loggedBytes(Work&& work) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    work();
    return testing::internal::GetCapturedStdout().size() + testing::internal::GetCapturedStderr().size();
}

// A fixture to build on: the browser stand-in and a module it loaded, which each test embeds
// as it needs. At the end, the module unloaded (which stops and joins its workers), no call
// of it has reached the browser off its main thread.
class LoadedModule : public ::testing::Test {
protected:
    void TearDown() override {
        module.reset();
        EXPECT_EQ(0u, browser.offThreadCalls());
    }

    nphost::Browser browser;
    std::unique_ptr<nphost::Module> module;
};

// A fixture to build on: a loaded module with one instance embedded as a page's <object>,
// and that instance's script object.
class PluginPage : public LoadedModule {
protected:
    void openPage(const char* modulePath, const char* mime) {
        module = browser.load(modulePath);
        instance = module->embed(mime);
        plugin = instance->scriptable();
    }
    // Lets go of the script object, the instance and the module, in that order. Unloading
    // waits for every worker the module started, so this runs in TearDown, before what the
    // workers use (a device, a folder) goes away with the fixture's own members.
    void closePage() {
        plugin = nphost::Object();
        instance.reset();
        module.reset();
    }
    void TearDown() override {
        closePage();
        LoadedModule::TearDown();
    }

    // A page callback that records each status it is called with into `into`, then hands
    // the status to `then`, which may call members or raise as a page's handler does.
    nphost::Object statusCallback(std::vector<int>& into, std::function<void(int)> then = {}) {
        return browser.function([&into, then](const nphost::Args& args) -> nphost::Value {
            const int status = std::get<int32_t>(args.at(0));
            into.push_back(status);
            if (then) then(status);
            return nphost::Undefined{};
        });
    }

    std::unique_ptr<nphost::Instance> instance;
    nphost::Object plugin;
};

}  // namespace page_test
