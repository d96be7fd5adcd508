#pragma once
// A job started as a page starts it, for the benchmarks: the zeltoPlugin module loaded by the
// browser stand-in, one instance embedded, and a page function that records each status the
// job reports.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/browser/Browser.h"

class PageJob {
public:
    // Calls method(a, b, callback) on the instance's script object.
    PageJob(const std::string& modulePath, const std::string& method, const std::string& a, const std::string& b)
        : module(browser.load(modulePath)),
          instance(module->embed("application/quorin-device-sync")),
          plugin(instance->scriptable()),
          callback(browser.function([this](const nphost::Args& args) -> nphost::Value {
              statuses.push_back(std::get<int32_t>(args.at(0)));
              return nphost::Undefined{};
          })) {
        plugin.call(method, {a, b, callback});
    }
    PageJob(const PageJob&) = delete;
    PageJob& operator=(const PageJob&) = delete;

    // Closes the page and unloads the module, which ends the job and waits for its worker.
    void close() {
        plugin = nphost::Object();
        callback = nphost::Object();
        instance.reset();
        module.reset();
    }

    std::vector<int> statuses;
    nphost::Browser browser;
    std::unique_ptr<nphost::Module> module;
    std::unique_ptr<nphost::Instance> instance;
    nphost::Object plugin;
    nphost::Object callback;
};
