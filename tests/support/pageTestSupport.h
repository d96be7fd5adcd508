#pragma once
// Small helpers for tests that load a plug-in module through the browser stand-in and
// talk to its script object as a page does.
#include <string>
#include <variant>
#include <vector>

#include "nphost/Browser.h"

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

// An integer result as the page sees it: a browser may carry it as int or as double.
// Anything else comes back as it is.
inline nphost::Value number(const nphost::Value& value) {
    if (std::holds_alternative<double>(value)) return nphost::Value(static_cast<int32_t>(std::get<double>(value)));
    return value;
}

}  // namespace page_test
