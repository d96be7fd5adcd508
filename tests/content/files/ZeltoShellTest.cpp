// The zeltoPlugin module loaded as a browser loads it: the whole script interface, the
// argument errors of its own members, and file members answering through the module.
// What every module shares is tested in tests/framework/ (PluginShellTest.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/browser/Browser.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/TempFolder.h"

using nphost::Args;
using nphost::Null;
using nphost::Object;
using nphost::Undefined;
using nphost::Value;
using page_test::errorOf;
using page_test::number;
using page_test::str;

namespace {

const char kMime[] = "application/quorin-device-sync";

// Fixture that loads the plugin from ZELTO_PLUGIN_PATH before each test, so every test starts with
// the module loaded and embeds its own instance under kMime.
class Zelto : public page_test::LoadedModule {
protected:
    void SetUp() override { module = browser.load(ZELTO_PLUGIN_PATH); }
};

// Every member is there under its exact name and takes exactly its arguments: one too
// many is refused with the count, none at all with the first argument missing.
TEST_F(Zelto, WholeScriptInterfaceIsRegistered) {
    auto a = module->embed(kMime);
    Object p = a->scriptable();
    struct Member {
        const char* name;
        int arity;
    } methods[] = {
        {"echo", 1},
        {"testEvent", 0},
        {"QUORIN_SetDeviceConnect", 1},
        {"QUORIN_DeleteFile", 1},
        {"QUORIN_SaveFile", 2},
        {"QUORIN_CheckFileExist", 1},
        {"QUORIN_CheckDirExist", 1},
        {"QUORIN_DeleteDirectory", 1},
        {"QUORIN_CreateDirectory", 1},
        {"QUORIN_LoadFile", 1},
        {"QUORIN_GetSystemPath", 1},
        {"QUORIN_GetFileSize", 1},
        {"QUORIN_LoadFileList", 1},
        {"QUORIN_GetDeviceDrive", 1},
        {"QUORIN_CopyFile", 3},
        {"QUORIN_DownloadFile", 4},
        {"QUORIN_GetDeviceFreeMem", 1},
        {"QUORIN_ReadXmlFileContent", 2},
        {"QUORIN_ControlDownloadFile", 1},
        {"QUORIN_GetFileVersion", 1},
        {"QUORIN_MoveFile", 3},
        {"QUORIN_ExtractPackage", 3},
        {"QUORIN_GetSHA512", 1},
    };
    // The table must hold exactly 23 members, so adding or dropping a member without updating this
    // count fails here before the loop runs.
    ASSERT_EQ(sizeof methods / sizeof methods[0], 23u);
    for (const Member& m : methods) {
        SCOPED_TRACE(m.name);
        // Each member must be registered as a method and not also as a property.
        EXPECT_TRUE(p.hasMethod(m.name));
        EXPECT_FALSE(p.hasProperty(m.name));
        // Lowercased copy of the name, for example "QUORIN_SaveFile" becomes "quorin_savefile".
        // That form must not be found, which shows that lookup is case-sensitive. "echo" is
        // already lowercase and skips the check.
        std::string lower = m.name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != m.name) {
            EXPECT_FALSE(p.hasMethod(lower));
        }
        // Members without parameters skip the arity checks, because they accept and ignore extra
        // arguments, as the next test shows for testEvent.
        if (m.arity == 0) continue;
        // Builds arity plus one nulls. For example, QUORIN_CopyFile with arity 3 gets four nulls
        // and must answer "Too many arguments, expected 3."
        Args tooMany(static_cast<size_t>(m.arity) + 1, Value(Null{}));
        EXPECT_EQ(errorOf(p, m.name, tooMany), "Too many arguments, expected " + std::to_string(m.arity) + ".");
        if (std::string(m.name) != "echo") {  // echo takes a missing value as undefined
            // The expected text is compared byte for byte, including its spacing around the
            // argument number.
            EXPECT_EQ(errorOf(p, m.name, {}), "Error: Argument 1is not optional.");
        }
    }
    // These two names must be properties only, never callable as methods.
    for (const char* property : {"testString", "version"}) {
        EXPECT_TRUE(p.hasProperty(property)) << property;
        EXPECT_FALSE(p.hasMethod(property)) << property;
    }
    // Near-miss spellings of a method and a property must not resolve, so the exact casing is
    // required.
    EXPECT_FALSE(p.hasMethod("QUORIN_GetSha512"));
    EXPECT_FALSE(p.hasProperty("Version"));
}

