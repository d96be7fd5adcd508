#pragma once
// Wrappers that turn a member function into something the page can call: the script
// arguments are checked against the member's parameters and converted before the member
// runs, so a member only ever sees values of its own types.
#include <boost/function.hpp>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/ScriptError.h"
#include "framework/VariantList.h"

namespace FB {

typedef boost::function<variant(const VariantList&)> CallMethodFunctor;

namespace detail {

template <class T>
using plain_t = std::remove_cv_t<std::remove_reference_t<T>>;

// A variant parameter is optional when every parameter from it to the end is a variant.
template <class... A>
constexpr bool optional_from(std::size_t index) {
    constexpr bool is_variant[] = {std::is_same_v<plain_t<A>, variant>..., true};
    for (std::size_t i = index; i < sizeof...(A); ++i)
        if (!is_variant[i]) return false;
    return true;
}

template <class T>
T convert_argument(const VariantList& in, std::size_t index, bool optional) {
    if (index >= in.size()) {
        if (optional) return T();
        throw script_error("Error: Argument " + std::to_string(index + 1) + "is not optional.");
    }
    try {
        return in[index].convert_cast<T>();
    } catch (const bad_variant_cast& e) {
        throw script_error("Invalid argument conversion from " + e.from + " to " + e.to + " at index " +
                           std::to_string(index + 1));
    }
}

inline void check_count(std::size_t expected, std::size_t given) {
    // A member without parameters ignores whatever the page passes.
    if (expected > 0 && given > expected)
        throw script_error("Too many arguments, expected " + std::to_string(expected) + ".");
}

template <class R, class F, class Tuple>
variant call_with(F&& f, Tuple& args) {
    if constexpr (std::is_void_v<R>) {
        std::apply(f, args);
        return variant();
    } else {
        return variant(std::apply(f, args));
    }
}

template <class C, class M, class R, class... A, std::size_t... I>
CallMethodFunctor make_method_impl(C* instance, M method, std::index_sequence<I...>) {
    return [instance, method](const VariantList& in) -> variant {
        check_count(sizeof...(A), in.size());
        // Braced initialisation converts left to right, so the first bad argument is the
        // one reported.
        std::tuple<plain_t<A>...> args{convert_argument<plain_t<A>>(in, I, optional_from<A...>(I))...};
        auto call = [instance, method](auto&&... a) -> decltype(auto) { return (instance->*method)(a...); };
        return call_with<R>(call, args);
    };
}

}  // namespace detail

template <class C, class R, class... A>
CallMethodFunctor make_method(C* instance, R (C::*method)(A...)) {
    return detail::make_method_impl<C, decltype(method), R, A...>(instance, method, std::index_sequence_for<A...>{});
}

template <class C, class R, class... A>
CallMethodFunctor make_method(C* instance, R (C::*method)(A...) const) {
    return detail::make_method_impl<C, decltype(method), R, A...>(instance, method, std::index_sequence_for<A...>{});
}

}  // namespace FB
