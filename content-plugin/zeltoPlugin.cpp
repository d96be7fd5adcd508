/*
 * Plug-in object of one embedded instance: it makes the instance's script object and passes window
 * events to one handler per event kind. HandleEvent accepts events only from a plug-in window and
 * picks the handler by the event's dynamic type, taking the first match. Every handler here
 * declines, so each event is reported as unhandled. The static hooks, onPluginReady and shutdown
 * do nothing.
 */
#include "zeltoPlugin.h"

#include <boost/make_shared.hpp>

#include "ptr_cast.h"
#include "zeltoPluginAPI.h"

void zeltoPlugin::StaticInitialize() {}

void zeltoPlugin::StaticDeinitialize() {}

// The script object goes first, then whatever page objects the host still holds for this
// instance. The module's device watcher and running jobs are not this instance's.
zeltoPlugin::~zeltoPlugin() {
    releaseRootJSAPI();
    if (m_host) m_host->freeRetainedObjects();
}

bool zeltoPlugin::HandleEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) {
    FB::PluginWindow* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window || !evt) return false;
    if (auto* e = dynamic_cast<FB::MouseDownEvent*>(evt)) return onMouseDown(e, window);
    if (auto* e = dynamic_cast<FB::MouseUpEvent*>(evt)) return onMouseUp(e, window);
    if (auto* e = dynamic_cast<FB::MouseMoveEvent*>(evt)) return onMouseMove(e, window);
    if (auto* e = dynamic_cast<FB::AttachedEvent*>(evt)) return onWindowAttached(e, window);
    if (auto* e = dynamic_cast<FB::DetachedEvent*>(evt)) return onWindowDetached(e, window);
    return false;
}

void zeltoPlugin::onPluginReady() {}

void zeltoPlugin::shutdown() {}

boost::shared_ptr<FB::JSAPI> zeltoPlugin::createJSAPI() {
    // shared_from_this needs the plug-in to be owned by a shared_ptr already, so this works only
    // after construction; the script object gets this plug-in and the same host.
    return boost::make_shared<zeltoPluginAPI>(FB::ptr_cast<zeltoPlugin>(shared_from_this()), m_host);
}

bool zeltoPlugin::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*) { return false; }
bool zeltoPlugin::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*) { return false; }
