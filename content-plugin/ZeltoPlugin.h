#pragma once
#include <boost/shared_ptr.hpp>

#include "framework/PluginCore.h"
#include "framework/PluginEvent.h"
#include "framework/PluginWindow.h"

// One embedded content plug-in. It draws nothing and handles no input; its only work is
// to make the instance's script object when first asked and to let it go at the end.
class zeltoPlugin : public FB::PluginCore {
public:
    static void StaticInitialize();
    static void StaticDeinitialize();

    zeltoPlugin() = default;
    ~zeltoPlugin() override;

    bool HandleEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) override;
    void onPluginReady() override;
    void shutdown() override;
    boost::shared_ptr<FB::JSAPI> createJSAPI() override;
    bool isWindowless() override { return false; }

    virtual bool onMouseDown(FB::MouseDownEvent* evt, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* evt, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* evt, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* evt, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* evt, FB::PluginWindow* window);
};
