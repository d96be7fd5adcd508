// The spindra plug-in loaded as a browser loads it: the argument errors of its own
// members. What every module shares is tested in tests/framework/ (PluginShellTest.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/browser/Browser.h"
#include "tests/support/PageTestSupport.h"

using nphost::Args;
using nphost::Null;
using nphost::Object;
using nphost::Undefined;
using nphost::Value;
using page_test::errorOf;

namespace {

const char kMime[] = "application/quorin-spindra-sync";

class Spindra : public page_test::LoadedModule {
protected:
    void SetUp() override { module = browser.load(SPINDRA_PLUGIN_PATH); }
};

TEST_F(Spindra, ArgumentErrorsCarryTheExactTexts) {
    auto a = module->embed(kMime);
    Object p = a->scriptable();
    Object fn = browser.function([](const Args&) -> Value { return Undefined{}; });
    struct Case {
        const char* method;
        Args args;
        const char* error;
    } cases[] = {
        {"SPDR_checkFileExist",
         {std::string("a"), int32_t(1), std::string("/"), int32_t(4)},
         "Too many arguments, expected 3."},
        {"SPDR_copyFile", {std::string("a"), fn, fn}, "Too many arguments, expected 2."},
        {"SPDR_deleteDrvFile", {std::string("a")}, "Error: Argument 2is not optional."},
        {"SPDR_saveFile", {}, "Error: Argument 1is not optional."},
        {"SPDR_LoadFileList",
         {std::string("zero"), std::string("/")},
         "Invalid argument conversion from std::string to int at index 1"},
        {"SPDR_saveFile",
         {std::string("a"), int32_t(5)},
         "Invalid argument conversion from int to JSObject at index 2"},
        {"SPDR_checkFilePoints", {fn}, "Invalid argument conversion from JSObject to std::string at index 1"},
        {"SPDR_checkFileExist",
         {std::string("a"), true, Null{}},
         "Invalid argument conversion from null to std::string at index 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(p, c.method, c.args), c.error) << c.method;
    // Members without parameters ignore what they are given; null and undefined are
    // accepted where a callback is expected.
    EXPECT_EQ(p.call("SPDR_getDeviceFreeLaps", {int32_t(1), std::string("x")}).index(), Value(int32_t(0)).index());
    EXPECT_NO_THROW(p.call("SPDR_SetDeviceConnect", {Null{}}));
    EXPECT_NO_THROW(p.call("SPDR_saveFile", {std::string("20120101000000.gpx"), Undefined{}}));
}

// A page may hand any member a text of any length; the log keeps a bounded head of it, so
// that a few calls cannot fill the disk: a text 64 times longer logs no more. Without a
// device the save job fails at once.
TEST_F(Spindra, LongPageTextsAreCutInTheLog) {
    auto a = module->embed(kMime);
    Object p = a->scriptable();
    std::vector<Args> reports;
    const Object recorder = page_test::recorder(browser, reports);
    using Text = const Value&;
    struct Call {
        const char* method;
        std::function<Args(Text)> args;
    } calls[] = {
        {"SPDR_LoadFileList",
         [](Text t) {
             return Args{int32_t(1), t};
         }},
        {"SPDR_checkFileExist",
         [](Text t) {
             return Args{t, int32_t(1), t};
         }},
        {"SPDR_deleteDrvFile",
         [](Text t) {
             return Args{t, int32_t(1), t};
         }},
        {"SPDR_checkFileExist",
         [](Text t) {
             return Args{t, int32_t(0), t};
         }},
        {"SPDR_deleteDrvFile",
         [](Text t) {
             return Args{t, int32_t(0), t};
         }},
        {"SPDR_getDeviceFileName", [](Text t) { return Args{t}; }},
        {"SPDR_checkFilePoints", [](Text t) { return Args{t}; }},
        {"SPDR_checkFileLaps", [](Text t) { return Args{t}; }},
        {"SPDR_copyFile",
         [](Text t) {
             return Args{t, Null{}};
         }},
        {"SPDR_saveFile",
         [&](Text t) {
             return Args{t, recorder};
         }},
    };
    const Value shorter("/no/such/place/" + std::string(std::size_t(64) << 10, 'a'));
    const Value longer("/no/such/place/" + std::string(std::size_t(4) << 20, 'a'));
    auto logged = [&](const Call& c, const Value& text) {
        reports.clear();
        const std::size_t bytes = page_test::loggedBytes([&] {
            p.call(c.method, c.args(text));
            // The save job's reports: 14 accepted, 15 running, 18 failed.
            if (c.method == std::string("SPDR_saveFile")) {
                EXPECT_TRUE(browser.pumpUntil([&] { return reports.size() == 3; }, std::chrono::seconds(20)));
            }
        });
        // The job frees the device after its last report; until then a member that needs the
        // device answers busy (1), and the next save would not start.
        if (c.method == std::string("SPDR_saveFile")) {
            const Args probe{std::string("x.gpx"), int32_t(0), std::string()};
            EXPECT_TRUE(browser.pumpUntil(
                [&] { return !(page_test::number(p.call("SPDR_checkFileExist", probe)) == Value(int32_t(1))); },
                std::chrono::seconds(20)));
        }
        return bytes;
    };
    for (const Call& c : calls) {
        const std::size_t base = logged(c, shorter);
        EXPECT_LE(logged(c, longer), base + 256) << c.method;
    }
}

}  // namespace
