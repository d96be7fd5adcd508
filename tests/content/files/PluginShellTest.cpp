// The content plug-in object: event dispatch and the factory, linked directly.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "content/Factory.h"
#include "content/ZeltoPlugin.h"
#include "framework/FactoryBase.h"

namespace {

// Records which handler an event reached.
class RecordingPlugin : public zeltoPlugin {
public:
    // Handler names in the order events reached them; the list is cleared before each case.
    std::vector<std::string> reached;
    bool onMouseDown(FB::MouseDownEvent* e, FB::PluginWindow* w) override { return note("down", e, w); }
    bool onMouseUp(FB::MouseUpEvent* e, FB::PluginWindow* w) override { return note("up", e, w); }
    bool onMouseMove(FB::MouseMoveEvent* e, FB::PluginWindow* w) override { return note("move", e, w); }
    bool onWindowAttached(FB::AttachedEvent* e, FB::PluginWindow* w) override { return note("attached", e, w); }
    bool onWindowDetached(FB::DetachedEvent* e, FB::PluginWindow* w) override { return note("detached", e, w); }

private:
    // if constexpr compiles only the base call that matches E. Each instantiation therefore
    // forwards to exactly its own base handler and returns that handler's answer.
    template <class E>
    bool note(const char* what, E* e, FB::PluginWindow* w) {
        reached.push_back(what);
        // The base handler answers "not handled" whatever reached it.
        bool base = false;
        if constexpr (std::is_same_v<E, FB::MouseDownEvent>) base = zeltoPlugin::onMouseDown(e, w);
        if constexpr (std::is_same_v<E, FB::MouseUpEvent>) base = zeltoPlugin::onMouseUp(e, w);
        if constexpr (std::is_same_v<E, FB::MouseMoveEvent>) base = zeltoPlugin::onMouseMove(e, w);
        if constexpr (std::is_same_v<E, FB::AttachedEvent>) base = zeltoPlugin::onWindowAttached(e, w);
        if constexpr (std::is_same_v<E, FB::DetachedEvent>) base = zeltoPlugin::onWindowDetached(e, w);
        return base;
    }
};

// An event type with no handler and a source that is not a window, used to show that neither
// reaches a handler.
struct KeyEvent : FB::PluginEvent {};
struct OtherSource : FB::PluginEventSource {};

TEST(ContentPluginShell, EventsReachTheirHandlersAndAreNotHandled) {
    auto plugin = boost::make_shared<RecordingPlugin>();
    FB::PluginWindow window(nullptr, 10, 10);
    OtherSource other;
    FB::MouseDownEvent down(0, 1, 2);
    FB::MouseUpEvent up(0, 1, 2);
    FB::MouseMoveEvent move(3, 4);
    FB::AttachedEvent attached;
    FB::DetachedEvent detached;
    KeyEvent key;

    struct Case {
        FB::PluginEvent* event;
        FB::PluginEventSource* source;
        std::vector<std::string> reached;
    } cases[] = {
        {&down, &window, {"down"}},
        {&up, &window, {"up"}},
        {&move, &window, {"move"}},
        {&attached, &window, {"attached"}},
        {&detached, &window, {"detached"}},
        {&key, &window, {}},
        {&down, &other, {}},
        {&attached, nullptr, {}},
    };
    // Window events reach their own handler. A key event, an event from another source, or one
    // with a null source reaches none. HandleEvent answers false in every case.
    for (const Case& c : cases) {
        plugin->reached.clear();
        EXPECT_FALSE(plugin->HandleEvent(c.event, c.source));
        EXPECT_EQ(plugin->reached, c.reached);
    }
    EXPECT_FALSE(plugin->isWindowless());
}

TEST(ContentPluginShell, OneFactoryMakesAPluginForAnyMimeType) {
    // Two calls give the same factory. It makes a zeltoPlugin for any mime type, the empty one
    // included, and a new object on each call.
    FB::FactoryBasePtr first = getFactoryInstance();
    EXPECT_EQ(first, getFactoryInstance());
    for (const char* mime : {"application/quorin-device-sync", "text/html", ""}) {
        FB::PluginCorePtr plugin = first->createPlugin(mime);
        EXPECT_TRUE(boost::dynamic_pointer_cast<zeltoPlugin>(plugin)) << mime;
    }
    EXPECT_NE(first->createPlugin("a"), first->createPlugin("a"));
}

}  // namespace
