#pragma once
// A page function that records the status values it is called with. A hook, when set,
// runs inside the call, as a page handler would.
#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "JSObject.h"

class PageRecorder : public FB::JSObject {
public:
    FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
        int value = args.at(0).convert_cast<int>();
        if (hook_) hook_(value);
        {
            std::lock_guard<std::mutex> hold(lock_);
            values_.push_back(value);
            changed_.notify_all();
        }
        if (raises_) throw FB::script_error("the page's function raised");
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

    // Set before the recorder is handed to the code under test.
    std::function<void(int)> hook_;
    // Raise after recording, as a page function that fails.
    bool raises_ = false;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> values_;
};