TEST_F(Zelto, ArgumentErrorsCarryTheExactTexts) {
    auto a = module->embed(kMime);
    Object p = a->scriptable();
    // A script function object that serves as a valid callback, and also as a JSObject where a
    // string is expected.
    Object fn = browser.function([](const Args&) -> Value { return Undefined{}; });
    struct Case {
        const char* method;
        Args args;
        const char* error;
    } cases[] = {
        {"QUORIN_SaveFile", {std::string("content")}, "Error: Argument 2is not optional."},
        {"QUORIN_DownloadFile", {std::string("u"), std::string("p"), true}, "Error: Argument 4is not optional."},
        {"QUORIN_GetSystemPath",
         {std::string("abc")},
         "Invalid argument conversion from std::string to long at index 1"},
        {"QUORIN_DownloadFile",
         {std::string("u"), std::string("p"), std::string("maybe"), fn},
         "Invalid argument conversion from std::string to bool at index 3"},
        {"QUORIN_CopyFile",
         {std::string("a"), std::string("b"), int32_t(5)},
         "Invalid argument conversion from int to JSObject at index 3"},
        {"QUORIN_SaveFile",
         {fn, std::string("/tmp/x")},
         "Invalid argument conversion from JSObject to std::string at index 1"},
        {"QUORIN_ReadXmlFileContent",
         {std::string("f"), Null{}},
         "Invalid argument conversion from null to std::string at index 2"},
        {"QUORIN_ExtractPackage", {std::string("a"), std::string("b"), fn, fn}, "Too many arguments, expected 3."},
    };
    // The argument index in each message is 1-based. For example, the int given as
    // QUORIN_CopyFile's third argument reports "at index 3".
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(p, c.method, c.args), c.error) << c.method;
    // A member without parameters ignores what it is given; null and undefined are
    // accepted where a callback is expected.
    EXPECT_NO_THROW(p.call("testEvent", {int32_t(1), std::string("x")}));
    // With no callback, a move or copy between missing paths starts no job. It answers at once
    // with a number: 43 for the move and 18 for the copy.
    EXPECT_EQ(
        number(p.call("QUORIN_MoveFile", {std::string("/nonexistent/a"), std::string("/nonexistent/b"), Undefined{}})),
        Value(int32_t(43)));
    EXPECT_EQ(number(p.call("QUORIN_CopyFile", {std::string("/nonexistent/a"), std::string("/nonexistent/b"), Null{}})),
              Value(int32_t(18)));
    EXPECT_EQ(p.call("QUORIN_SetDeviceConnect", {Null{}}), Value(true));
}

// A page may hand any member a text of any length; the log keeps a bounded head of it, so
// that a few calls cannot fill the disk: a text 64 times longer logs no more.
TEST_F(Zelto, LongPageTextsAreCutInTheLog) {
    auto a = module->embed(kMime);
    Object p = a->scriptable();
    using Text = const Value&;
    struct Call {
        const char* method;
        // Builds a member's arguments from one text, so the long text fills every string position
        // the member has.
        std::function<Args(Text)> args;
    } calls[] = {
        {"QUORIN_GetDeviceDrive", [](Text t) { return Args{t}; }},
        {"QUORIN_GetDeviceFreeMem", [](Text t) { return Args{t}; }},
        {"QUORIN_CheckFileExist", [](Text t) { return Args{t}; }},
        {"QUORIN_CheckDirExist", [](Text t) { return Args{t}; }},
        {"QUORIN_CreateDirectory", [](Text t) { return Args{t}; }},
        {"QUORIN_DeleteFile", [](Text t) { return Args{t}; }},
        {"QUORIN_DeleteDirectory", [](Text t) { return Args{t}; }},
        {"QUORIN_SaveFile",
         [](Text t) {
             return Args{t, t};
         }},
        {"QUORIN_LoadFile", [](Text t) { return Args{t}; }},
        {"QUORIN_LoadFileList", [](Text t) { return Args{t}; }},
        {"QUORIN_GetFileSize", [](Text t) { return Args{t}; }},
        {"QUORIN_ReadXmlFileContent",
         [](Text t) {
             return Args{t, t};
         }},
        {"QUORIN_GetSHA512", [](Text t) { return Args{t}; }},
        {"QUORIN_DownloadFile",
         [](Text t) {
             // The text serves as both the address and the target. Resume is false and no callback
             // is given, so no status can be reported.
             return Args{t, t, false, Null{}};
         }},
        {"QUORIN_ExtractPackage",
         [](Text t) {
             return Args{t, t, Null{}};
         }},
        {"QUORIN_CopyFile",
         [](Text t) {
             return Args{t, t, Null{}};
         }},
        {"QUORIN_MoveFile",
         [](Text t) {
             return Args{t, t, Null{}};
         }},
    };
    // Each text is a 15-character prefix plus 64 KiB (65536 bytes) of 'a'. The longer one has 4
    // MiB instead, which is 64 times as much.
    const Value shorter("/no/such/place/" + std::string(std::size_t(64) << 10, 'a'));
    const Value longer("/no/such/place/" + std::string(std::size_t(4) << 20, 'a'));
    for (const Call& c : calls) {
        // Baseline log growth for one call with the shorter text, as measured by loggedBytes.
        const std::size_t base = page_test::loggedBytes([&] { p.call(c.method, c.args(shorter)); });
        // Allows only 256 bytes beyond the baseline. If the log kept the whole text, the longer
        // call would add roughly 4 MiB more.
        EXPECT_LE(page_test::loggedBytes([&] { p.call(c.method, c.args(longer)); }), base + 256) << c.method;
    }
}

