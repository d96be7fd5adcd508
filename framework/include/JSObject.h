#pragma once
#include "JSAPI.h"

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
};

}  // namespace FB
