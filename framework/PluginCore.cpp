/*
 * Holds one plug-in instance's host, window, parameters and root script object, and runs its ready
 * sequence. SetWindow and ClearWindow report window changes to the instance through HandleEvent,
 * as attached and detached events. setReady finds the page function named by the onload parameter
 * and schedules a delayed call of it with the root object. That scheduled call holds the instance
 * only weakly. Parameters are stored as variants and read back as text.
 */
#include "framework/PluginCore.h"

#include <boost/bind/bind.hpp>

#include "framework/JSObject.h"
#include "framework/VariantList.h"

namespace FB {

PluginCore::PluginCore() = default;
PluginCore::~PluginCore() = default;

bool PluginCore::HandleEvent(PluginEvent*, PluginEventSource*) { return false; }

void PluginCore::SetHost(const BrowserHostPtr& host) { m_host = host; }

PluginWindow* PluginCore::GetWindow() const { return m_Window; }

void PluginCore::setScriptingOnly(bool only) { m_scriptingOnly = only; }

bool PluginCore::isScriptingOnly() { return m_scriptingOnly; }

void PluginCore::SetWindow(PluginWindow* window) {
    // Giving the same window again sends no events. A different window first detaches the old one,
    // so handlers see the detach before the attach.
    if (m_Window == window) return;
    if (m_Window) ClearWindow();
    m_Window = window;
    if (window) {
        AttachedEvent attached;
        HandleEvent(&attached, window);
    }
}

void PluginCore::ClearWindow() {
    if (!m_Window) return;
    DetachedEvent detached;
    HandleEvent(&detached, m_Window);
    m_Window = nullptr;
}

void PluginCore::setReady() {
    onPluginReady();
    boost::optional<std::string> onload = getParam("onload");
    // An absent or empty onload parameter, or a missing host, stops here after onPluginReady has
    // already run.
    if (!onload || onload->empty() || !m_host) return;
    JSObjectPtr window = m_host->getDOMWindow();
    if (!window) return;
    JSObjectPtr function;
    try {
        // A property that is not an object, such as a string or number, fails the conversion.
        // Undefined or null convert to an empty pointer, which the next check stops.
        function = window->GetProperty(*onload).convert_cast<JSObjectPtr>();
    } catch (const std::exception&) {
        return;  // not a function of the page: nothing to call
    }
    if (!function) return;
    // The root object is created now, before the delay, rather than inside the delayed call.
    getRootJSAPI();
    // Only a weak reference goes into the scheduled call, so a pending call neither keeps the
    // instance alive nor uses it after it is destroyed.
    boost::weak_ptr<PluginCore> self = shared_from_this();
    m_host->ScheduleDelayed(kOnloadDelayMs, boost::bind(&PluginCore::callOnload, self, function));
}

void PluginCore::callOnload(const boost::weak_ptr<PluginCore>& self, const JSObjectPtr& function) {
    PluginCorePtr plugin = self.lock();
    // Skipped when the instance was destroyed during the delay, or when its host is gone or shut
    // down.
    if (!plugin || !plugin->m_host || plugin->m_host->isShutDown()) return;
    try {
        function->Invoke("", variant_list_of(plugin->getRootJSAPI()));
    } catch (const std::exception&) {
        // The page's handler raised; there is nobody to tell.
    }
}

boost::shared_ptr<JSAPI> PluginCore::getRootJSAPI() {
    // Created on first request and kept until releaseRootJSAPI. A request after a release creates
    // a new one.
    if (!m_api) m_api = createJSAPI();
    return m_api;
}

void PluginCore::releaseRootJSAPI() { m_api.reset(); }

void PluginCore::setFSPath(const std::string& path) { m_filesystemPath = path; }

std::string PluginCore::getFSPath() const { return m_filesystemPath; }

void PluginCore::setParams(const VariantMap& params) {
    // Merges the parameters: a key already present is overwritten, and keys missing from params
    // are kept.
    for (const auto& param : params)
        m_params[param.first] = param.second;
}

boost::optional<std::string> PluginCore::getParam(const std::string& key) {
    auto it = m_params.find(key);
    if (it == m_params.end()) return boost::none;
    try {
        // A value that cannot become text, such as an object or null, reads as absent, just like a
        // missing key.
        return it->second.convert_cast<std::string>();
    } catch (const bad_variant_cast&) {
        return boost::none;
    }
}

}  // namespace FB
