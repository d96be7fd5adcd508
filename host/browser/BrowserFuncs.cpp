// The browser function table handed to plug-ins (NPN_*).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/browser/BrowserState.h"
#include "host/browser/InstanceState.h"

namespace nphost {
namespace {

// Finds the browser behind an instance by following ndata, which points at the Instance::State of
// each NPP this host creates, to that state's browser pointer. A null NPP, or one with no ndata,
// gives null, and callers turn that into an error or a no-op.
BrowserState* browserOf(NPP npp) {
    if (!npp || !npp->ndata) return nullptr;
    return static_cast<Instance::State*>(npp->ndata)->browser.get();
}

// The network, stream, status and redraw entries below are placeholders. They answer a generic
// error, -1, null or nothing, so a plug-in that tries to fetch a URL sees a failed call where it
// would otherwise find an empty slot.
NPError geturl(NPP, const char*, const char*) { return NPERR_GENERIC_ERROR; }
NPError posturl(NPP, const char*, const char*, uint32_t, const char*, NPBool) { return NPERR_GENERIC_ERROR; }
NPError requestread(NPStream*, NPByteRange*) { return NPERR_GENERIC_ERROR; }
NPError newstream(NPP, NPMIMEType, const char*, NPStream**) { return NPERR_GENERIC_ERROR; }
int32_t write(NPP, NPStream*, int32_t, void*) { return -1; }
NPError destroystream(NPP, NPStream*, NPReason) { return NPERR_GENERIC_ERROR; }
void status(NPP, const char*) {}
const char* uagent(NPP) { return "nphost/1.0"; }
// Zero-size requests are rounded up to one byte, because malloc(0) may answer null and a plug-in
// would read that as out of memory.
void* memalloc(uint32_t size) { return std::malloc(size ? size : 1); }
// Blocks go back through std::free. Because of this, strings a plug-in allocates with NPN_MemAlloc
// and places in variants can later be freed by releaseVariant, which also uses std::free.
void memfree(void* ptr) { std::free(ptr); }
uint32_t memflush(uint32_t) { return 0; }
void reloadplugins(NPBool) {}
void* getJavaEnv() { return nullptr; }
void* getJavaPeer(NPP) { return nullptr; }
NPError geturlnotify(NPP, const char*, const char*, void*) { return NPERR_GENERIC_ERROR; }
NPError posturlnotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
    return NPERR_GENERIC_ERROR;
}

// The value pointer must point at storage of the type the variable implies: an NPObject*, an
// NPBool or an int32_t. An unknown variable answers a generic error and leaves that storage
// untouched.
NPError getvalue(NPP npp, NPNVariable variable, void* value) {
    checkMainThread("NPN_GetValue");
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPNVWindowNPObject: {
        BrowserState* browser = browserOf(npp);
        if (!browser || !browser->window) return NPERR_GENERIC_ERROR;
        *static_cast<NPObject**>(value) = retain(browser->window.get());
        return NPERR_NO_ERROR;
    }
    // The host reports scripting and XEmbed as supported. It reports windowless mode, private mode
    // and offline state as absent.
    case NPNVjavascriptEnabledBool:
    case NPNVSupportsXEmbedBool:
        *static_cast<NPBool*>(value) = 1;
        return NPERR_NO_ERROR;
    case NPNVSupportsWindowless:
    case NPNVprivateModeBool:
    case NPNVisOfflineBool:
        *static_cast<NPBool*>(value) = 0;
        return NPERR_NO_ERROR;
    case NPNVToolkit:
        *static_cast<int32_t*>(value) = 2;  // GTK2, as browsers on Linux answer
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

// Only NPPVpluginWindowBool is recorded, and a null value means the plug-in asks to be windowless.
// Every other variable is accepted with success and ignored. The NPP must carry its state in
// ndata, or the call answers an invalid-instance error.
NPError setvalue(NPP npp, NPPVariable variable, void* value) {
    checkMainThread("NPN_SetValue");
    if (!npp || !npp->ndata) return NPERR_INVALID_INSTANCE_ERROR;
    if (variable == NPPVpluginWindowBool) static_cast<Instance::State*>(npp->ndata)->windowless = (value == nullptr);
    return NPERR_NO_ERROR;
}

void invalidaterect(NPP, NPRect*) {}
void invalidateregion(NPP, NPRegion) {}
void forceredraw(NPP) {}

// Identifiers are interned, so the same name always yields the same pointer and a plug-in may
// compare identifiers by address. A null name gives a null identifier.
NPIdentifier getstringidentifier(const NPUTF8* name) {
    checkMainThread("NPN_GetStringIdentifier");
    return name ? stringIdentifier(name) : nullptr;
}

// The ids array must have room for count entries. A null entry in names gives a null id in its
// slot, and a count of zero or less writes nothing.
void getstringidentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    checkMainThread("NPN_GetStringIdentifiers");
    for (int32_t i = 0; i < count; ++i)
        ids[i] = names[i] ? stringIdentifier(names[i]) : nullptr;
}

NPIdentifier getintidentifier(int32_t number) {
    checkMainThread("NPN_GetIntIdentifier");
    return intIdentifier(number);
}

bool identifierisstring(NPIdentifier id) { return identifierIsString(id); }

// The text is copied, terminator included, into a block from malloc, which the plug-in frees with
// NPN_MemFree. An integer identifier answers null rather than its number as text.
NPUTF8* utf8fromidentifier(NPIdentifier id) {
    if (!identifierIsString(id)) return nullptr;
    std::string text = identifierText(id);
    auto* copy = static_cast<NPUTF8*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A string identifier answers 0, and so does a null one.
int32_t intfromidentifier(NPIdentifier id) { return identifierNumber(id); }

// Uses the class's allocate when it has one; otherwise it takes a bare NPObject-sized block.
// Either way the browser sets _class and a count of 1, then records the object with its instance.
// That record is what lets killReferencesOf and livePluginObjects find it later.
NPObject* createobject(NPP npp, NPClass* cls) {
    checkMainThread("NPN_CreateObject");
    if (!cls) return nullptr;
    NPObject* obj = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!obj) return nullptr;
    obj->_class = cls;
    obj->referenceCount = 1;
    registerObject(obj, npp);
    return obj;
}

NPObject* retainobject(NPObject* obj) {
    checkMainThread("NPN_RetainObject");
    return retain(obj);
}

void releaseobject(NPObject* obj) {
    checkMainThread("NPN_ReleaseObject");
    release(obj);
}

// A result starts out void, so a caller that releases it after a failed call frees nothing stale.
// The object pointer is cleared too, since it shares the union with the other fields.
void voidResult(NPVariant* result) {
    if (!result) return;
    result->type = NPVariantType_Void;
    result->value.objectValue = nullptr;
}

// The NPP argument is not used, and the call goes straight to the object's class. A null object,
// or a class without the needed hook, answers false; the same holds for each forwarding call
// below.
bool invoke(NPP, NPObject* obj, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
    checkMainThread("NPN_Invoke");
    voidResult(result);
    return obj && obj->_class->invoke && obj->_class->invoke(obj, name, args, count, result);
}

bool invokeDefault(NPP, NPObject* obj, const NPVariant* args, uint32_t count, NPVariant* result) {
    checkMainThread("NPN_InvokeDefault");
    voidResult(result);
    return obj && obj->_class->invokeDefault && obj->_class->invokeDefault(obj, args, count, result);
}

bool evaluate(NPP, NPObject*, NPString*, NPVariant* result) {
    voidResult(result);
    return false;  // no script engine in this browser
}

bool getproperty(NPP, NPObject* obj, NPIdentifier name, NPVariant* result) {
    checkMainThread("NPN_GetProperty");
    voidResult(result);
    return obj && obj->_class->getProperty && obj->_class->getProperty(obj, name, result);
}

bool setproperty(NPP, NPObject* obj, NPIdentifier name, const NPVariant* value) {
    checkMainThread("NPN_SetProperty");
    return obj && obj->_class->setProperty && obj->_class->setProperty(obj, name, value);
}

bool removeproperty(NPP, NPObject* obj, NPIdentifier name) {
    checkMainThread("NPN_RemoveProperty");
    return obj && obj->_class->removeProperty && obj->_class->removeProperty(obj, name);
}

bool hasproperty(NPP, NPObject* obj, NPIdentifier name) {
    checkMainThread("NPN_HasProperty");
    return obj && obj->_class->hasProperty && obj->_class->hasProperty(obj, name);
}

bool hasmethod(NPP, NPObject* obj, NPIdentifier name) {
    checkMainThread("NPN_HasMethod");
    return obj && obj->_class->hasMethod && obj->_class->hasMethod(obj, name);
}

// Strings are freed with std::free and objects released. The variant is then left void, so
// releasing it a second time finds nothing to free.
void releasevariantvalue(NPVariant* value) {
    checkMainThread("NPN_ReleaseVariantValue");
    releaseVariant(value);
}

// The object argument is ignored, and the message is kept per thread. A null message is stored as
// an empty text, which finish still treats as a raised exception.
void setexception(NPObject*, const NPUTF8* message) {
    checkMainThread("NPN_SetException");
    setException(message ? message : "");
}

void pushpopupsenabledstate(NPP, NPBool) {}
void poppopupsenabledstate(NPP) {}

// Classes older than NP_CLASS_STRUCT_VERSION_ENUM have no enumerate slot at all, so the version is
// checked before the pointer is read. Construct below does the same with its own version.
bool enumerate(NPP, NPObject* obj, NPIdentifier** ids, uint32_t* count) {
    checkMainThread("NPN_Enumerate");
    if (!obj || obj->_class->structVersion < NP_CLASS_STRUCT_VERSION_ENUM || !obj->_class->enumerate) return false;
    return obj->_class->enumerate(obj, ids, count);
}

// If no browser stands behind npp, the request is dropped without notice. The queued entry keeps
// npp, so forget can drop it if the instance is destroyed before the pump runs it.
void pluginthreadasynccall(NPP npp, void (*fn)(void*), void* data) {
    // Any thread may ask; the call runs on the main thread when the page pumps.
    if (BrowserState* browser = browserOf(npp)) browser->post(npp, fn, data);
}

bool construct(NPP, NPObject* obj, const NPVariant* args, uint32_t count, NPVariant* result) {
    checkMainThread("NPN_Construct");
    voidResult(result);
    if (!obj || obj->_class->structVersion < NP_CLASS_STRUCT_VERSION_CTOR || !obj->_class->construct) return false;
    return obj->_class->construct(obj, args, count, result);
}

NPError getvalueforurl(NPP, NPNURLVariable, const char*, char**, uint32_t*) { return NPERR_GENERIC_ERROR; }
NPError setvalueforurl(NPP, NPNURLVariable, const char*, const char*, uint32_t) { return NPERR_GENERIC_ERROR; }
NPError getauthenticationinfo(NPP, const char*, const char*, int32_t, const char*, const char*, char**, uint32_t*,
                              char**, uint32_t*) {
    return NPERR_GENERIC_ERROR;
}

// Ids come from a per-browser counter that starts at 1, which leaves 0 free to mean failure (no
// browser or no callback). The first firing is due interval milliseconds from now: with interval
// 50, the timer is due at now+50. The interval and repeat flag are stored for the pump to use.
uint32_t scheduletimer(NPP npp, uint32_t interval, NPBool repeat, void (*fn)(NPP, uint32_t)) {
    checkMainThread("NPN_ScheduleTimer");
    BrowserState* browser = browserOf(npp);
    if (!browser || !fn) return 0;
    Timer timer{browser->nextTimerId++,
                npp,
                std::chrono::steady_clock::now() + std::chrono::milliseconds(interval),
                interval,
                repeat != 0,
                fn};
    browser->timers.push_back(timer);
    return timer.id;
}

// The id alone picks the timer, and npp only leads to the browser. Only the first match is erased,
// and an unknown id is ignored.
void unscheduletimer(NPP npp, uint32_t id) {
    checkMainThread("NPN_UnscheduleTimer");
    BrowserState* browser = browserOf(npp);
    if (!browser) return;
    for (auto it = browser->timers.begin(); it != browser->timers.end(); ++it)
        if (it->id == id) {
            browser->timers.erase(it);
            return;
        }
}

NPError popupcontextmenu(NPP, NPMenu*) { return NPERR_GENERIC_ERROR; }
NPBool convertpoint(NPP, double, double, NPCoordinateSpace, double*, double*, NPCoordinateSpace) { return 0; }
NPBool handleevent(NPP, void*, NPBool) { return 0; }
NPBool unfocusinstance(NPP, NPFocusDirection) { return 0; }
void urlredirectresponse(NPP, void*, NPBool) {}

}  // namespace

