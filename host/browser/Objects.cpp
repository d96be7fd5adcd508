// Script objects on the browser's side: reference counts, the page's handles on them,
// page functions and page objects, and script values across the boundary.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "host/browser/BrowserState.h"

namespace nphost {
namespace {

// This mutex guards g_objects, g_refs and each Ref's obj field. The code here unlocks it before
// calling any class hook, because invalidate and deallocate may reenter these functions and lock
// it again.
std::mutex g_objectsMutex;
// The owner is null for page functions and page objects, and is the creating instance for objects
// made through createobject.
std::map<NPObject*, NPP> g_objects;  // every object made through createobject
std::set<Object::Ref*> g_refs;       // the page's handles

// Kept per thread, so an exception set through NPN_SetException during a call is seen by finish on
// the same thread.
thread_local std::optional<std::string> t_exception;

}  // namespace

// Object reaches its Ref through a shared_ptr. The Ref holds one reference on the NPObject and
// records the owning instance at creation, so killReferencesOf can find the handles of a destroyed
// instance. When that happens obj is set to null, and the destructor then has nothing to release.
struct Object::Ref {
    NPObject* obj;
    NPP owner;
    explicit Ref(NPObject* o) : obj(retain(o)), owner(ownerOf(o)) {
        std::lock_guard<std::mutex> lock(g_objectsMutex);
        g_refs.insert(this);
    }
    // The obj field is read under the lock, because killReferencesOf may null it. The release runs
    // after unlocking, since deallocate may run plug-in code that creates or drops handles and so
    // locks again.
    ~Ref() {
        NPObject* held;
        {
            std::lock_guard<std::mutex> lock(g_objectsMutex);
            g_refs.erase(this);
            held = obj;
        }
        if (held) release(held);
    }
};

void clearException() { t_exception.reset(); }
// Reading also clears the exception, so each exception is reported once.
std::optional<std::string> takeException() {
    std::optional<std::string> text = t_exception;
    t_exception.reset();
    return text;
}
void setException(const std::string& text) { t_exception = text; }

void registerObject(NPObject* obj, NPP owner) {
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    g_objects[obj] = owner;
}

void unregisterObject(NPObject* obj) {
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    g_objects.erase(obj);
}

NPP ownerOf(NPObject* obj) {
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    auto it = g_objects.find(obj);
    return it == g_objects.end() ? nullptr : it->second;
}

// Only objects with an owner instance are counted, which are the ones plug-ins made. Page
// functions and page objects are registered with a null owner and are left out.
std::size_t countPluginObjects() {
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    std::size_t count = 0;
    for (const auto& entry : g_objects)
        if (entry.second) ++count;
    return count;
}

// The first pass gathers the owner's objects into a set, so each is invalidated once even when
// several handles point at it. The second pass empties the handles and releases what they held.
void killReferencesOf(NPP owner) {
    // As a browser does when an instance goes: its objects are invalidated, and the
    // page's wrappers let go of them.
    std::set<NPObject*> objects;
    {
        std::lock_guard<std::mutex> lock(g_objectsMutex);
        for (Object::Ref* ref : g_refs)
            if (ref->obj && ref->owner == owner) objects.insert(ref->obj);
    }
    for (NPObject* obj : objects)
        if (obj->_class && obj->_class->invalidate) obj->_class->invalidate(obj);
    // One at a time: a release may run plug-in code that drops other handles.
    for (;;) {
        NPObject* obj = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_objectsMutex);
            for (Object::Ref* ref : g_refs)
                if (ref->obj && ref->owner == owner) {
                    obj = ref->obj;
                    // Setting obj to null under the lock marks the handle dead before the release.
                    // A later Object::get then answers null, and this loop does not pick the
                    // handle again; it ends once no live handle of the owner remains.
                    ref->obj = nullptr;
                    break;
                }
        }
        if (!obj) return;
        release(obj);
    }
}

NPObject* retain(NPObject* obj) {
    if (obj) ++obj->referenceCount;
    return obj;
}

// A count already at zero is ignored. When the count reaches zero, the object leaves the registry
// before it is deallocated, so ownerOf and countPluginObjects never see a freed pointer. A class
// without deallocate falls back to std::free, matching the bare malloc of createobject.
void release(NPObject* obj) {
    if (!obj || obj->referenceCount == 0) return;
    if (--obj->referenceCount > 0) return;
    unregisterObject(obj);
    if (obj->_class && obj->_class->deallocate)
        obj->_class->deallocate(obj);
    else
        std::free(obj);
}

void releaseVariant(NPVariant* value) {
    if (!value) return;
    if (value->type == NPVariantType_String) std::free(const_cast<NPUTF8*>(value->value.stringValue.UTF8Characters));
    if (value->type == NPVariantType_Object) release(value->value.objectValue);
    value->type = NPVariantType_Void;
    value->value.objectValue = nullptr;
}

