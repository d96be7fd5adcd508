/*
 * Tests of the automatic script object: methods and properties registered by name and reached only
 * through Invoke, GetProperty and SetProperty, the conversion of script values to C++ parameters
 * with the exact error texts, and event listeners added, fired and removed through the built-in
 * members. A Sample registers a fixed set of members; RecordingFunction stands in for page
 * functions and listeners, records each call and may call back into the object during a handler.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "framework/JSAPIAuto.h"
#include "tests/support/CommaLocale.h"

namespace {

// A page function that records its calls and may call back into the object.
class RecordingFunction : public FB::JSObject {
public:
    explicit RecordingFunction(std::function<void(const FB::VariantList&)> onCall = {}) : m_onCall(std::move(onCall)) {}
    FB::variant Invoke(const std::string& name, const FB::VariantList& args) override {
        names.push_back(name);
        calls.push_back(args);
        // The optional hook runs after the call is recorded, so a reentrant handler's own call is
        // already counted.
        if (m_onCall) m_onCall(args);
        return FB::variant();
    }
    std::vector<std::string> names;
    std::vector<FB::VariantList> calls;

private:
    std::function<void(const FB::VariantList&)> m_onCall;
};

class Sample : public FB::JSAPIAuto {
public:
    // Every member must be registered here; only registered names reach Invoke, and names are
    // matched case-sensitively.
    Sample() {
        registerMethod("none", FB::make_method(this, &Sample::none));
        registerMethod("two", FB::make_method(this, &Sample::two));
        registerMethod("withOptional", FB::make_method(this, &Sample::withOptional));
        registerMethod("callback", FB::make_method(this, &Sample::callback));
        registerMethod("four", FB::make_method(this, &Sample::four));
        registerMethod("fire", FB::make_method(this, &Sample::fire));
        registerProperty("text", FB::make_property(this, &Sample::getText, &Sample::setText));
        registerProperty("fixed", FB::make_property(this, &Sample::getFixed));
    }
    // Returns the running count, so the first call answers 1 as a long.
    long none() { return ++noneCalls; }
    std::string two(int a, const std::string& b) { return std::to_string(a) + b; }
    // The second parameter is a variant, which makes it optional: when left out it arrives empty
    // and the first argument is returned.
    FB::variant withOptional(const std::string& a, const FB::variant& b) { return b.empty() ? FB::variant(a) : b; }
    // True only for a non-null function pointer; null and undefined from the page convert to an
    // empty one.
    bool callback(const FB::JSObjectPtr& fn) { return static_cast<bool>(fn); }
    // The double is truncated by the cast: 1, 2, 3.9 and true give 1 + 2 + 3 + 1000 = 1006.
    long four(int a, long b, double c, bool d) { return a + b + static_cast<long>(c) + (d ? 1000 : 0); }
    // Every listener of the named event is called with the single argument 7.
    void fire(const std::string& name) { FireEvent(name, FB::variant_list_of(7)); }
    std::string getText() const { return text; }
    void setText(const std::string& t) { text = t; }
    // Registered without a setter, so the property is read-only and writes to it are ignored.
    std::string getFixed() { return "1.0.0.0"; }

    int noneCalls = 0;
    std::string text;
};

// Returns the text of the script error raised by the call, or "(no error)" when it succeeds.
std::string errorOf(Sample& s, const std::string& method, const FB::VariantList& args) {
    try {
        s.Invoke(method, args);
    } catch (const FB::script_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(MethodWrappers, ArgumentErrorsCarryTheExactTexts) {
    auto fn = boost::make_shared<RecordingFunction>();
    struct Case {
        const char* method;
        FB::VariantList args;
        const char* error;
    } cases[] = {
        {"two", FB::variant_list_of(1)("a")("b"), "Too many arguments, expected 2."},
        {"two", FB::variant_list_of(1), "Error: Argument 2is not optional."},
        {"two", FB::VariantList(), "Error: Argument 1is not optional."},
        {"two", FB::variant_list_of("x")("a"), "Invalid argument conversion from std::string to int at index 1"},
        {"two", FB::variant_list_of(1)(fn), "Invalid argument conversion from JSObject to std::string at index 2"},
        {"four", FB::variant_list_of(1)(2)(3.5)("maybe"),
         "Invalid argument conversion from std::string to bool at index 4"},
        {"callback", FB::variant_list_of(5), "Invalid argument conversion from int to JSObject at index 1"},
        {"withOptional", FB::VariantList(), "Error: Argument 1is not optional."},
        {"withOptional", FB::variant_list_of("a")(1)(2), "Too many arguments, expected 2."},
        {"nosuch", FB::VariantList(), "Invalid member: nosuch"},
    };
    // Each case gets a fresh Sample, so no case depends on state left by another; argument indices
    // in the texts count from 1.
    for (const auto& c : cases) {
        Sample s;
        EXPECT_EQ(errorOf(s, c.method, c.args), c.error) << c.method;
    }
}

TEST(MethodWrappers, ConvertsAndCallsWithinTheRules) {
    Sample s;
    // A member without parameters ignores whatever is passed.
    EXPECT_EQ(s.Invoke("none", FB::variant_list_of(1)("x")(true)), FB::variant(1L));
    EXPECT_EQ(s.noneCalls, 1);
    // Numbers convert to int and text, numeric text to numbers; doubles are truncated.
    EXPECT_EQ(s.Invoke("two", FB::variant_list_of(4.0)(5)), FB::variant("45"));
    EXPECT_EQ(s.Invoke("two", FB::variant_list_of("12")("b")), FB::variant("12b"));
    EXPECT_EQ(s.Invoke("four", FB::variant_list_of(1)(2)(3.9)(true)), FB::variant(1006L));
    // A trailing variant is optional and arrives empty.
    EXPECT_EQ(s.Invoke("withOptional", FB::variant_list_of("a")), FB::variant("a"));
    // The given variant is returned unchanged, so the answer stays the int 3 rather than text.
    EXPECT_EQ(s.Invoke("withOptional", FB::variant_list_of("a")(3)), FB::variant(3));
    // null and undefined give an empty callback, without error.
    EXPECT_EQ(s.Invoke("callback", FB::variant_list_of(FB::FBNull())), FB::variant(false));
    EXPECT_EQ(s.Invoke("callback", FB::variant_list_of(FB::FBVoid())), FB::variant(false));
    EXPECT_EQ(s.Invoke("callback", FB::variant_list_of(boost::make_shared<RecordingFunction>())), FB::variant(true));
}

// The browser's locale may write a decimal comma; numbers and their texts convert as in "C".
TEST(MethodWrappers, NumbersAndTextsConvertAlikeInACommaLocale) {
    CommaLocale comma;
    // Without the comma locale in effect, the checks below would not show that conversions ignore
    // it.
    ASSERT_TRUE(comma.writesDecimalComma());
    Sample s;
    EXPECT_EQ(s.Invoke("four", FB::variant_list_of(1)(2)("3.9")(true)), FB::variant(1006L));
    // Only the "C" spelling with a point is read; the locale's own comma spelling is rejected.
    EXPECT_EQ(errorOf(s, "four", FB::variant_list_of(1)(2)("3,9")(true)),
              "Invalid argument conversion from std::string to double at index 3");
    // A double written to a text property takes the point form, "2.75" and not "2,75".
    s.SetProperty("text", FB::variant(2.75));
    EXPECT_EQ(s.GetProperty("text"), FB::variant("2.75"));
    EXPECT_EQ(FB::variant(-1e-7).convert_cast<std::string>(), "-1e-07");
    EXPECT_EQ(FB::variant("1e3").convert_cast<double>(), 1000.0);
}

TEST(MethodWrappers, PropertiesAndBuiltIns) {
    Sample s;
    s.SetProperty("text", FB::variant("hello"));
    EXPECT_EQ(s.GetProperty("text"), FB::variant("hello"));
    s.SetProperty("text", FB::variant(12));
    EXPECT_EQ(s.GetProperty("text"), FB::variant("12"));
    s.SetProperty("fixed", FB::variant("2.0"));  // read-only: ignored
    EXPECT_EQ(s.GetProperty("fixed"), FB::variant("1.0.0.0"));
    // toString and valid answer without being registered.
    EXPECT_EQ(s.Invoke("toString", {}), FB::variant("<JSAPI-Auto Javascript Object>"));
    EXPECT_EQ(s.GetProperty("valid"), FB::variant(true));
    EXPECT_TRUE(s.HasMethod("two"));
    EXPECT_FALSE(s.HasMethod("Two"));  // names are case-sensitive
    // A registered property is not reported as a method.
    EXPECT_FALSE(s.HasMethod("text"));
    EXPECT_TRUE(s.HasProperty("text"));
}

TEST(Events, ListenersOfBothStylesAreCalledAndRemoved) {
    Sample s;
    auto a = boost::make_shared<RecordingFunction>();
    auto b = boost::make_shared<RecordingFunction>();
    // addEventListener takes the bare event name while attachEvent and fire take it with the "on"
    // prefix; both register for the same event.
    s.Invoke("addEventListener", FB::variant_list_of("ping")(a)(false));
    s.Invoke("addEventListener", FB::variant_list_of("ping")(a));  // the same listener once
    s.Invoke("attachEvent", FB::variant_list_of("onping")(b));
    s.Invoke("fire", FB::variant_list_of("onping"));
    ASSERT_EQ(a->calls.size(), 1u);
    ASSERT_EQ(b->calls.size(), 1u);
    // Listeners are invoked as functions, with an empty member name.
    EXPECT_EQ(a->names[0], "");
    EXPECT_EQ(a->calls[0], FB::variant_list_of(7).operator FB::VariantList());
    // An event without listeners calls nobody; the counts checked after the removals below are
    // still 1.
    s.Invoke("fire", FB::variant_list_of("onother"));
    s.Invoke("removeEventListener", FB::variant_list_of("ping")(a));
    s.Invoke("detachEvent", FB::variant_list_of("onping")(b));
    s.Invoke("fire", FB::variant_list_of("onping"));
    EXPECT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(b->calls.size(), 1u);
}

TEST(Events, AHandlerMayCallBackIntoTheObject) {
    auto s = boost::make_shared<Sample>();
    int depth = 0;
    // Each call raises the depth and fires again while it is below 3, so the handler runs exactly
    // three times, nested inside the first fire.
    auto reentrant = boost::make_shared<RecordingFunction>([&](const FB::VariantList&) {
        ++depth;
        // Calls, property writes and listener changes from inside a handler.
        s->Invoke("none", {});
        s->SetProperty("text", FB::variant("inside"));
        // A listener added while firing is underway must not disturb the loop over the current
        // listeners.
        s->Invoke("addEventListener", FB::variant_list_of("ping")(boost::make_shared<RecordingFunction>()));
        if (depth < 3) s->Invoke("fire", FB::variant_list_of("onping"));
    });
    s->Invoke("addEventListener", FB::variant_list_of("ping")(reentrant));
    s->Invoke("fire", FB::variant_list_of("onping"));
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(s->noneCalls, 3);
    EXPECT_EQ(s->GetProperty("text"), FB::variant("inside"));
}

}  // namespace
