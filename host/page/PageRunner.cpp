/*
 * Runs a page script in a Duktape heap against plug-in modules. The constructor installs the
 * globals, and run compiles and calls the source, then loops over due timers and browser pumps
 * until the page finishes, fails, times out or has nothing left to wait for. Plug-in objects reach
 * the script as Proxy objects keyed by an integer id in m_objects. Values cross between script and
 * plug-in through pushValue and toValue. Page functions handed to plug-ins are kept in the global
 * stash by slot number and wrapped as browser function objects. release tears down page references
 * first, then instances, then modules.
 */
#include "host/page/PageRunner.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <duktape.h>

// Duktape reports script errors with longjmp, which skips C++ destructors. Every C function
// below therefore does its C++ work in a helper that catches everything and answers the
// error text; only after that helper's objects are gone does the function raise.

namespace {

// Hidden key holding the object id on a proxy target or on a member function made by GetMember.
// ProxyGet sends any string key whose first byte is 0xFF straight to the target instead of the
// plug-in.
const char kIdKey[] =
    "\xFF"
    "objectId";
// Hidden key holding the member name on functions made by GetMember, read back by MemberCall.
const char kNameKey[] =
    "\xFF"
    "member";
// Thrown as a bare string by exit(). ErrorText answers it unchanged and failWith ignores it, so
// exit() never counts as a failure.
const char kExitMarker[] =
    "\xFF"
    "exit";

// Frames of the engine and of the runner's own functions (in C or C++ sources, or native
// with no place at all) mean nothing to a page author.
bool NativeFrame(const std::string& frame) {
    // A frame naming a ".c:" or ".cpp:" place, or ending in "()", is dropped from the stack shown
    // to the page author.
    return frame.find(".c:") != std::string::npos || frame.find(".cpp:") != std::string::npos ||
           (frame.size() >= 2 && frame.compare(frame.size() - 2, 2, "()") == 0);
}

// The stack with the page's frames only and without the engine's flags: "at f (page.js:2)".
std::string TidyStack(const std::string& stack) {
    // The first line, the error message, is kept whole. Each later line is cut after its last ")",
    // and then skipped if NativeFrame matches. For example, "Error: x\n at f (page.js:2) flags\n
    // at g (duk_api.c:10)" becomes "Error: x\n at f (page.js:2)".
    std::string out;
    std::size_t start = 0;
    while (start < stack.size()) {
        std::size_t end = stack.find('\n', start);
        if (end == std::string::npos) end = stack.size();
        std::string line = stack.substr(start, end - start);
        // Moves past the newline, so a trailing newline ends the loop without adding an empty
        // line.
        start = end + 1;
        if (!out.empty()) {
            std::size_t close = line.rfind(')');
            if (close != std::string::npos) line.erase(close + 1);
            if (NativeFrame(line)) continue;
            out += '\n';
        }
        out += line;
    }
    return out;
}

std::string ErrorText(duk_context* ctx, duk_idx_t index) {
    // The exit marker comes back as is, so failWith can recognise it and ignore it.
    if (duk_is_string(ctx, index) && std::string(duk_get_string(ctx, index)) == kExitMarker) return kExitMarker;
    std::string text;
    // For Error objects the tidied stack (message plus page frames) is preferred. For any other
    // thrown value, or a missing or empty stack, the safe string form is used, which cannot itself
    // throw.
    if (duk_is_error(ctx, index)) {
        duk_get_prop_string(ctx, index, "stack");
        if (duk_is_string(ctx, -1)) text = TidyStack(duk_get_string(ctx, -1));
        duk_pop(ctx);
    }
    if (text.empty()) text = duk_safe_to_string(ctx, index);
    return text;
}

// Raises an Error with the text; never returns.
duk_ret_t Raise(duk_context* ctx, const char* text) {
    // The "%s" format keeps any "%" in the text from being read as a conversion.
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", text);
    return duk_throw(ctx);
}

struct MimeEntry {
    std::string type, suffixes, description;
};

// A module's MIME description: "type:suffixes:description" entries separated by ";".
std::vector<MimeEntry> MimeEntries(const std::string& text) {
    std::vector<MimeEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        MimeEntry e;
        std::size_t first = entry.find(':');
        e.type = entry.substr(0, first);
        if (first != std::string::npos) {
            std::size_t second = entry.find(':', first + 1);
            // The suffixes run up to the second ":", or to the end when there is none.
            e.suffixes = entry.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            if (second != std::string::npos) e.description = entry.substr(second + 1);
        }
        entries.push_back(e);
    }
    return entries;
}