// The module's members reach the file service: a page's round trip through a folder.
TEST_F(Zelto, FileMembersAnswerThroughTheModule) {
    // Temporary folder for the round trip. The steps below run in order and each relies on the
    // ones before it.
    const test_files::TempFolder folder("zelto-page");
    const std::string dir = folder.path();
    auto a = module->embed(kMime);
    Object p = a->scriptable();
    const std::string xml = dir + "/device.xml";
    struct Step {
        const char* method;
        Args args;
        // Expected answer, compared after number(). Strings are built with str.
        Value answer;
    } steps[] = {
        {"QUORIN_CreateDirectory", {dir + "/maps/eu"}, int32_t(0)},
        {"QUORIN_CheckDirExist", {dir + "/maps/eu"}, int32_t(0)},
        {"QUORIN_SaveFile", {std::string("<Device><Name>Nav</Name></Device>"), xml}, int32_t(0)},
        {"QUORIN_SaveFile", {std::string("x"), dir + "/missing/f"}, int32_t(4)},
        {"QUORIN_CheckFileExist", {xml}, int32_t(0)},
        {"QUORIN_GetFileSize", {xml}, int32_t(33)},
        {"QUORIN_LoadFile", {xml}, str("<Device><Name>Nav</Name></Device>")},
        {"QUORIN_ReadXmlFileContent", {xml, std::string("Device/Name")}, str("Nav")},
        {"QUORIN_ReadXmlFileContent", {xml, std::string("Device.Name")}, str("Nav")},
        {"QUORIN_GetSHA512", {dir + "/none"}, str("")},
        {"QUORIN_DeleteFile", {xml}, int32_t(0)},
        {"QUORIN_LoadFileList", {dir}, str("[maps]")},
        {"QUORIN_DeleteDirectory", {dir + "/maps"}, int32_t(0)},
        {"QUORIN_DeleteDirectory", {dir + "/maps"}, int32_t(26)},
        {"QUORIN_GetDeviceDrive", {std::string("S")}, str("")},
        {"QUORIN_ControlDownloadFile", {false}, int32_t(0)},
    };
    // The order matters. The file is saved before it is checked, sized and loaded. It is deleted
    // before the listing, so only "[maps]" remains. The second QUORIN_DeleteDirectory answers 26
    // because the first already removed maps. The size 33 is the length of the saved text: 8 + 6 +
    // 3 + 7 + 9.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.method);
        EXPECT_EQ(number(p.call(s.method, s.args)), s.answer);
    }
    const std::string empty = dir + "/empty";
    // Creates a zero-byte file. The temporary stream closes at the end of this statement, before
    // the digest is asked for.
    ASSERT_TRUE(std::ofstream(empty).good());
    // An existing empty file yields a real digest string, unlike the missing file above, which
    // answers "".
    Value digest = p.call("QUORIN_GetSHA512", {empty});
    ASSERT_TRUE(std::holds_alternative<std::string>(digest));
    // Only the first 16 hex digits are checked. They match the standard SHA-512 of empty input.
    EXPECT_EQ(std::get<std::string>(digest).substr(0, 16), "cf83e1357eefb8bd");  // empty input
}

}  // namespace
