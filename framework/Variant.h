#pragma once
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <variant>

#include "framework/ScriptError.h"

namespace FB {

class JSObject;
class JSAPI;
typedef boost::shared_ptr<JSObject> JSObjectPtr;
typedef boost::shared_ptr<JSAPI> JSAPIPtr;

struct FBVoid {  // undefined, or no value at all
    bool operator==(FBVoid) const { return true; }
};
struct FBNull {  // the script's null
    bool operator==(FBNull) const { return true; }
};

// A script value. Holds what NPAPI can carry (undefined, null, bool, 32-bit int,
// double, string, object) plus a 64-bit int for results of type long.
class variant {
public:
    variant() = default;
    variant(FBVoid) {}
    variant(FBNull) : v_(FBNull{}) {}
    variant(bool b) : v_(b) {}
    variant(int i) : v_(static_cast<int32_t>(i)) {}
    variant(unsigned int i) : v_(static_cast<int64_t>(i)) {}
    variant(long i) : v_(static_cast<int64_t>(i)) {}
    variant(long long i) : v_(static_cast<int64_t>(i)) {}
    variant(unsigned long i) : v_(static_cast<int64_t>(i)) {}
    variant(double d) : v_(d) {}
    variant(float d) : v_(static_cast<double>(d)) {}
    variant(const char* s) : v_(std::string(s ? s : "")) {}
    variant(const std::string& s) : v_(s) {}
    variant(std::string&& s) : v_(std::move(s)) {}
    template <class T>
    variant(const boost::shared_ptr<T>& p) : v_(upcast(p)) {}

    bool empty() const { return std::holds_alternative<FBVoid>(v_); }
    bool is_null() const { return std::holds_alternative<FBNull>(v_); }
    template <class T>
    bool is_of_type() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T& get() const {
        return std::get<T>(v_);
    }

    // Name of the held type, as conversion errors show it.
    std::string type_name() const;

    // Conversions follow the script's expectations: numbers convert between each other
    // (a double to an integer only when it is finite and in range, truncated), numeric
    // text converts to numbers, numbers and bools convert to text, null and undefined
    // convert to an empty object pointer. Anything else throws bad_variant_cast.
    template <class T>
    T convert_cast() const;

    bool operator==(const variant& o) const { return v_ == o.v_; }
    bool operator!=(const variant& o) const { return !(*this == o); }

private:
    static JSObjectPtr upcast(const JSObjectPtr& p) { return p; }
    static JSAPIPtr upcast(const JSAPIPtr& p) { return p; }
    template <class T>
    static auto upcast(const boost::shared_ptr<T>& p)
        -> std::conditional_t<std::is_base_of_v<JSObject, T>, JSObjectPtr, JSAPIPtr> {
        return p;
    }

    std::variant<FBVoid, FBNull, bool, int32_t, int64_t, double, std::string, JSObjectPtr, JSAPIPtr> v_;
};

template <>
int variant::convert_cast<int>() const;
template <>
long variant::convert_cast<long>() const;
template <>
long long variant::convert_cast<long long>() const;
template <>
double variant::convert_cast<double>() const;
template <>
bool variant::convert_cast<bool>() const;
template <>
std::string variant::convert_cast<std::string>() const;
template <>
JSObjectPtr variant::convert_cast<JSObjectPtr>() const;
template <>
JSAPIPtr variant::convert_cast<JSAPIPtr>() const;
template <>
variant variant::convert_cast<variant>() const;

}  // namespace FB