// Matches the type field exactly and case-sensitively; suffixes and descriptions play no part.
bool ServesMime(const std::string& description, const std::string& mime) {
    for (const MimeEntry& entry : MimeEntries(description))
        if (entry.type == mime) return true;
    return false;
}

void PushProxy(duk_context* ctx, int id);
// PushProxy calls NewProxy before its definition.
void NewProxy(duk_context* ctx, int id);

// --- plug-in objects as proxies -------------------------------------------------------

int TargetId(duk_context* ctx, duk_idx_t target) {
    // Reads the id stored under kIdKey; duk_get_int answers 0 when the key is absent.
    duk_get_prop_string(ctx, target, kIdKey);
    int id = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return id;
}

// toString for proxies whose plug-in object has no toString member, so turning such a proxy into a
// string does not fail.
duk_ret_t ObjectToString(duk_context* ctx) {
    duk_push_string(ctx, "[object Plugin]");
    return 1;
}

// The call's arguments sit at stack indexes 0 to argc-1. The plug-in's result is pushed on top,
// where MemberCall returns it. Answers "" on success, or the exception's text.
std::string CallMember(duk_context* ctx, int id, const std::string& name, duk_idx_t argc) {
    PageRunner& runner = PageRunner::Of(ctx);
    try {
        nphost::Args args;
        for (duk_idx_t i = 0; i < argc; ++i)
            args.push_back(runner.toValue(i));
        nphost::Value result = runner.object(id).call(name, args);
        runner.pushValue(result);
        return std::string();
    } catch (const std::exception& e) {
        return e.what();
    }
}

duk_ret_t MemberCall(duk_context* ctx) {
    // Counted before anything is pushed, so CallMember can read the arguments by absolute index.
    duk_idx_t argc = duk_get_top(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kIdKey);
    int id = duk_get_int(ctx, -1);
    duk_get_prop_string(ctx, -2, kNameKey);
    // The name is copied into a fixed buffer, so names longer than 255 bytes are cut and no
    // std::string is alive if Raise unwinds.
    char name[256];
    std::snprintf(name, sizeof name, "%s", duk_get_string(ctx, -1) ? duk_get_string(ctx, -1) : "");
    // Pops the function, id and name, leaving only the arguments, so the result CallMember pushes
    // is the top value returned.
    duk_pop_3(ctx);
    char error[1024] = "";
    {
        std::string text = CallMember(ctx, id, name, argc);
        std::snprintf(error, sizeof error, "%s", text.c_str());
    }
    if (error[0]) return Raise(ctx, error);
    return 1;
}

// Answers: 0 nothing pushed, 1 pushed, -1 error (text in error).
int GetMember(duk_context* ctx, int id, const std::string& name, std::string& error) {
    PageRunner& runner = PageRunner::Of(ctx);
    try {
        nphost::Object& object = runner.object(id);
        // Methods are checked before properties, so a name that is both reaches the page as a
        // function. That function carries the id and name, so calling it calls the member on the
        // same plug-in object whatever its "this" is.
        if (object.hasMethod(name)) {
            duk_push_c_function(ctx, MemberCall, DUK_VARARGS);
            duk_push_int(ctx, id);
            duk_put_prop_string(ctx, -2, kIdKey);
            duk_push_lstring(ctx, name.data(), name.size());
            duk_put_prop_string(ctx, -2, kNameKey);
            return 1;
        }
        if (object.hasProperty(name)) {
            runner.pushValue(object.property(name));
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        error = e.what();
        return -1;
    }
}

duk_ret_t ProxyGet(duk_context* ctx) {
    // (target, key, receiver)
    if (!duk_is_string(ctx, 1)) return 0;
    const char* key = duk_get_string(ctx, 1);
    if (key[0] == '\xFF') {
        duk_get_prop(ctx, 0);  // our own hidden keys live on the target
        return 1;
    }
    int id = TargetId(ctx, 0);
    char error[1024] = "";
    int pushed = 0;
    {
        std::string text;
        pushed = GetMember(ctx, id, key, text);
        std::snprintf(error, sizeof error, "%s", text.c_str());
    }
    if (pushed < 0) return Raise(ctx, error);
    // A missing "toString" falls back to ObjectToString; any other missing name answers undefined.
    if (pushed == 0 && std::string(key) == "toString") {
        duk_push_c_function(ctx, ObjectToString, 0);
        return 1;
    }
    return pushed;
}

std::string SetMember(duk_context* ctx, int id, const std::string& name) {
    PageRunner& runner = PageRunner::Of(ctx);
    try {
        // Index 2 is the assigned value in the trap's (target, key, value, receiver).
        runner.object(id).setProperty(name, runner.toValue(2));
        return std::string();
    } catch (const std::exception& e) {
        return e.what();
    }
}

duk_ret_t ProxySet(duk_context* ctx) {
    // (target, key, value, receiver)
    if (!duk_is_string(ctx, 1)) {
        duk_push_false(ctx);
        return 1;
    }
    int id = TargetId(ctx, 0);
    char error[1024] = "";
    {
        std::string text = SetMember(ctx, id, duk_get_string(ctx, 1));
        std::snprintf(error, sizeof error, "%s", text.c_str());
    }
    if (error[0]) return Raise(ctx, error);
    duk_push_true(ctx);
    return 1;
}

// Any exception reads as false, so the "in" operator never raises for a plug-in object.
bool HasMember(duk_context* ctx, int id, const std::string& name) {
    try {
        nphost::Object& object = PageRunner::Of(ctx).object(id);
        return object.hasMethod(name) || object.hasProperty(name);
    } catch (const std::exception&) {
        return false;
    }
}

duk_ret_t ProxyHas(duk_context* ctx) {
    bool has = duk_is_string(ctx, 1) && HasMember(ctx, TargetId(ctx, 0), duk_get_string(ctx, 1));
    duk_push_boolean(ctx, has);
    return 1;
}

// One proxy per plug-in object, so that the page can compare what it gets back.
void PushProxy(duk_context* ctx, int id) {
    // The cache sits in the global stash under "proxies", indexed by object id, and is created on
    // first use.
    duk_push_global_stash(ctx);
    if (!duk_get_prop_string(ctx, -1, "proxies")) {
        duk_pop(ctx);
        duk_push_object(ctx);
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, "proxies");
    }
    // The stack is stash, proxies, then the cached proxy or undefined. The two removals leave only
    // the proxy, so a repeated id gives the page the very same proxy.
    if (duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id))) {
        duk_remove(ctx, -2);
        duk_remove(ctx, -2);
        return;
    }
    // Drops the undefined that duk_get_prop_index pushed for a missing entry.
    duk_pop(ctx);
    NewProxy(ctx, id);
    duk_dup_top(ctx);
    duk_put_prop_index(ctx, -3, static_cast<duk_uarridx_t>(id));
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
}