// The table is zeroed first so that any slot not assigned here reads as null. Size and version let
// a plug-in check which entries it may use; the version puts the major number in the high byte and
// the minor in the low, so major 1 and minor 2 would give 258.
void fillBrowserFuncs(NPNetscapeFuncs& f) {
    std::memset(&f, 0, sizeof f);
    f.size = sizeof f;
    f.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    f.geturl = &geturl;
    f.posturl = &posturl;
    f.requestread = &requestread;
    f.newstream = &newstream;
    f.write = &write;
    f.destroystream = &destroystream;
    f.status = &status;
    f.uagent = &uagent;
    f.memalloc = &memalloc;
    f.memfree = &memfree;
    f.memflush = &memflush;
    f.reloadplugins = &reloadplugins;
    f.getJavaEnv = &getJavaEnv;
    f.getJavaPeer = &getJavaPeer;
    f.geturlnotify = &geturlnotify;
    f.posturlnotify = &posturlnotify;
    f.getvalue = &getvalue;
    f.setvalue = &setvalue;
    f.invalidaterect = &invalidaterect;
    f.invalidateregion = &invalidateregion;
    f.forceredraw = &forceredraw;
    f.getstringidentifier = &getstringidentifier;
    f.getstringidentifiers = &getstringidentifiers;
    f.getintidentifier = &getintidentifier;
    f.identifierisstring = &identifierisstring;
    f.utf8fromidentifier = &utf8fromidentifier;
    f.intfromidentifier = &intfromidentifier;
    f.createobject = &createobject;
    f.retainobject = &retainobject;
    f.releaseobject = &releaseobject;
    f.invoke = &invoke;
    f.invokeDefault = &invokeDefault;
    f.evaluate = &evaluate;
    f.getproperty = &getproperty;
    f.setproperty = &setproperty;
    f.removeproperty = &removeproperty;
    f.hasproperty = &hasproperty;
    f.hasmethod = &hasmethod;
    f.releasevariantvalue = &releasevariantvalue;
    f.setexception = &setexception;
    f.pushpopupsenabledstate = &pushpopupsenabledstate;
    f.poppopupsenabledstate = &poppopupsenabledstate;
    f.enumerate = &enumerate;
    f.pluginthreadasynccall = &pluginthreadasynccall;
    f.construct = &construct;
    f.getvalueforurl = &getvalueforurl;
    f.setvalueforurl = &setvalueforurl;
    f.getauthenticationinfo = &getauthenticationinfo;
    f.scheduletimer = &scheduletimer;
    f.unscheduletimer = &unscheduletimer;
    f.popupcontextmenu = &popupcontextmenu;
    f.convertpoint = &convertpoint;
    f.handleevent = &handleevent;
    f.unfocusinstance = &unfocusinstance;
    f.urlredirectresponse = &urlredirectresponse;
}

// With no current browser there is nothing to compare against, so the call passes. Otherwise an
// off-thread call is counted and printed to stderr, but the call itself still goes ahead: the
// check records the fault without preventing it.
void checkMainThread(const char* call) {
    BrowserState* browser = currentBrowser();
    if (!browser || std::this_thread::get_id() == browser->mainThread) return;
    ++browser->offThreadCalls;
    std::fprintf(stderr, "nphost: %s called off the main thread\n", call);
}

}  // namespace nphost
