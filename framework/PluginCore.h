#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "framework/BrowserHost.h"
#include "framework/JSAPI.h"
#include "framework/PluginEvent.h"
#include "framework/PluginEventSource.h"
#include "framework/PluginWindow.h"

namespace FB {

typedef std::map<std::string, variant> VariantMap;

// One plug-in instance as the plug-in code sees it. The bridge gives it its host and its
// <param> values, then marks it ready; the instance's root script object is made once,
// on first request.
class PluginCore : public boost::enable_shared_from_this<PluginCore> {
public:
    PluginCore();
    virtual ~PluginCore();

    virtual bool HandleEvent(PluginEvent* evt, PluginEventSource* source);
    virtual void SetHost(const BrowserHostPtr& host);
    virtual PluginWindow* GetWindow() const;
    virtual void setScriptingOnly(bool only);
    virtual bool isScriptingOnly();
    virtual void SetWindow(PluginWindow* window);
    virtual void ClearWindow();
    // Calls onPluginReady; when the "onload" parameter names a page function, makes the
    // root object now and calls that function with it 250 ms later on the main thread.
    virtual void setReady();
    virtual void onPluginReady() {}
    virtual void shutdown() {}
    virtual boost::shared_ptr<JSAPI> createJSAPI() = 0;
    virtual boost::shared_ptr<JSAPI> getRootJSAPI();
    virtual bool isWindowless() = 0;
    virtual void setFSPath(const std::string& path);
    virtual std::string getFSPath() const;
    virtual void setParams(const VariantMap& params);
    virtual boost::optional<std::string> getParam(const std::string& key);

    // Delay between ready and the call of the "onload" function.
    static const unsigned kOnloadDelayMs = 250;

protected:
    void releaseRootJSAPI();

    BrowserHostPtr m_host;
    PluginWindow* m_Window = nullptr;
    boost::shared_ptr<JSAPI> m_api;
    VariantMap m_params;
    std::string m_filesystemPath;
    bool m_scriptingOnly = false;

private:
    static void callOnload(const boost::weak_ptr<PluginCore>& self, const JSObjectPtr& function);
};

typedef boost::shared_ptr<PluginCore> PluginCorePtr;

}  // namespace FB
