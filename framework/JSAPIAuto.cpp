/*
 * Name-keyed members and listeners of a scriptable object. Registration fills two maps and an
 * order list. A lookup copies the functor under the mutex and calls it once the mutex is released.
 * Listeners are stored as (on-name, page object) pairs with no duplicate by identity, and
 * FireEvent hands the arguments to each matching one through InvokeAsync.
 */
#include "framework/JSAPIAuto.h"

#include <algorithm>

namespace FB {

// The built-ins are registered first, so a subclass that registers the same name afterwards
// replaces them; value is a read-only property backed by ToString.
JSAPIAuto::JSAPIAuto(const std::string& description) : m_description(description) {
    registerMethod("toString", make_method(this, &JSAPIAuto::ToString));
    registerMethod("addEventListener", make_method(this, &JSAPIAuto::addEventListener));
    registerMethod("removeEventListener", make_method(this, &JSAPIAuto::removeEventListener));
    registerMethod("attachEvent", make_method(this, &JSAPIAuto::attachEvent));
    registerMethod("detachEvent", make_method(this, &JSAPIAuto::detachEvent));
    registerProperty("value", make_property(this, &JSAPIAuto::ToString));
    registerProperty("valid", make_property(this, &JSAPIAuto::get_valid));
}

JSAPIAuto::~JSAPIAuto() = default;

void JSAPIAuto::registerMethod(const std::string& name, const CallMethodFunctor& method) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A name enters the order list only when neither map has it. Registering it again keeps its
    // first position, and a name that is both a method and a property is listed once.
    if (!m_methods.count(name) && !m_properties.count(name)) m_memberOrder.push_back(name);
    m_methods[name] = method;
}

void JSAPIAuto::registerProperty(const std::string& name, const PropertyFunctors& property) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_methods.count(name) && !m_properties.count(name)) m_memberOrder.push_back(name);
    m_properties[name] = property;
}

bool JSAPIAuto::HasMethod(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_methods.count(name) != 0;
}

bool JSAPIAuto::HasProperty(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_properties.count(name) != 0;
}

std::vector<std::string> JSAPIAuto::getMemberNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_memberOrder;
}

variant JSAPIAuto::GetProperty(const std::string& name) {
    boost::function<variant()> getter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_properties.find(name);
        // An unknown name raises script_error; for example, GetProperty("foo") raises "Invalid
        // member: foo".
        if (it == m_properties.end()) throw script_error("Invalid member: " + name);
        getter = it->second.get;
    }
    return getter();
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value) {
    boost::function<void(const variant&)> setter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_properties.find(name);
        if (it == m_properties.end()) throw script_error("Invalid member: " + name);
        setter = it->second.set;
    }
    if (setter) setter(value);  // a read-only property ignores the write
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args) {
    CallMethodFunctor method;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_methods.find(name);
        if (it == m_methods.end()) throw script_error("Invalid member: " + name);
        method = it->second;
    }
    return method(args);
}

void JSAPIAuto::FireEvent(const std::string& eventName, const VariantList& args) {
    std::vector<JSObjectPtr> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Matching uses the stored on-name, so FireEvent("onecho", ...) reaches both
        // addEventListener("echo", f) and attachEvent("onecho", g), in the order they were added.
        for (const auto& entry : m_listeners)
            if (entry.first == eventName) listeners.push_back(entry.second);
    }
    // Listeners are called on a copy: a handler may add or remove listeners.
    for (const auto& listener : listeners)
        listener->InvokeAsync("", args);
}

void JSAPIAuto::addListener(const std::string& onName, const JSObjectPtr& listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_listeners)
        if (entry.first == onName && entry.second->identity() == listener->identity()) return;
    m_listeners.emplace_back(onName, listener);
}

void JSAPIAuto::removeListener(const std::string& onName, const JSObjectPtr& listener) {
    if (!listener) return;
    // Declared before the lock, so it is destroyed after the lock_guard: the removed page object's
    // last release never happens while the mutex is held.
    JSObjectPtr removed;  // released after the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first match is removed, and addListener keeps at most one match anyway.
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(), [&](const auto& entry) {
        return entry.first == onName && entry.second->identity() == listener->identity();
    });
    if (it != m_listeners.end()) {
        removed = it->second;
        m_listeners.erase(it);
    }
}

void JSAPIAuto::addEventListener(const std::string& name, const JSObjectPtr& listener, const variant&) {
    // The capture argument is ignored; the "on" prefix makes both listener styles share one key,
    // so detachEvent("onecho", f) undoes addEventListener("echo", f).
    addListener("on" + name, listener);
}

void JSAPIAuto::removeEventListener(const std::string& name, const JSObjectPtr& listener, const variant&) {
    removeListener("on" + name, listener);
}

bool JSAPIAuto::attachEvent(const std::string& onName, const JSObjectPtr& listener) {
    addListener(onName, listener);
    // This returns true even for a null or duplicate listener.
    return true;
}

bool JSAPIAuto::detachEvent(const std::string& onName, const JSObjectPtr& listener) {
    removeListener(onName, listener);
    return true;
}

}  // namespace FB