void NewProxy(duk_context* ctx, int id) {
    // The target is a plain object carrying only kIdKey. Operations without a trap, such as delete
    // or key listing, act on this nearly empty target.
    duk_push_object(ctx);
    duk_push_int(ctx, id);
    duk_put_prop_string(ctx, -2, kIdKey);
    duk_push_object(ctx);
    duk_push_c_function(ctx, ProxyGet, 3);
    duk_put_prop_string(ctx, -2, "get");
    duk_push_c_function(ctx, ProxySet, 4);
    duk_put_prop_string(ctx, -2, "set");
    duk_push_c_function(ctx, ProxyHas, 2);
    duk_put_prop_string(ctx, -2, "has");
    // Consumes the target and handler at the top and pushes the proxy.
    duk_push_proxy(ctx, 0);
}

// --- globals --------------------------------------------------------------------------

std::string JoinArgs(duk_context* ctx) {
    // Arguments are joined with single spaces, each through the safe string form, so an object
    // whose toString throws does not abort the print.
    std::string line;
    duk_idx_t n = duk_get_top(ctx);
    for (duk_idx_t i = 0; i < n; ++i) {
        if (i) line += ' ';
        line += duk_safe_to_string(ctx, i);
    }
    return line;
}

void WriteLine(duk_context* ctx, FILE* out) {
    std::string line = JoinArgs(ctx) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    // Flushed at once so lines on out and err keep their order when both go to one terminal.
    std::fflush(out);
}

duk_ret_t Print(duk_context* ctx) {
    WriteLine(ctx, PageRunner::Of(ctx).out());
    return 0;
}

duk_ret_t PrintError(duk_context* ctx) {
    WriteLine(ctx, PageRunner::Of(ctx).err());
    return 0;
}

// Argument 0 is the MIME type; argument 1 is an optional object of params. A function value is set
// on window under its own name (or a generated one), and the param gets that name. On success the
// id of the new instance's scriptable object is stored in id.
std::string Embed(duk_context* ctx, int& id) {
    PageRunner& runner = PageRunner::Of(ctx);
    try {
        std::string mime = duk_safe_to_string(ctx, 0);
        nphost::Params params;
        if (duk_is_object(ctx, 1)) {
            duk_enum(ctx, 1, DUK_ENUM_OWN_PROPERTIES_ONLY);
            // Each duk_next pushes a key and a value, which duk_pop_2 removes; the pop after the
            // loop removes the enumerator.
            while (duk_next(ctx, -1, 1)) {
                std::string key = duk_safe_to_string(ctx, -2);
                std::string value;
                if (duk_is_function(ctx, -1)) {
                    value = runner.windowFunction(-1);
                } else {
                    value = duk_safe_to_string(ctx, -1);
                    // A param naming a global function (onload="ready") finds it on the window.
                    duk_get_global_string(ctx, value.c_str());
                    if (duk_is_function(ctx, -1)) runner.windowFunction(-1, value);
                    duk_pop(ctx);
                }
                params.emplace_back(key, value);
                duk_pop_2(ctx);
            }
            duk_pop(ctx);
        }
        // Throws ScriptError when no module serves the type, which EmbedFn raises as an Error.
        id = runner.embed(mime, params);
        return std::string();
    } catch (const std::exception& e) {
        return e.what();
    }
}

