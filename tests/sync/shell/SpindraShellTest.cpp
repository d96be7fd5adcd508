// The spindra plug-in loaded as a browser loads it: the argument errors of its own
// members. What every module shares is tested in tests/framework/ (PluginShellTest.cpp).
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
