// The spindra plug-in loaded as a browser loads it: identity, the script object's own
// members, events, argument errors and the "onload" call.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nphost/Browser.h"

using namespace std::chrono_literals;
using nphost::Args;
using nphost::Null;
using nphost::Object;
using nphost::Undefined;
using nphost::Value;

namespace {

const char kMime[] = "application/quorin-spindra-sync";

// Loads the plug-in afresh for each test; TearDown checks that no call reached the browser from a
// thread other than its main one.
class Spindra : public ::testing::Test {
protected:
    void SetUp() override { module = browser.load(SPINDRA_PLUGIN_PATH); }
    void TearDown() override { EXPECT_EQ(browser.offThreadCalls(), 0u); }

    // A page function that records what it was called with.
    Object recorder(std::vector<Args>& calls) {
        return browser.function([&calls](const Args& args) -> Value {
            calls.push_back(args);
            return Undefined{};
        });
    }
    // Turns a raised script error into its text, or "(no error)" when the call returns, so
    // argument errors can be compared as strings.
    std::string errorOf(const Object& object, const std::string& method, const Args& args) {
        try {
            object.call(method, args);
        } catch (const nphost::ScriptError& e) {
            return e.what();
        }
        return "(no error)";
    }

    nphost::Browser browser;
    std::unique_ptr<nphost::Module> module;
};

// Any MIME type gets the same plug-in name, but only the plug-in's own type gets the description;
// an unknown type still yields a working script object with version and methods.
TEST_F(Spindra, IdentityAndAnyMimeTypeGetsTheSamePlugin) {
    EXPECT_EQ(module->mimeDescription(), "application/quorin-spindra-sync::Quorin Zelto Spdr Device;");
    EXPECT_EQ(module->name(), "spindra");
    EXPECT_EQ(module->description(), "Quorin Zelto Spdr Device");
    auto known = module->embed(kMime);
    EXPECT_EQ(known->pluginName(), "spindra");
    EXPECT_EQ(known->pluginDescription(), "Quorin Zelto Spdr Device");
    auto unknown = module->embed("application/x-something-else");
    EXPECT_EQ(unknown->pluginName(), "spindra");
    EXPECT_EQ(unknown->pluginDescription(), "");
    EXPECT_EQ(unknown->scriptable().property("version"), Value(std::string("1.0.0.0")));
    EXPECT_TRUE(unknown->scriptable().hasMethod("SPDR_copyFile"));
}

TEST_F(Spindra, VersionIgnoresWritesAndTestStringIsPerInstance) {
    auto a = module->embed(kMime);
    auto b = module->embed(kMime);
    Object pa = a->scriptable(), pb = b->scriptable();
    // Writing version raises nothing but leaves the fixed value; testString starts empty and each
    // instance keeps its own.
    pa.setProperty("version", std::string("2.0"));
    EXPECT_EQ(pa.property("version"), Value(std::string("1.0.0.0")));
    EXPECT_EQ(pa.property("testString"), Value(std::string()));
    pa.setProperty("testString", std::string("first"));
    // An integer stored in testString reads back as its text, so 42 becomes "42".
    pb.setProperty("testString", int32_t(42));
    EXPECT_EQ(pa.property("testString"), Value(std::string("first")));
    EXPECT_EQ(pb.property("testString"), Value(std::string("42")));
}

TEST_F(Spindra, EchoFiresOnechoWithTheCountAcrossInstancesAndAnswersItsArgument) {
    auto a = module->embed(kMime);
    auto b = module->embed(kMime);
    Object pa = a->scriptable(), pb = b->scriptable();
    std::vector<Args> heardA, heardB;
    // Both listener styles register for the same event: addEventListener takes the bare name,
    // attachEvent takes it with the "on" prefix.
    pa.call("addEventListener", {std::string("echo"), recorder(heardA), false});
    pb.call("attachEvent", {std::string("onecho"), recorder(heardB)});

    const std::string text = "So far, you clicked this many times: ";
    EXPECT_EQ(pa.call("echo", {std::string("hello")}), Value(std::string("hello")));
    ASSERT_EQ(heardA.size(), 1u);  // fired before echo answered
    // The counter is shared by all instances and counts earlier echo calls: a's first echo hears
    // 0, b's echo (second call) hears 1 on b's listener only, and a's fifth call overall hears 4,
    // as its fourth event.
    EXPECT_EQ(heardA[0], (Args{text, int32_t(0)}));
    EXPECT_EQ(pb.call("echo", {2.5}), Value(2.5));
    EXPECT_EQ(pa.call("echo", {pa}), Value(pa));  // the object itself comes back
    EXPECT_EQ(pa.call("echo", {Null{}}), Value(Null{}));
    // With no argument, echo answers undefined.
    EXPECT_EQ(pa.call("echo"), Value(Undefined{}));
    ASSERT_EQ(heardB.size(), 1u);
    EXPECT_EQ(heardB[0], (Args{text, int32_t(1)}));
    ASSERT_EQ(heardA.size(), 4u);
    EXPECT_EQ(heardA[3], (Args{text, int32_t(4)}));
}

TEST_F(Spindra, TestEventFiresOntestWithNoValues) {
    auto a = module->embed(kMime);
    std::vector<Args> heard;
    Object listener = recorder(heard);
    a->scriptable().call("addEventListener", {std::string("test"), listener});
    // Arguments to testEvent are ignored and the event carries none; after removal with the same
    // listener object, a later testEvent reaches nobody.
    a->scriptable().call("testEvent", {int32_t(1), std::string("ignored")});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].empty());
    a->scriptable().call("removeEventListener", {std::string("test"), listener});
    a->scriptable().call("testEvent");
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(Spindra, ArgumentErrorsCarryTheExactTexts) {
    auto a = module->embed(kMime);
    Object p = a->scriptable();
    Object fn = browser.function([](const Args&) -> Value { return Undefined{}; });
    // Arity errors name the expected count, a missing required argument names its 1-based
    // position, and a failed conversion names the given and wanted types and the 1-based index;
    // each text is compared character for character.
    struct Case {
        const char* method;
        Args args;
        const char* error;
    } cases[] = {
        {"SPDR_checkFileExist", {std::string("a"), int32_t(1), std::string("/"), int32_t(4)}, "Too many arguments, expected 3."},
        {"SPDR_copyFile", {std::string("a"), fn, fn}, "Too many arguments, expected 2."},
        {"SPDR_deleteDrvFile", {std::string("a")}, "Error: Argument 2is not optional."},
        {"SPDR_saveFile", {}, "Error: Argument 1is not optional."},
        {"SPDR_LoadFileList", {std::string("zero"), std::string("/")}, "Invalid argument conversion from std::string to int at index 1"},
        {"SPDR_saveFile", {std::string("a"), int32_t(5)}, "Invalid argument conversion from int to JSObject at index 2"},
        {"SPDR_checkFilePoints", {fn}, "Invalid argument conversion from JSObject to std::string at index 1"},
        {"SPDR_checkFileExist", {std::string("a"), true, Null{}}, "Invalid argument conversion from null to std::string at index 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(p, c.method, c.args), c.error) << c.method;
    // Members without parameters ignore what they are given; null and undefined are
    // accepted where a callback is expected.
    EXPECT_EQ(p.call("SPDR_getDeviceFreeLaps", {int32_t(1), std::string("x")}).index(), Value(int32_t(0)).index());
    EXPECT_NO_THROW(p.call("SPDR_SetDeviceConnect", {Null{}}));
    EXPECT_NO_THROW(p.call("SPDR_saveFile", {std::string("20120101000000.gpx"), Undefined{}}));
}

TEST_F(Spindra, OnloadIsCalledOnceWithTheScriptableObjectAfterAQuarterSecond) {
    std::vector<Args> calls;
    std::vector<std::chrono::steady_clock::time_point> when;
    browser.window().setProperty("pluginLoaded", browser.function([&](const Args& args) -> Value {
        calls.push_back(args);
        when.push_back(std::chrono::steady_clock::now());
        return Undefined{};
    }));
    auto start = std::chrono::steady_clock::now();
    // The onload parameter names a window property; the plug-in calls that function once, at least
    // 250 ms after embedding, with the instance's script object as its only argument.
    auto a = module->embed(kMime, {{"onload", "pluginLoaded"}});
    // Stops the test when no call came within 5 s, since when[0] and calls[0] are read next.
    ASSERT_TRUE(browser.pumpUntil([&] { return !calls.empty(); }, 5s));
    EXPECT_GE(when[0] - start, 250ms);
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_EQ(calls[0][0], Value(a->scriptable()));
    // Pumping 300 ms more, longer than the first delay, shows that onload is not repeated.
    browser.pump(300ms);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Spindra, OnloadOfAnInstanceDestroyedEarlyNeverRuns) {
    int calls = 0;
    browser.window().setProperty("pluginLoaded", browser.function([&](const Args&) -> Value {
        ++calls;
        return Undefined{};
    }));
    // An instance destroyed right after embedding must drop its pending onload; the second
    // instance names a function the window lacks, which must call nothing and not fail the test.
    // 400 ms is well past the 250 ms delay.
    module->embed(kMime, {{"onload", "pluginLoaded"}})->destroy();
    auto b = module->embed(kMime, {{"onload", "noSuchFunction"}});
    browser.pump(400ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(Spindra, DestroyReleasesTheInstanceAndItsObjectGoesDead) {
    auto a = module->embed(kMime);
    auto b = module->embed(kMime);
    Object pa = a->scriptable();
    std::vector<Args> heard;
    pa.call("addEventListener", {std::string("echo"), recorder(heard)});
    a->destroy();
    // After destroy, the old script object raises on any call, while the other instance still
    // answers.
    EXPECT_THROW(pa.call("echo", {int32_t(1)}), nphost::ScriptError);
    EXPECT_EQ(b->scriptable().call("echo", {int32_t(1)}), Value(int32_t(1)));  // the other lives on
    b->destroy();
    // Once both instances are destroyed the browser counts no live plug-in objects, even though pa
    // is still held here, and only then is the module unloaded.
    EXPECT_EQ(browser.livePluginObjects(), 0u);
    module->unload();
}

}  // namespace