duk_ret_t EmbedFn(duk_context* ctx) {
    int id = 0;
    char error[1024] = "";
    {
        std::string text = Embed(ctx, id);
        std::snprintf(error, sizeof error, "%s", text.c_str());
    }
    if (error[0]) return Raise(ctx, error);
    PushProxy(ctx, id);
    return 1;
}

duk_ret_t AddTimer(duk_context* ctx, bool repeat) {
    if (!duk_is_function(ctx, 0))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s needs a function", repeat ? "setInterval" : "setTimeout");
    // A missing or non-number delay is 0, and NaN, negatives and values above 1e9 ms are also 0.
    // For example, setTimeout(f, -5) runs at the next timer pass, and setInterval(f, 0) repeats
    // every 1 ms because addTimer sets a 1 ms floor.
    double ms = duk_get_number_default(ctx, 1, 0);
    if (!(ms >= 0) || ms > 1e9) ms = 0;
    int id = PageRunner::Of(ctx).addTimer(0, std::chrono::milliseconds(static_cast<long>(ms)), repeat);
    duk_push_int(ctx, id);
    return 1;
}

duk_ret_t SetTimeout(duk_context* ctx) { return AddTimer(ctx, false); }
duk_ret_t SetInterval(duk_context* ctx) { return AddTimer(ctx, true); }

duk_ret_t ClearTimer(duk_context* ctx) {
    // clearTimeout and clearInterval are one function; timers share one id space, so either can
    // cancel any timer.
    PageRunner::Of(ctx).clearTimer(duk_get_int_default(ctx, 0, 0));
    return 0;
}

duk_ret_t Done(duk_context* ctx) {
    // done() sets exit code 0 but lets the current script run on. finish keeps only the first
    // outcome.
    PageRunner::Of(ctx).finish(0);
    return 0;
}

duk_ret_t Exit(duk_context* ctx) {
    PageRunner::Of(ctx).finish(duk_get_int_default(ctx, 0, 0));
    // The marker propagates out of duk_pcall in run, runDueTimers or a page-function call, where
    // failWith discards it. The code is already recorded even if the page catches the throw.
    duk_push_string(ctx, kExitMarker);  // unwinds the script at once
    return duk_throw(ctx);
}

// Answers the error text ("" when the answer is pushed); badCommand tells a TypeError.
std::string AskSimulator(duk_context* ctx, bool& badCommand) {
    try {
        duk_size_t len = 0;
        const char* command = duk_get_lstring(ctx, 0, &len);
        // m_simulator is set by setSimulator, which also installs this global, so the link exists
        // whenever the global does.
        std::string answer = PageRunner::Of(ctx).simulator().ask(std::string(command, len));
        duk_push_lstring(ctx, answer.data(), answer.size());
        return std::string();
    } catch (const SimulatorLink::BadCommand& e) {
        badCommand = true;
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

duk_ret_t Simulator(duk_context* ctx) {
    if (!duk_is_string(ctx, 0)) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "simulator needs a command text");
    char error[4096] = "";
    bool badCommand = false;
    {
        std::string text = AskSimulator(ctx, badCommand);
        std::snprintf(error, sizeof error, "%s", text.c_str());
    }
    if (!error[0]) return 1;
    // A BadCommand reaches the page as a TypeError; any other failure reaches it as a plain Error.
    duk_push_error_object(ctx, badCommand ? DUK_ERR_TYPE_ERROR : DUK_ERR_ERROR, "%s", error);
    return duk_throw(ctx);
}

// navigator: the MIME types on offer, as engines list them (navigator.mimeTypes[type] with
// its description and the enabledPlugin's name and description); made on first use, when
// every candidate module is loaded.
duk_ret_t Navigator(duk_context* ctx) {
    // The first read builds the object and caches it in the stash under "navigator"; later reads
    // return that same object.
    duk_push_global_stash(ctx);
    if (!duk_get_prop_string(ctx, -1, "navigator")) {
        duk_pop(ctx);
        PageRunner::Of(ctx).pushNavigator();
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, "navigator");
    }
    return 1;
}

