/*
 * Builds the getter and setter functors of a script property from member function pointers of one
 * instance. The getter wraps the member's result in a variant. The setter converts the written
 * variant to its parameter type first and turns a failed conversion into a script_error. The
 * instance is held as a raw pointer, so it must outlive the functors.
 */
#pragma once
#include <boost/function.hpp>
#include <type_traits>

#include "framework/ScriptError.h"
#include "framework/Variant.h"

namespace FB {

// Getter and setter of one script property; a property without a setter ignores writes.
struct PropertyFunctors {
    boost::function<variant()> get;
    boost::function<void(const variant&)> set;
};

namespace detail {

template <class T>
T convert_property_value(const variant& value) {
    try {
        return value.convert_cast<T>();
    } catch (const bad_variant_cast& e) {
        // Position 1 is named because a property write carries exactly one value, matching the
        // method wrappers' message for a first argument.
        throw script_error("Invalid argument conversion from " + e.from + " to " + e.to + " at index 1");
    }
}

template <class C, class G>
boost::function<variant()> make_getter(C* instance, G getter) {
    return [instance, getter]() -> variant { return variant((instance->*getter)()); };
}

}  // namespace detail

template <class C, class R>
PropertyFunctors make_property(C* instance, R (C::*getter)()) {
    return PropertyFunctors{detail::make_getter(instance, getter), {}};
}

template <class C, class R>
PropertyFunctors make_property(C* instance, R (C::*getter)() const) {
    return PropertyFunctors{detail::make_getter(instance, getter), {}};
}

template <class C, class R, class G, class A>
PropertyFunctors make_property(C* instance, G getter, void (C::*setter)(A)) {
    typedef std::remove_cv_t<std::remove_reference_t<A>> T;
    PropertyFunctors p = make_property(instance, getter);
    // The value converts to the setter's parameter type with reference and const removed. For
    // example, void setName(const std::string&) converts to std::string.
    p.set = [instance, setter](const variant& value) { (instance->*setter)(detail::convert_property_value<T>(value)); };
    return p;
}

template <class C, class R, class A>
PropertyFunctors make_property(C* instance, R (C::*getter)(), void (C::*setter)(A)) {
    // Four explicit template arguments fit only the general overload, so this forwards there
    // instead of back to itself.
    return make_property<C, R, R (C::*)(), A>(instance, getter, setter);
}

template <class C, class R, class A>
PropertyFunctors make_property(C* instance, R (C::*getter)() const, void (C::*setter)(A)) {
    return make_property<C, R, R (C::*)() const, A>(instance, getter, setter);
}

}  // namespace FB
