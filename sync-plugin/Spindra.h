#pragma once
#include "framework/JSAPI.h"
#include "framework/PluginCore.h"
#include "framework/PluginEvent.h"
#include "framework/PluginWindow.h"

// One embedded instance of the cycling-computer plug-in. It draws nothing and handles no
// input; its one task is to make the instance's script object when first asked for it.
class spindra : public FB::PluginCore {
public:
    static void StaticInitialize();
    static void StaticDeinitialize();

    spindra();
    ~spindra() override;

    bool HandleEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) override;
    void onPluginReady() override;
    void shutdown() override;
    FB::JSAPIPtr createJSAPI() override;
    bool isWindowless() override;

    virtual bool onMouseDown(FB::MouseDownEvent* evt, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* evt, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* evt, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* evt, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* evt, FB::PluginWindow* window);
};