void AddGlobal(duk_context* ctx, const char* name, duk_c_function fn, duk_idx_t nargs) {
    duk_push_c_function(ctx, fn, nargs);
    duk_put_global_string(ctx, name);
}

}  // namespace

PageRunner::PageRunner(const nphost::BrowserOptions& browser) : m_browser(browser) {
    // The runner's address is passed as the heap's udata, which Of reads back; null allocators and
    // fatal handler select Duktape's defaults.
    m_ctx = duk_create_heap(nullptr, nullptr, nullptr, this, nullptr);
    if (!m_ctx) throw std::runtime_error("cannot make a script heap");
    AddGlobal(m_ctx, "print", Print, DUK_VARARGS);
    AddGlobal(m_ctx, "embed", EmbedFn, 2);
    AddGlobal(m_ctx, "setTimeout", SetTimeout, 2);
    AddGlobal(m_ctx, "setInterval", SetInterval, 2);
    AddGlobal(m_ctx, "clearTimeout", ClearTimer, 1);
    AddGlobal(m_ctx, "clearInterval", ClearTimer, 1);
    AddGlobal(m_ctx, "done", Done, 0);
    AddGlobal(m_ctx, "exit", Exit, 1);
    // console.log and console.info write to out; console.warn and console.error write to err.
    duk_push_object(m_ctx);
    const char* logNames[] = {"log", "info"};
    for (const char* n : logNames) {
        duk_push_c_function(m_ctx, Print, DUK_VARARGS);
        duk_put_prop_string(m_ctx, -2, n);
    }
    const char* errorNames[] = {"warn", "error"};
    for (const char* n : errorNames) {
        duk_push_c_function(m_ctx, PrintError, DUK_VARARGS);
        duk_put_prop_string(m_ctx, -2, n);
    }
    duk_put_global_string(m_ctx, "console");
    duk_push_global_object(m_ctx);
    duk_push_string(m_ctx, "navigator");
    duk_push_c_function(m_ctx, Navigator, 0);
    // A configurable getter, so no module is loaded until a page actually reads navigator.
    duk_def_prop(m_ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE);
    duk_pop(m_ctx);
}

PageRunner::~PageRunner() {
    release();
    duk_destroy_heap(m_ctx);
}

// Valid only for contexts of a heap made by a PageRunner, since it trusts udata to be one.
PageRunner& PageRunner::Of(duk_context* ctx) {
    duk_memory_functions funcs;
    duk_get_memory_functions(ctx, &funcs);
    return *static_cast<PageRunner*>(funcs.udata);
}

void PageRunner::setOutput(FILE* out, FILE* err) {
    m_out = out;
    m_err = err;
}

void PageRunner::setSimulator(const std::string& socketPath) {
    // Replaces any earlier link and installs the simulator global for scripts run afterwards.
    m_simulator.reset(new SimulatorLink(socketPath));
    AddGlobal(m_ctx, "simulator", Simulator, 1);
}

void PageRunner::addPlugin(const std::string& path) { m_candidates.push_back(path); }

// A missing or unreadable directory adds nothing. Only names starting "lib", ending ".so" and
// longer than six characters are taken, so "lib.so" is skipped. They are sorted, so the load order
// does not depend on readdir order.
void PageRunner::addPluginDir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0)
            found.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    m_candidates.insert(m_candidates.end(), found.begin(), found.end());
}

// Needs a non-empty m_candidates. The path is removed whether or not it loads, so a failed path is
// never retried. Only LoadError is swallowed; any other exception propagates.
bool PageRunner::loadNextModule() {
    std::string path = m_candidates.front();
    m_candidates.erase(m_candidates.begin());
    try {
        m_modules.push_back(m_browser.load(path));
        return true;
    } catch (const nphost::LoadError&) {
        return false;  // not a plug-in we can load; the next may serve the type
    }
}

// Loaded modules are searched first, in load order. Otherwise candidates load one at a time until
// one serves the type, leaving the rest unloaded. Modules that load but do not serve stay in
// m_modules for later types.
nphost::Module* PageRunner::moduleFor(const std::string& mime) {
    for (auto& module : m_modules)
        if (ServesMime(module->mimeDescription(), mime)) return module.get();
    while (!m_candidates.empty()) {
        if (loadNextModule() && ServesMime(m_modules.back()->mimeDescription(), mime)) return m_modules.back().get();
    }
    return nullptr;
}

