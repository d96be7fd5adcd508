#pragma once
// Script values as the browser stand-in hands them to tests: what a page script would
// see of a plug-in's answers, and what it passes in.
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "framework/abi/NpAbi.h"

namespace nphost {

struct Undefined {
    bool operator==(Undefined) const { return true; }
};
struct Null {
    bool operator==(Null) const { return true; }
};

class Object;
using Value = std::variant<Undefined, Null, bool, int32_t, double, std::string, Object>;
using Args = std::vector<Value>;

// A script exception: a plug-in's call failed, with the text the plug-in gave the
// browser (NPN_SetException), or a page function raised.
class ScriptError : public std::runtime_error {
public:
    explicit ScriptError(const std::string& text) : std::runtime_error(text) {}
};

// A script object held by the page: a plug-in object or a page function. Copies share
// one reference. Use on the browser's main thread only. A plug-in's object goes dead when
// its instance is destroyed (calls then raise ScriptError).
class Object {
public:
    Object() = default;
    // Takes one reference of its own on obj.
    explicit Object(NPObject* obj);

    NPObject* get() const;
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Object& other) const { return get() == other.get(); }

    Value property(const std::string& name) const;
    void setProperty(const std::string& name, const Value& value) const;
    bool hasProperty(const std::string& name) const;
    bool hasMethod(const std::string& name) const;
    Value call(const std::string& method, const Args& args = {}) const;
    // The object called as a function.
    Value invoke(const Args& args = {}) const;

    struct Ref;

private:
    std::shared_ptr<Ref> m_ref;
};

// Readable forms for test output.
std::string describe(const Value& value);
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace nphost