// ---- values ----

NPVariant borrowVariant(const Value& value) {
    // Strings and objects point into value without being copied or retained, so the result must
    // not go to releaseVariant. For example, std::string("hi") gives a String of length 2 over its
    // own characters. An Object with a dead handle becomes Null, and Undefined stays Void.
    NPVariant v;
    v.type = NPVariantType_Void;
    v.value.objectValue = nullptr;
    if (std::holds_alternative<Null>(value)) {
        v.type = NPVariantType_Null;
    } else if (auto* b = std::get_if<bool>(&value)) {
        v.type = NPVariantType_Bool;
        v.value.boolValue = *b;
    } else if (auto* i = std::get_if<int32_t>(&value)) {
        v.type = NPVariantType_Int32;
        v.value.intValue = *i;
    } else if (auto* d = std::get_if<double>(&value)) {
        v.type = NPVariantType_Double;
        v.value.doubleValue = *d;
    } else if (auto* s = std::get_if<std::string>(&value)) {
        v.type = NPVariantType_String;
        v.value.stringValue.UTF8Characters = s->c_str();
        v.value.stringValue.UTF8Length = static_cast<uint32_t>(s->size());
    } else if (auto* o = std::get_if<Object>(&value)) {
        if (o->get()) {
            v.type = NPVariantType_Object;
            v.value.objectValue = o->get();
        } else {
            v.type = NPVariantType_Null;
        }
    }
    return v;
}

// The borrowed string is copied into a malloc block with its terminator, so "hi" takes 3 bytes; an
// object gains a reference. The receiver therefore owns the result and frees it with
// releaseVariant.
NPVariant giveVariant(const Value& value) {
    NPVariant v = borrowVariant(value);
    if (v.type == NPVariantType_String) {
        const std::string& s = std::get<std::string>(value);
        auto* chars = static_cast<NPUTF8*>(std::malloc(s.size() + 1));
        std::memcpy(chars, s.c_str(), s.size() + 1);
        v.value.stringValue.UTF8Characters = chars;
    } else if (v.type == NPVariantType_Object) {
        retain(v.value.objectValue);
    }
    return v;
}

// A string's length comes from UTF8Length rather than a terminator, so the characters need not end
// in NUL. Void and any unknown type become Undefined.
Value takeValue(const NPVariant& value) {
    switch (value.type) {
    case NPVariantType_Null:
        return Null{};
    case NPVariantType_Bool:
        return value.value.boolValue;
    case NPVariantType_Int32:
        return value.value.intValue;
    case NPVariantType_Double:
        return value.value.doubleValue;
    case NPVariantType_String:
        return std::string(value.value.stringValue.UTF8Characters ? value.value.stringValue.UTF8Characters : "",
                           value.value.stringValue.UTF8Length);
    case NPVariantType_Object:
        return value.value.objectValue ? Value(Object(value.value.objectValue)) : Value(Null{});
    case NPVariantType_Void:
    default:
        return Undefined{};
    }
}

// ---- the page's handles ----

Object::Object(NPObject* obj) {
    // A null pointer leaves the handle empty, and get then answers null.
    if (obj) m_ref = std::make_shared<Ref>(obj);
}

// The field is read under the lock because killReferencesOf may clear it. A null answer means the
// handle is empty or its instance is gone.
NPObject* Object::get() const {
    if (!m_ref) return nullptr;
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    return m_ref->obj;
}

namespace {

// Every Object method comes through here. A dead handle therefore throws ScriptError before any
// class hook runs, and each script call gets the main-thread check.
NPObject* liveObject(const Object& object) {
    NPObject* obj = object.get();
    if (!obj) throw ScriptError("The object is not available (its plug-in instance is gone)");
    checkMainThread("script call");
    return obj;
}

// As the engines do, a pending exception is raised whatever the call answered (Gecko;
// WebKit too, when the call answers true); a call that failed without one gets a text of
// the browser's own.
Value finish(bool ok, NPVariant& result, const std::string& what) {
    // The exception is taken even when the call succeeds, which clears it for the next call. On
    // failure the result is released before throwing, so a string or object the plug-in filled in
    // is not kept. For example, invoke of "echo" answering false with no exception throws "Calling
    // echo failed".
    std::optional<std::string> exception = takeException();
    if (!ok || exception) {
        releaseVariant(&result);
        throw ScriptError(exception ? *exception : what + " failed");
    }
    Value value = takeValue(result);
    releaseVariant(&result);
    return value;
}

// The arguments are borrowed, so the variants point into args and are never released. A callee
// does not own the arguments it receives under NPAPI.
struct Arguments {
    explicit Arguments(const Args& args) {
        for (const Value& arg : args)
            values.push_back(borrowVariant(arg));
    }
    std::vector<NPVariant> values;
};

}  // namespace