void PageRunner::pushNavigator() {
    // Every remaining candidate is loaded, so navigator lists all modules that load.
    while (!m_candidates.empty())
        loadNextModule();
    duk_context* ctx = m_ctx;
    // Leaves the navigator object on the stack for Navigator to cache; each module's loop works on
    // the stack navigator, mimeTypes, plug-in.
    duk_push_object(ctx);  // navigator
    duk_push_object(ctx);  // navigator.mimeTypes
    for (const auto& module : m_modules) {
        duk_push_object(ctx);  // the plug-in
        std::string name = module->name(), description = module->description();
        duk_push_lstring(ctx, name.data(), name.size());
        duk_put_prop_string(ctx, -2, "name");
        duk_push_lstring(ctx, description.data(), description.size());
        duk_put_prop_string(ctx, -2, "description");
        for (const MimeEntry& entry : MimeEntries(module->mimeDescription())) {
            // The first module that serves a type is the one embed() takes.
            if (duk_has_prop_lstring(ctx, -2, entry.type.data(), entry.type.size())) continue;
            duk_push_object(ctx);
            duk_push_lstring(ctx, entry.type.data(), entry.type.size());
            duk_put_prop_string(ctx, -2, "type");
            duk_push_lstring(ctx, entry.suffixes.data(), entry.suffixes.size());
            duk_put_prop_string(ctx, -2, "suffixes");
            duk_push_lstring(ctx, entry.description.data(), entry.description.size());
            duk_put_prop_string(ctx, -2, "description");
            // Index -2 is the plug-in object, shared as enabledPlugin by each of its entries.
            duk_dup(ctx, -2);
            duk_put_prop_string(ctx, -2, "enabledPlugin");
            // Stores the entry into mimeTypes, which sits at -3 while the entry is on top.
            duk_put_prop_lstring(ctx, -3, entry.type.data(), entry.type.size());
        }
        // Pops the plug-in object; it stays reachable only through its mimeTypes entries, if any.
        duk_pop(ctx);
    }
    duk_put_prop_string(ctx, -2, "mimeTypes");
}

int PageRunner::embed(const std::string& mime, const nphost::Params& params) {
    nphost::Module* module = moduleFor(mime);
    if (!module) throw nphost::ScriptError("no plug-in handles " + mime);
    // Each instance is kept until release destroys it.
    m_instances.push_back(module->embed(mime, params));
    return keepObject(m_instances.back()->scriptable());
}

// The linear search keeps one id per object, which PushProxy's one-proxy-per-id cache relies on.
// m_nextId is shared with stash slots and timers, so these numbers never collide.
int PageRunner::keepObject(const nphost::Object& object) {
    for (const auto& kept : m_objects)
        if (kept.second == object) return kept.first;
    int id = m_nextId++;
    m_objects[id] = object;
    return id;
}

void PageRunner::pushValue(const nphost::Value& value) {
    duk_context* ctx = m_ctx;
    // The cases follow Value's alternative order: Undefined, Null, bool, int32_t, double, string,
    // Object.
    switch (value.index()) {
    case 0:
        duk_push_undefined(ctx);
        break;
    case 1:
        duk_push_null(ctx);
        break;
    case 2:
        duk_push_boolean(ctx, std::get<bool>(value));
        break;
    case 3:
        duk_push_int(ctx, std::get<int32_t>(value));
        break;
    case 4:
        duk_push_number(ctx, std::get<double>(value));
        break;
    case 5: {
        const std::string& s = std::get<std::string>(value);
        duk_push_lstring(ctx, s.data(), s.size());
        break;
    }
    default: {
        const nphost::Object& object = std::get<nphost::Object>(value);
        // A page function that comes back from a plug-in is pushed as the original script function
        // from its stash slot, not as a proxy. An empty Object becomes null.
        auto slot = m_functionSlots.find(object.get());
        if (slot != m_functionSlots.end()) {
            duk_push_global_stash(ctx);
            duk_get_prop_index(ctx, -1, slot->second);
            duk_remove(ctx, -2);
        } else if (!object) {
            duk_push_null(ctx);
        } else {
            PushProxy(ctx, keepObject(object));
        }
    }
    }
}

