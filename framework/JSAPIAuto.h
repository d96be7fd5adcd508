#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/JSAPI.h"
#include "framework/JSObject.h"
#include "framework/MethodConverter.h"
#include "framework/PropertyConverter.h"

namespace FB {

// A scriptable object whose members are registered by name. Besides what a subclass
// registers it answers toString, valid and value, and the listener methods
// addEventListener/removeEventListener (event name without "on") and
// attachEvent/detachEvent (with "on").
//
// Members are looked up and copied under a lock, then called without it, so a page
// handler may call back into the object while a member or FireEvent runs.
class JSAPIAuto : public JSAPI {
public:
    explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");
    ~JSAPIAuto() override;

    void registerMethod(const std::string& name, const CallMethodFunctor& method);
    void registerProperty(const std::string& name, const PropertyFunctors& property);

    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    variant Invoke(const std::string& name, const VariantList& args) override;
    std::vector<std::string> getMemberNames() const override;

    // Calls every listener of the event ("onecho") with the values. On the main thread
    // the listeners run before this returns; from another thread they are queued for it.
    void FireEvent(const std::string& eventName, const VariantList& args);

    virtual std::string ToString() const { return m_description; }
    virtual bool get_valid() const { return true; }

private:
    void addEventListener(const std::string& name, const JSObjectPtr& listener, const variant& capture);
    void removeEventListener(const std::string& name, const JSObjectPtr& listener, const variant& capture);
    bool attachEvent(const std::string& onName, const JSObjectPtr& listener);
    bool detachEvent(const std::string& onName, const JSObjectPtr& listener);
    void addListener(const std::string& onName, const JSObjectPtr& listener);
    void removeListener(const std::string& onName, const JSObjectPtr& listener);

    const std::string m_description;
    mutable std::mutex m_mutex;
    std::map<std::string, CallMethodFunctor> m_methods;
    std::map<std::string, PropertyFunctors> m_properties;
    std::vector<std::string> m_memberOrder;
    std::vector<std::pair<std::string, JSObjectPtr>> m_listeners;  // in the order added
};

}  // namespace FB