bool Object::hasProperty(const std::string& name) const {
    NPObject* obj = liveObject(*this);
    return obj->_class->hasProperty && obj->_class->hasProperty(obj, stringIdentifier(name));
}

bool Object::hasMethod(const std::string& name) const {
    NPObject* obj = liveObject(*this);
    return obj->_class->hasMethod && obj->_class->hasMethod(obj, stringIdentifier(name));
}

// Without the property, the call answers undefined and getProperty is never called. The stale
// exception is cleared first, so one left over from an earlier call is not blamed on this read.
Value Object::property(const std::string& name) const {
    NPObject* obj = liveObject(*this);
    if (!hasProperty(name)) return Undefined{};
    NPVariant result;
    result.type = NPVariantType_Void;
    clearException();
    bool ok = obj->_class->getProperty && obj->_class->getProperty(obj, stringIdentifier(name), &result);
    return finish(ok, result, "Reading " + name);
}

// The value is borrowed, since the callee copies what it keeps (objectSet does so with takeValue).
// The none variant gives finish a void result to release.
void Object::setProperty(const std::string& name, const Value& value) const {
    NPObject* obj = liveObject(*this);
    // A plug-in's object takes only the properties it has; page objects take any.
    if (ownerOf(obj) && !hasProperty(name)) throw ScriptError("Trying to set unsupported property " + name);
    NPVariant v = borrowVariant(value);
    NPVariant none;
    none.type = NPVariantType_Void;
    clearException();
    bool ok = obj->_class->setProperty && obj->_class->setProperty(obj, stringIdentifier(name), &v);
    finish(ok, none, "Setting " + name);
}

// hasMethod is checked first, so a missing method throws "name is not a function" without calling
// invoke.
Value Object::call(const std::string& method, const Args& args) const {
    NPObject* obj = liveObject(*this);
    if (!hasMethod(method)) throw ScriptError(method + " is not a function");
    Arguments a(args);
    NPVariant result;
    result.type = NPVariantType_Void;
    clearException();
    bool ok = obj->_class->invoke && obj->_class->invoke(obj, stringIdentifier(method), a.values.data(),
                                                         static_cast<uint32_t>(a.values.size()), &result);
    return finish(ok, result, "Calling " + method);
}

// There is no check before the call. A class without invokeDefault leaves ok false, and finish
// throws "Calling the object failed".
Value Object::invoke(const Args& args) const {
    NPObject* obj = liveObject(*this);
    Arguments a(args);
    NPVariant result;
    result.type = NPVariantType_Void;
    clearException();
    bool ok = obj->_class->invokeDefault &&
              obj->_class->invokeDefault(obj, a.values.data(), static_cast<uint32_t>(a.values.size()), &result);
    return finish(ok, result, "Calling the object");
}

// ---- page functions and page objects ----

