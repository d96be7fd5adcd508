#pragma once
#include <boost/function.hpp>

#include "framework/JSAPI.h"

namespace FB {

// A page object or function held by the plug-in. Invoke may be called from any thread:
// off the main thread the call is carried to the main thread and the caller waits. It
// raises script_error when the page is gone (browser host shut down), when the page's
// function raised, or when the call could not be scheduled. The wait is a
// boost::this_thread interruption point; an interrupted call never runs later.
class JSObject : public JSAPI {
public:
    bool HasMethod(const std::string&) const override { return false; }
    bool HasProperty(const std::string&) const override { return false; }
    variant GetProperty(const std::string&) override { return variant(); }
    void SetProperty(const std::string&, const variant&) override {}

    // As Invoke, then `after` on the thread that ran the page's function, as soon as that
    // has returned or raised: on the main thread nothing else runs between the two, the
    // waiting caller included. `after` may be skipped when the function was never called
    // (the page gone, the wait interrupted first); the caller sees to that case itself.
    virtual variant InvokeThen(const std::string& name, const VariantList& args, const boost::function<void()>& after) {
        AfterCall then{after};
        return Invoke(name, args);
    }

    // Calls without waiting for the answer: at once on the main thread, else queued for
    // it. Errors of the page function are dropped (events have nobody to tell).
    virtual void InvokeAsync(const std::string& name, const VariantList& args) {
        try {
            Invoke(name, args);
        } catch (const script_error&) {
        }
    }

    // Two handles of one page object compare equal here (listeners are removed by it).
    virtual const void* identity() const { return this; }

protected:
    // Runs a call's `after` (which must not throw) as the call's scope ends, on every path.
    struct AfterCall {
        const boost::function<void()>& fn;
        ~AfterCall() {
            if (fn) fn();
        }
    };
};

}  // namespace FB