nphost::Value PageRunner::toValue(int index, int depth) {
    duk_context* ctx = m_ctx;
    duk_idx_t at = duk_normalize_index(ctx, index);
    switch (duk_get_type(ctx, at)) {
    case DUK_TYPE_NULL:
        return nphost::Null();
    case DUK_TYPE_BOOLEAN:
        return static_cast<bool>(duk_get_boolean(ctx, at));
    case DUK_TYPE_NUMBER: {
        double d = duk_get_number(ctx, at);
        // Integral numbers within int32 range become int32_t and all others double. For example,
        // 3.0 gives int32_t 3, while 2147483648 and NaN stay double.
        if (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0) return static_cast<int32_t>(d);
        return d;
    }
    case DUK_TYPE_STRING: {
        duk_size_t len = 0;
        const char* s = duk_get_lstring(ctx, at, &len);
        return std::string(s, len);
    }
    case DUK_TYPE_OBJECT:
        break;
    // Undefined and any other type, such as a buffer or pointer.
    default:
        return nphost::Undefined();
    }
    // Functions become page functions. A proxy is recognised by the number under kIdKey and maps
    // back to the kept plug-in object.
    if (duk_is_function(ctx, at)) return pageFunction(at);
    duk_get_prop_string(ctx, at, kIdKey);
    if (duk_is_number(ctx, -1)) {
        int id = duk_get_int(ctx, -1);
        duk_pop(ctx);
        return object(id);
    }
    duk_pop(ctx);
    // A plain script object: a page object with the same properties. A page can nest them
    // without end (an object that holds itself), so the copy stops at a fixed depth.
    if (depth >= kMaxObjectDepth || !duk_check_stack(ctx, 3))
        throw nphost::ScriptError("a script object nested deeper than " + std::to_string(kMaxObjectDepth) +
                                  " levels cannot be handed to a plug-in");
    // A fresh page object; each own property is copied recursively one level deeper.
    // duk_check_stack reserves room for the enumerator, key and value.
    nphost::Object copy = m_browser.object();
    duk_enum(ctx, at, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
        std::string key = duk_safe_to_string(ctx, -2);
        copy.setProperty(key, toValue(-1, depth + 1));
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    return copy;
}

int PageRunner::stashFunction(int stackIndex) {
    // Normalised first, because pushing the stash shifts negative indexes.
    duk_idx_t at = duk_normalize_index(m_ctx, stackIndex);
    // Slots are never reused; the stash entry keeps the function alive against garbage collection.
    int slot = m_nextId++;
    duk_push_global_stash(m_ctx);
    duk_dup(m_ctx, at);
    duk_put_prop_index(m_ctx, -2, slot);
    duk_pop(m_ctx);
    return slot;
}

nphost::Object PageRunner::pageFunction(int stackIndex) {
    // The heap pointer stays valid because the stashed copy keeps the function alive. The same
    // script function therefore always maps to one browser function object.
    void* script = duk_get_heapptr(m_ctx, stackIndex);
    auto known = m_pageFunctions.find(script);
    if (known != m_pageFunctions.end()) return known->second;
    int slot = stashFunction(stackIndex);
    // The wrapper pushes the stashed function and the converted arguments, then calls it. A script
    // error records a failure, ending the run, and throws ScriptError back to the caller. The
    // stack is reset to its entry height on both paths.
    nphost::Object fn = m_browser.function([this, slot](const nphost::Args& args) -> nphost::Value {
        duk_context* ctx = m_ctx;
        duk_idx_t top = duk_get_top(ctx);
        duk_push_global_stash(ctx);
        duk_get_prop_index(ctx, -1, slot);
        duk_remove(ctx, -2);
        for (const nphost::Value& arg : args)
            pushValue(arg);
        if (duk_pcall(ctx, static_cast<duk_idx_t>(args.size())) != DUK_EXEC_SUCCESS) {
            std::string text = ErrorText(ctx, -1);
            duk_set_top(ctx, top);
            failWith(text);
            throw nphost::ScriptError(text);
        }
        nphost::Value result = toValue(-1);
        duk_set_top(ctx, top);
        return result;
    });
    m_functionSlots[fn.get()] = slot;
    m_pageFunctions[script] = fn;
    keepObject(fn);
    // Keeps run's loop pumping with no timers left, since a plug-in may call back later.
    m_handedFunction = true;
    return fn;
}

std::string PageRunner::windowFunction(int stackIndex, std::string name) {
    // With no name given, the function's own "name" property is used, else "pageFunction" plus the
    // next id. For example, an anonymous function with m_nextId 7 becomes window.pageFunction7.
    if (name.empty()) {
        duk_get_prop_string(m_ctx, stackIndex, "name");
        name = duk_is_string(m_ctx, -1) ? duk_get_string(m_ctx, -1) : "";
        duk_pop(m_ctx);
    }
    if (name.empty()) name = "pageFunction" + std::to_string(m_nextId);
    m_browser.window().setProperty(name, pageFunction(stackIndex));
    return name;
}

int PageRunner::addTimer(int stackIndex, std::chrono::milliseconds delay, bool repeat) {
    Timer t;
    t.function = stashFunction(stackIndex);
    // A zero delay is due at once; the period is at least 1 ms so a repeating timer cannot spin.
    t.every = std::max(delay, std::chrono::milliseconds(1));
    t.due = std::chrono::steady_clock::now() + delay;
    t.repeat = repeat;
    int id = m_nextId++;
    m_timers[id] = t;
    return id;
}

void PageRunner::runDueTimers() {
    // One "now" decides what is due and is also the base of repeating timers' next due time.
    // std::sort is not stable, so timers with equal due times run in no set order.
    auto now = std::chrono::steady_clock::now();
    std::vector<int> due;
    for (const auto& t : m_timers)
        if (t.second.due <= now) due.push_back(t.first);
    std::sort(due.begin(), due.end(), [this](int a, int b) { return m_timers[a].due < m_timers[b].due; });
    for (int id : due) {
        auto it = m_timers.find(id);
        // Each id is looked up again because an earlier callback may have cleared it; nothing more
        // runs once the page has finished.
        if (it == m_timers.end() || m_finished) continue;  // cleared by an earlier timer
        int slot = it->second.function;
        if (it->second.repeat)
            it->second.due = now + it->second.every;
        else
            m_timers.erase(it);
        duk_push_global_stash(m_ctx);
        duk_get_prop_index(m_ctx, -1, slot);
        if (duk_pcall(m_ctx, 0) != DUK_EXEC_SUCCESS) failWith(ErrorText(m_ctx, -1));
        // Pops the call's result or error, leaving the stash on top for the delete.
        duk_pop(m_ctx);
        // When the timer is gone (one-shot or cleared during the call), its stash slot is deleted
        // so the function can be collected.
        if (!m_timers.count(id)) {
            duk_del_prop_index(m_ctx, -1, slot);
        }
        duk_pop(m_ctx);
    }
}

void PageRunner::finish(int code) {
    // Only the first outcome counts; later done, exit or failure calls change nothing.
    if (m_finished) return;
    m_finished = true;
    m_exitCode = code;
}

void PageRunner::failWith(const std::string& text) {
    // Only the first uncaught error is reported, and the exit marker is never a failure.
    if (m_finished || text == kExitMarker) return;
    m_failure = text;
    finish(ScriptFailed);
}

int PageRunner::run(const std::string& source, const std::string& fileName, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    duk_push_lstring(m_ctx, source.data(), source.size());
    duk_push_string(m_ctx, fileName.c_str());
    // A compile error and a top-level error both leave their error on top; the one pop removes
    // that or the call's result.
    if (duk_pcompile(m_ctx, 0) != DUK_EXEC_SUCCESS || duk_pcall(m_ctx, 0) != DUK_EXEC_SUCCESS)
        failWith(ErrorText(m_ctx, -1));
    duk_pop(m_ctx);

    bool timedOut = false;
    while (!m_finished) {
        runDueTimers();
        // Stops when the page has finished, or when nothing could still happen: no timers and no
        // function handed to a plug-in.
        if (m_finished || (m_timers.empty() && !m_handedFunction)) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        // Waits at most until the deadline, 50 ms, or the earliest timer. For example, with 2 s
        // left and a timer due in 10 ms, the browser is pumped for 10 ms; overdue timers clamp the
        // wait to zero.
        auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50));
        for (const auto& t : m_timers)
            wait = std::min<std::chrono::steady_clock::duration>(wait, t.second.due - now);
        m_browser.pump(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(wait, decltype(wait)::zero())));
    }
    release();
    if (timedOut) {
        // The seconds with "." in every locale, as the page wrote them.
        char seconds[32];
        // std::to_chars writes the shortest form with "." whatever the locale, for example "2.5";
        // one byte is kept for the terminator.
        const auto written =
            std::to_chars(seconds, seconds + sizeof seconds - 1, std::chrono::duration<double>(limit).count());
        *written.ptr = '\0';
        std::fprintf(m_err, "quorin-page: %s did not finish within %s s\n", fileName.c_str(), seconds);
        std::fflush(m_err);
        return TimedOut;
    }
    // A timeout is reported before a failure, and a failure before the exit code. A timeout can
    // only happen while unfinished, so no failure is then recorded.
    if (!m_failure.empty()) {
        std::fprintf(m_err, "Uncaught %s\n", m_failure.c_str());
        std::fflush(m_err);
        return ScriptFailed;
    }
    return m_exitCode;
}

void PageRunner::release() {
    // The page's references go first: releasing a plug-in object after its module is
    // unloaded would call into code that is gone.
    m_timers.clear();
    m_objects.clear();
    m_functionSlots.clear();
    m_pageFunctions.clear();
    for (auto& instance : m_instances) {
        try {
            instance->destroy();
        } catch (const std::exception&) {
        }
    }
    m_instances.clear();
    for (auto& module : m_modules) {
        try {
            module->unload();
        } catch (const std::exception&) {
        }
    }
    m_modules.clear();
}
