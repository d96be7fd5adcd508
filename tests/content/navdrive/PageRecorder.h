#pragma once
// A page function that records the status values it is called with. A hook, when set,
// runs inside the call, as a page handler would.
#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/JSObject.h"

class PageRecorder : public FB::JSObject {
public:
    FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
        int value = args.at(0).convert_cast<int>();
        std::function<void(int)> hook;
        bool raises;
        {
            std::lock_guard<std::mutex> hold(lock_);
            hook = hook_;
            raises = raises_;
        }
        if (hook) hook(value);
        {
            std::lock_guard<std::mutex> hold(lock_);
            values_.push_back(value);
            changed_.notify_all();
        }
        if (raises) throw FB::script_error("the page's function raised");
        return FB::variant();
    }

    // Waits until `count` values have come, at most `limit`.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return values_.size() >= count; });
    }

    std::vector<int> values() {
        std::lock_guard<std::mutex> hold(lock_);
        return values_;
    }

    // Runs inside each call, before the value is recorded.
    void setHook(std::function<void(int)> hook) {
        std::lock_guard<std::mutex> hold(lock_);
        hook_ = std::move(hook);
    }
    // Raise after recording, as a page function that fails.
    void setRaises() {
        std::lock_guard<std::mutex> hold(lock_);
        raises_ = true;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> values_;
    std::function<void(int)> hook_;
    bool raises_ = false;
};
