#include "sync/Spindra.h"

#include <boost/make_shared.hpp>

#include "framework/PluginEventMap.h"
#include "framework/PtrCast.h"
#include "sync/SpindraAPI.h"

void spindra::StaticInitialize() {}

void spindra::StaticDeinitialize() {}

spindra::spindra() = default;

spindra::~spindra() {
    // The script object keeps only a weak reference to us, so it may outlive this
    // destructor only while the page still holds it; the host lets go of the rest.
    releaseRootJSAPI();
    if (m_host) m_host->freeRetainedObjects();
}

bool spindra::HandleEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) {
    return FB::DispatchWindowEvent(*this, evt, source);
}

void spindra::onPluginReady() {}

void spindra::shutdown() {}

FB::JSAPIPtr spindra::createJSAPI() {
    return boost::make_shared<spindraAPI>(FB::ptr_cast<spindra>(shared_from_this()), m_host);
}

bool spindra::isWindowless() { return false; }

bool spindra::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool spindra::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool spindra::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) { return false; }
bool spindra::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*) { return false; }
bool spindra::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*) { return false; }
