/*
 * Converts a variant's stored value to the types members take, throwing bad_variant_cast with both
 * type names when it cannot. The integer targets share one routine that accepts int, int64, bool,
 * double and numeric text, checking each against the target's range. Text conversions read and
 * write numbers in the C locale, so results do not depend on the browser's locale. Undefined and
 * null become empty object pointers.
 */
#include "framework/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/NumberText.h"

namespace FB {
namespace {

template <class... F>
struct overload : F... {
    using F::operator()...;
};
template <class... F>
overload(F...) -> overload<F...>;

bool parse_integer(const std::string& s, long long& out) {
    if (s.empty()) return false;
    // errno is cleared first so that an out-of-range value (ERANGE from strtoll) is told apart
    // from success.
    errno = 0;
    char* end = nullptr;
    long long v = IntegerOf(s.c_str(), &end);
    // The whole text must be read: "12" gives 12, while "12x" fails.
    if (errno != 0 || end != s.c_str() + s.size()) return false;
    out = v;
    return true;
}

bool parse_double(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = RealOf(s.c_str(), &end);
    // Only a full read counts, so "2.5" gives 2.5 and "2.5km" fails. Overflow is not checked here,
    // so "1e999" reads as infinity.
    if (end != s.c_str() + s.size()) return false;
    out = v;
    return true;
}

// Numbers as a script prints them: integral values without a fraction, "." as the
// decimal mark in every locale.
std::string number_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    CNumericLocale c;
    char buf[32];
    // Integral values below 1e15 print without a fraction or exponent, so 42.0 gives "42". Larger
    // ones go through %g.
    if (d == std::trunc(d) && std::fabs(d) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
    }
    // Raises the precision until the text reads back as the same double. For 2.75, %.2g gives
    // "2.8", which differs, so it stops at 3 with "2.75". By 17 digits every double reads back
    // exactly.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

template <class I>
I integer_from(const variant& v, const char* target) {
    auto fail = [&]() -> I { throw bad_variant_cast(v.type_name(), target); };
    // Checks a value against the target's limits. For int, an int64 of 3000000000 fails.
    auto in_range = [](long double x) {
        return x >= static_cast<long double>(std::numeric_limits<I>::min()) &&
               x <= static_cast<long double>(std::numeric_limits<I>::max());
    };
    if (v.is_of_type<int32_t>()) return static_cast<I>(v.get<int32_t>());
    if (v.is_of_type<bool>()) return v.get<bool>() ? 1 : 0;
    if (v.is_of_type<int64_t>()) {
        int64_t x = v.get<int64_t>();
        return in_range(static_cast<long double>(x)) ? static_cast<I>(x) : fail();
    }
    if (v.is_of_type<double>()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return fail();
        // Doubles are cut toward zero before the range check, so 2.9 gives 2 and -2.9 gives -2.
        // NaN and infinities fail.
        long double t = std::trunc(static_cast<long double>(d));
        return in_range(t) ? static_cast<I>(t) : fail();
    }
    if (v.is_of_type<std::string>()) {
        long long x;
        if (!parse_integer(v.get<std::string>(), x)) return fail();
        // Text is parsed as a base-10 integer, so "42" gives 42 and "4.2" fails instead of being
        // truncated.
        return in_range(static_cast<long double>(x)) ? static_cast<I>(x) : fail();
    }
    return fail();
}

}  // namespace

// These names become the from and to texts of bad_variant_cast and of the script errors built from
// it.
std::string variant::type_name() const {
    return std::visit(overload{
                          [](FBVoid) { return "undefined"; },
                          [](FBNull) { return "null"; },
                          [](bool) { return "bool"; },
                          [](int32_t) { return "int"; },
                          [](int64_t) { return "long long"; },
                          [](double) { return "double"; },
                          [](const std::string&) { return "std::string"; },
                          [](const JSObjectPtr&) { return "JSObject"; },
                          [](const JSAPIPtr&) { return "JSAPI"; },
                      },
                      v_);
}

template <>
int variant::convert_cast<int>() const {
    return integer_from<int>(*this, "int");
}
template <>
long variant::convert_cast<long>() const {
    return integer_from<long>(*this, "long");
}
template <>
long long variant::convert_cast<long long>() const {
    return integer_from<long long>(*this, "long long");
}

template <>
double variant::convert_cast<double>() const {
    if (is_of_type<double>()) return get<double>();
    if (is_of_type<int32_t>()) return get<int32_t>();
    if (is_of_type<int64_t>()) return static_cast<double>(get<int64_t>());
    if (is_of_type<bool>()) return get<bool>() ? 1.0 : 0.0;
    double d;
    // Numeric text is read in full in the C locale, so "45.5" gives 45.5 in any locale and an
    // empty text fails.
    if (is_of_type<std::string>() && parse_double(get<std::string>(), d)) return d;
    throw bad_variant_cast(type_name(), "double");
}

template <>
bool variant::convert_cast<bool>() const {
    if (is_of_type<bool>()) return get<bool>();
    if (is_of_type<int32_t>()) return get<int32_t>() != 0;
    if (is_of_type<int64_t>()) return get<int64_t>() != 0;
    // NaN counts as false, the same as zero.
    if (is_of_type<double>()) return get<double>() != 0.0 && !std::isnan(get<double>());
    if (is_of_type<std::string>()) {
        const std::string& s = get<std::string>();
        // Only these four exact texts convert; "True" or "yes" fail.
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0") return false;
    }
    throw bad_variant_cast(type_name(), "bool");
}

template <>
std::string variant::convert_cast<std::string>() const {
    if (is_of_type<std::string>()) return get<std::string>();
    if (is_of_type<int32_t>()) return std::to_string(get<int32_t>());
    if (is_of_type<int64_t>()) return std::to_string(get<int64_t>());
    if (is_of_type<double>()) return number_text(get<double>());
    if (is_of_type<bool>()) return get<bool>() ? "true" : "false";
    throw bad_variant_cast(type_name(), "std::string");
}

template <>
JSObjectPtr variant::convert_cast<JSObjectPtr>() const {
    // Undefined and null give an empty pointer instead of failing.
    if (empty() || is_null()) return JSObjectPtr();
    if (is_of_type<JSObjectPtr>()) return get<JSObjectPtr>();
    throw bad_variant_cast(type_name(), "JSObject");
}

template <>
JSAPIPtr variant::convert_cast<JSAPIPtr>() const {
    if (empty() || is_null()) return JSAPIPtr();
    if (is_of_type<JSAPIPtr>()) return get<JSAPIPtr>();
    throw bad_variant_cast(type_name(), "JSAPI");
}

template <>
variant variant::convert_cast<variant>() const {
    // Returns the value unchanged, so a variant parameter accepts any value.
    return *this;
}

}  // namespace FB
