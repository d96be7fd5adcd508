// Both plug-in modules loaded as a browser loads them, each put through what the
// framework gives every module alike: identity, the script object's own members,
// events, the "onload" call and destroying one instance of two.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/browser/Browser.h"
#include "tests/support/PageTestSupport.h"

using namespace std::chrono_literals;
using nphost::Args;
using nphost::Null;
using nphost::Object;
using nphost::Undefined;
using nphost::Value;
using page_test::str;

namespace {

// What one module must report. path and mime are used to load it and embed it. The three strings
// are compared against the module and its instances. ownMember is looked for on an instance
// embedded under an unknown type.
struct Plugin {
    const char* path;
    const char* mime;
    const char* mimeDescription;
    const char* name;
    const char* description;
    const char* ownMember;  // a member of this module's own interface
};

// A failing check names the module it ran for.
void PrintTo(const Plugin& plugin, std::ostream* out) { *out << plugin.name; }

// There is one entry per module. INSTANTIATE_TEST_SUITE_P runs every PluginShell test once for
// each entry, and each mimeDescription is its mime and description joined by "::" and ended with
// ";".
const Plugin kPlugins[] = {
    {SPINDRA_PLUGIN_PATH, "application/quorin-spindra-sync",
     "application/quorin-spindra-sync::Quorin Zelto Spdr Device;", "spindra", "Quorin Zelto Spdr Device",
     "SPDR_copyFile"},
    {ZELTO_PLUGIN_PATH, "application/quorin-device-sync", "application/quorin-device-sync::Quorin Zelto Device;",
     "zeltoPlugin", "Quorin Zelto Device", "QUORIN_GetSHA512"},
};

// Each test gets the parameter's module freshly loaded into the fixture's browser. embed places an
// instance under the parameter's MIME type, and that instance is destroyed when its pointer goes
// out of scope.
class PluginShell : public page_test::LoadedModule, public ::testing::WithParamInterface<Plugin> {
protected:
    // The echo test expects the module-wide count to start at 0, so it depends on this load.
    void SetUp() override { module = browser.load(GetParam().path); }
    std::unique_ptr<nphost::Instance> embed(const nphost::Params& params = {}) {
        return module->embed(GetParam().mime, params);
    }
    // The returned page function appends each call's arguments to calls. The vector must outlive
    // any event that can still reach the function.
    Object recorder(std::vector<Args>& calls) { return page_test::recorder(browser, calls); }
};

// An instance embedded under a MIME type the module does not list still gets the module's name,
// but its description is empty. Its script object still has the shared members and the module's
// own member.
TEST_P(PluginShell, IdentityAndAnyMimeTypeGetsTheSamePlugin) {
    const Plugin& plugin = GetParam();
    EXPECT_EQ(module->mimeDescription(), plugin.mimeDescription);
    EXPECT_EQ(module->name(), plugin.name);
    EXPECT_EQ(module->description(), plugin.description);
    auto known = embed();
    EXPECT_EQ(known->pluginName(), plugin.name);
    EXPECT_EQ(known->pluginDescription(), plugin.description);
    auto unknown = module->embed("application/x-something-else");
    EXPECT_EQ(unknown->pluginName(), plugin.name);
    EXPECT_EQ(unknown->pluginDescription(), "");
    EXPECT_EQ(unknown->scriptable().property("version"), str("1.0.0.0"));
    EXPECT_EQ(unknown->scriptable().call("toString"), str("<JSAPI-Auto Javascript Object>"));
    EXPECT_TRUE(unknown->scriptable().hasMethod(plugin.ownMember));
}

// version ignores writes. testString starts as "" and is kept per instance, and a number written
// to it reads back in string form, so 42 becomes "42".
TEST_P(PluginShell, VersionIgnoresWritesAndTestStringIsPerInstance) {
    auto a = embed();
    auto b = embed();
    Object pa = a->scriptable(), pb = b->scriptable();
    pa.setProperty("version", std::string("2.0"));
    EXPECT_EQ(pa.property("version"), str("1.0.0.0"));
    EXPECT_EQ(pa.property("testString"), str(""));
    pa.setProperty("testString", std::string("first"));
    pb.setProperty("testString", int32_t(42));
    EXPECT_EQ(pa.property("testString"), str("first"));
    EXPECT_EQ(pb.property("testString"), str("42"));
}

// The count in each echo event is module-wide and increases once per echo call on any instance.
// Here a's "hello" fires 0, b's 2.5 fires 1, then a's three calls fire 2, 3 and 4. So heardA ends
// as 0, 2, 3, 4, and heardA[3] carries 4.
TEST_P(PluginShell, EchoFiresOnechoWithTheModuleWideCountAndAnswersItsArgument) {
    auto a = embed();
    auto b = embed();
    Object pa = a->scriptable(), pb = b->scriptable();
    std::vector<Args> heardA, heardB;
    // addEventListener with "echo" and attachEvent with "onecho" both register for the same event.
    pa.call("addEventListener", {std::string("echo"), recorder(heardA), false});
    pb.call("attachEvent", {std::string("onecho"), recorder(heardB)});

    // Every echo event carries this fixed text as its first value.
    const std::string text = "So far, you clicked this many times: ";
    EXPECT_EQ(pa.call("echo", {std::string("hello")}), str("hello"));
    ASSERT_EQ(heardA.size(), 1u);  // fired before echo answered
    EXPECT_EQ(heardA[0], (Args{text, int32_t(0)}));
    EXPECT_EQ(pb.call("echo", {2.5}), Value(2.5));
    EXPECT_EQ(pa.call("echo", {pa}), Value(pa));  // the object itself comes back
    EXPECT_EQ(pa.call("echo", {Null{}}), Value(Null{}));
    // With no argument, echo answers undefined and still fires its event.
    EXPECT_EQ(pa.call("echo"), Value(Undefined{}));
    ASSERT_EQ(heardB.size(), 1u);
    EXPECT_EQ(heardB[0], (Args{text, int32_t(1)}));
    ASSERT_EQ(heardA.size(), 4u);
    EXPECT_EQ(heardA[3], (Args{text, int32_t(4)}));
}

// A listener added with addEventListener and one attached with attachEvent both hear testEvent.
// Once removed or detached, they hear nothing more.
TEST_P(PluginShell, TestEventFiresOntestWithNoValuesUntilTheListenerGoes) {
    auto a = embed();
    Object p = a->scriptable();
    std::vector<Args> added, attached;
    Object viaAdd = recorder(added), viaAttach = recorder(attached);
    p.call("addEventListener", {std::string("test"), viaAdd});
    p.call("attachEvent", {std::string("ontest"), viaAttach});
    // The arguments passed in do not reach the listeners: each listener is called with an empty
    // argument list.
    p.call("testEvent", {int32_t(1), std::string("ignored")});
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_TRUE(added[0].empty());
    p.call("removeEventListener", {std::string("test"), viaAdd});
    p.call("detachEvent", {std::string("ontest"), viaAttach});
    p.call("testEvent");
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(attached.size(), 1u);
}

// The "onload" parameter names a window function. It is called exactly once, no earlier than 250
// ms after embedding, with the instance's script object as its only argument.
TEST_P(PluginShell, OnloadIsCalledOnceWithTheScriptableObjectAfterAQuarterSecond) {
    std::vector<Args> calls;
    std::vector<std::chrono::steady_clock::time_point> when;
    browser.window().setProperty("pluginLoaded", browser.function([&](const Args& args) -> Value {
        calls.push_back(args);
        when.push_back(std::chrono::steady_clock::now());
        return Undefined{};
    }));
    auto start = std::chrono::steady_clock::now();
    auto a = embed({{"onload", "pluginLoaded"}});
    // Pumps the browser until the call comes or 5 s pass. The assertion stops the test before
    // when[0] or calls[0] is read if nothing came.
    ASSERT_TRUE(browser.pumpUntil([&] { return !calls.empty(); }, 5s));
    EXPECT_GE(when[0] - start, 250ms);
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_EQ(calls[0][0], Value(a->scriptable()));
    // A further 300 ms of pumping shows that no second call follows.
    browser.pump(300ms);
    EXPECT_EQ(calls.size(), 1u);
}

// Destroying the first instance before its delay has passed must cancel its onload. The second
// instance names a function the window lacks, and it must neither call pluginLoaded nor fail.
TEST_P(PluginShell, OnloadOfAnInstanceDestroyedEarlyNeverRuns) {
    int calls = 0;
    browser.window().setProperty("pluginLoaded", browser.function([&](const Args&) -> Value {
        ++calls;
        return Undefined{};
    }));
    embed({{"onload", "pluginLoaded"}})->destroy();
    auto b = embed({{"onload", "noSuchFunction"}});
    // 400 ms is longer than the 250 ms delay, so any pending onload would have run by now.
    browser.pump(400ms);
    EXPECT_EQ(calls, 0);
}

// After a is destroyed, calls through its old script object throw ScriptError while b still
// answers. Once both are destroyed, the browser holds no plug-in objects and the module can be
// unloaded.
TEST_P(PluginShell, DestroyReleasesOneInstanceAndTheOtherLivesOn) {
    auto a = embed();
    auto b = embed();
    Object pa = a->scriptable();
    std::vector<Args> heard;
    pa.call("addEventListener", {std::string("echo"), recorder(heard)});
    a->destroy();
    EXPECT_THROW(pa.call("echo", {int32_t(1)}), nphost::ScriptError);
    EXPECT_EQ(b->scriptable().call("echo", {int32_t(1)}), Value(int32_t(1)));
    b->destroy();
    EXPECT_EQ(browser.livePluginObjects(), 0u);
    module->unload();
}

// The module's name field becomes each test's name suffix, so a failure shows which module it ran
// for.
INSTANTIATE_TEST_SUITE_P(Modules, PluginShell, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<Plugin>& info) { return std::string(info.param.name); });

}  // namespace
