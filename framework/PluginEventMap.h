#pragma once
#include "framework/PluginEvent.h"
#include "framework/PluginEventSource.h"
#include "framework/PluginWindow.h"

namespace FB {

// The event map of a plug-in class: hands a window's event to the plug-in's handler for its
// kind (onMouseDown, onMouseUp, onMouseMove, onWindowAttached, onWindowDetached). Events of
// other sources or kinds are not handled.
template <class Plugin>
bool DispatchWindowEvent(Plugin& plugin, PluginEvent* evt, PluginEventSource* source) {
    auto* window = dynamic_cast<PluginWindow*>(source);
    if (!window || !evt) return false;
    if (auto* e = dynamic_cast<MouseDownEvent*>(evt)) return plugin.onMouseDown(e, window);
    if (auto* e = dynamic_cast<MouseUpEvent*>(evt)) return plugin.onMouseUp(e, window);
    if (auto* e = dynamic_cast<MouseMoveEvent*>(evt)) return plugin.onMouseMove(e, window);
    if (auto* e = dynamic_cast<AttachedEvent*>(evt)) return plugin.onWindowAttached(e, window);
    if (auto* e = dynamic_cast<DetachedEvent*>(evt)) return plugin.onWindowDetached(e, window);
    return false;
}

}  // namespace FB