namespace {

// The hooks below cast the NPObject back with static_cast. This is only valid for objects that
// allocateFunction made with new, and deallocateFunction deletes them the same way.
struct PageFunctionObject : NPObject {
    PageFunction fn;
};

struct PageObject : NPObject {
    std::map<std::string, Value> properties;
};

NPObject* allocateFunction(NPP, NPClass*) { return new PageFunctionObject(); }
void deallocateFunction(NPObject* obj) { delete static_cast<PageFunctionObject*>(obj); }

// Each argument is copied with takeValue, and object arguments gain their own reference. The
// answer is given, so the plug-in owns it. A thrown exception is logged in pageErrors, as a page
// would log it, and answers false without setting an exception.
bool callFunction(NPObject* obj, const NPVariant* args, uint32_t count, NPVariant* result) {
    checkMainThread("page function");
    Args values;
    for (uint32_t i = 0; i < count; ++i)
        values.push_back(takeValue(args[i]));
    PageFunction fn = static_cast<PageFunctionObject*>(obj)->fn;  // the call may drop the object
    try {
        Value answer = fn(values);
        *result = giveVariant(answer);
        return true;
    } catch (const std::exception& e) {
        if (BrowserState* browser = currentBrowser()) browser->pageErrors.push_back(e.what());
        return false;
    }
}

// Function objects answer false to every named lookup, property access and method call, so they
// can be called only through InvokeDefault.
bool noMethod(NPObject*, NPIdentifier) { return false; }
bool noInvoke(NPObject*, NPIdentifier, const NPVariant*, uint32_t, NPVariant*) { return false; }
bool noGet(NPObject*, NPIdentifier, NPVariant*) { return false; }
bool noSet(NPObject*, NPIdentifier, const NPVariant*) { return false; }

// The null slots are invalidate, removeProperty, enumerate and construct. The callers here check
// each hook for null before calling it.
NPClass g_functionClass = {NP_CLASS_STRUCT_VERSION,
                           &allocateFunction,
                           &deallocateFunction,
                           nullptr,
                           &noMethod,
                           &noInvoke,
                           &callFunction,
                           &noMethod,
                           &noGet,
                           &noSet,
                           nullptr,
                           nullptr,
                           nullptr};

NPObject* allocateObject(NPP, NPClass*) { return new PageObject(); }
void deallocateObject(NPObject* obj) { delete static_cast<PageObject*>(obj); }

PageObject* page(NPObject* obj) { return static_cast<PageObject*>(obj); }

// Names go through identifierText, so the integer identifier 3 finds the key "3", the same one the
// string identifier "3" finds.
bool objectHasProperty(NPObject* obj, NPIdentifier name) {
    return page(obj)->properties.count(identifierText(name)) != 0;
}

// Any property holding an Object counts as a method, whether or not that object is a function.
bool objectHasMethod(NPObject* obj, NPIdentifier name) {
    auto it = page(obj)->properties.find(identifierText(name));
    return it != page(obj)->properties.end() && std::holds_alternative<Object>(it->second);
}

// A missing property answers true with undefined rather than failing. The value is given, so the
// caller owns the copy or the new reference.
bool objectGet(NPObject* obj, NPIdentifier name, NPVariant* result) {
    auto it = page(obj)->properties.find(identifierText(name));
    *result = giveVariant(it == page(obj)->properties.end() ? Value(Undefined{}) : it->second);
    return true;
}

// takeValue copies the value, so the stored property does not depend on the caller's variant. An
// object keeps a reference held by the property until it is overwritten or removed.
bool objectSet(NPObject* obj, NPIdentifier name, const NPVariant* value) {
    page(obj)->properties[identifierText(name)] = takeValue(*value);
    return true;
}

// The property's object is called through its invokeDefault, with args and result passed straight
// through. A non-object property, or an object whose handle has gone dead, answers false.
bool objectInvoke(NPObject* obj, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
    auto it = page(obj)->properties.find(identifierText(name));
    if (it == page(obj)->properties.end() || !std::holds_alternative<Object>(it->second)) return false;
    NPObject* fn = std::get<Object>(it->second).get();
    return fn && fn->_class->invokeDefault && fn->_class->invokeDefault(fn, args, count, result);
}

bool objectRemove(NPObject* obj, NPIdentifier name) { return page(obj)->properties.erase(identifierText(name)) != 0; }

// invokeDefault is null here, so a page object cannot itself be called; only its function-valued
// properties can.
NPClass g_objectClass = {NP_CLASS_STRUCT_VERSION,
                         &allocateObject,
                         &deallocateObject,
                         nullptr,
                         &objectHasMethod,
                         &objectInvoke,
                         nullptr,
                         &objectHasProperty,
                         &objectGet,
                         &objectSet,
                         &objectRemove,
                         nullptr,
                         nullptr};

// This mirrors createobject but registers the object with a null owner. As a result, page-side
// objects are not counted as plug-in objects, and killReferencesOf never touches their handles.
NPObject* create(NPClass* cls) {
    NPObject* obj = cls->allocate(nullptr, cls);
    obj->_class = cls;
    obj->referenceCount = 1;
    registerObject(obj, nullptr);
    return obj;
}

}  // namespace

// The returned object carries the single initial reference, which the caller owns.
NPObject* newPageFunction(PageFunction fn) {
    NPObject* obj = create(&g_functionClass);
    static_cast<PageFunctionObject*>(obj)->fn = std::move(fn);
    return obj;
}

NPObject* newPageObject() { return create(&g_objectClass); }

// ---- printing ----

std::string describe(const Value& value) {
    // Doubles are marked so they can be told from integers: the double 2 prints "2 (double)" while
    // the int32 2 prints "2". An object prints its address, which is null for an empty or dead
    // handle.
    std::ostringstream out;
    if (std::holds_alternative<Undefined>(value))
        out << "undefined";
    else if (std::holds_alternative<Null>(value))
        out << "null";
    else if (auto* b = std::get_if<bool>(&value))
        out << (*b ? "true" : "false");
    else if (auto* i = std::get_if<int32_t>(&value))
        out << *i;
    else if (auto* d = std::get_if<double>(&value))
        out << *d << " (double)";
    else if (auto* s = std::get_if<std::string>(&value))
        out << '"' << *s << '"';
    else if (auto* o = std::get_if<Object>(&value))
        out << "object@" << static_cast<const void*>(o->get());
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << describe(value); }

}  // namespace nphost
