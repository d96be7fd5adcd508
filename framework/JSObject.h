#pragma once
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
};

}  // namespace FB
