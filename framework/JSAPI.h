#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <string>
#include <vector>

#include "framework/ScriptError.h"
#include "framework/VariantList.h"

namespace FB {

// An object the page can script: the plug-in's own objects (JSAPIAuto) and, through
// JSObject, the page's objects and functions handed to the plug-in.
class JSAPI : public boost::enable_shared_from_this<JSAPI> {
public:
    virtual ~JSAPI() = default;
    virtual bool HasMethod(const std::string& name) const = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    virtual variant GetProperty(const std::string& name) = 0;
    virtual void SetProperty(const std::string& name, const variant& value) = 0;
    // An empty name calls the object itself (a page function).
    virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
    // Names the page may enumerate (for-in over the object).
    virtual std::vector<std::string> getMemberNames() const { return {}; }
};

}  // namespace FB
