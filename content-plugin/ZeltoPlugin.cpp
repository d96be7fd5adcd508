#include "content/ZeltoPlugin.h"

#include <boost/make_shared.hpp>

#include "content/ZeltoPluginAPI.h"
#include "framework/PluginEventMap.h"
#include "framework/PtrCast.h"

void zeltoPlugin::StaticInitialize() {}

void zeltoPlugin::StaticDeinitialize() {}

// The script object goes first, then whatever page objects the host still holds for this
// instance. The module's device watcher and running jobs are not this instance's.
zeltoPlugin::~zeltoPlugin() {
    releaseRootJSAPI();
    if (m_host) m_host->freeRetainedObjects();
}

bool zeltoPlugin::HandleEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) {
    return FB::DispatchWindowEvent(*this, evt, source);
}

void zeltoPlugin::onPluginReady() {}

void zeltoPlugin::shutdown() {}

boost::shared_ptr<FB::JSAPI> zeltoPlugin::createJSAPI() {
    return boost::make_shared<zeltoPluginAPI>(FB::ptr_cast<zeltoPlugin>(shared_from_this()), m_host);
}

bool zeltoPlugin::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*) { return false; }
