#include "framework/npapi/NPJavascriptObject.h"

#include <cstdlib>
#include <exception>

#include "framework/npapi/NpapiBrowserHost.h"
#include "framework/npapi/NpapiModule.h"

namespace FB {
namespace Npapi {
namespace {

NPJavascriptObject* self(NPObject* obj) { return static_cast<NPJavascriptObject*>(obj); }

void setException(NPObject* obj, const char* message) {
    const NPNetscapeFuncs& funcs = NpapiModule::browserFuncs();
    if (funcs.setexception) funcs.setexception(obj, message);
}

// Runs one call from the page into the plug-in object. Every error becomes a script
// exception of the browser: nothing may unwind into the browser's own code.
//
// After NPN_SetException the call still answers true (with a void result): WebKit throws
// its own generic "Error calling method on NPObject." over the plug-in's text when a call
// answers false, while Gecko raises the pending exception whatever the call answers. Only
// a call whose out-values the browser would read on success answers onError instead.
template <class F>
bool guarded(NPObject* obj, F&& body, bool onError = true) {
    NPJavascriptObject* wrapper = self(obj);
    auto host = wrapper->host.lock();
    JSAPIPtr api = wrapper->api;  // held for the length of the call
    if (!host || !api) {
        setException(obj, "The plug-in object is no longer available");
        return onError;
    }
    try {
        return body(*host, *api);
    } catch (const std::exception& e) {
        setException(obj, e.what());
    } catch (...) {
        setException(obj, "Unknown error in the plug-in");
    }
    return onError;
}

// The result stays void unless the call succeeds: on a script error the browser must
// find nothing in it to convert or release.
void voidResult(NPVariant* result) {
    result->type = NPVariantType_Void;
    result->value.objectValue = nullptr;
}

NPObject* allocate(NPP, NPClass*) { return new NPJavascriptObject(); }

void deallocate(NPObject* obj) {
    NPJavascriptObject* wrapper = self(obj);
    if (auto host = wrapper->host.lock()) host->wrapperGone(wrapper);
    delete wrapper;
}

void invalidate(NPObject* obj) { self(obj)->api.reset(); }

bool hasMethod(NPObject* obj, NPIdentifier name) {
    NPJavascriptObject* wrapper = self(obj);
    auto host = wrapper->host.lock();
    JSAPIPtr api = wrapper->api;
    if (!host || !api) return false;
    try {
        return api->HasMethod(host->StringFromIdentifier(name));
    } catch (...) {
        return false;
    }
}

bool hasProperty(NPObject* obj, NPIdentifier name) {
    NPJavascriptObject* wrapper = self(obj);
    auto host = wrapper->host.lock();
    JSAPIPtr api = wrapper->api;
    if (!host || !api) return false;
    try {
        return api->HasProperty(host->StringFromIdentifier(name));
    } catch (...) {
        return false;
    }
}

VariantList toList(NpapiBrowserHost& host, const NPVariant* args, uint32_t count) {
    VariantList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(host.getVariant(&args[i]));
    return list;
}

bool invoke(NPObject* obj, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
    voidResult(result);
    return guarded(obj, [&](NpapiBrowserHost& host, JSAPI& api) {
        variant answer = api.Invoke(host.StringFromIdentifier(name), toList(host, args, count));
        host.getNPVariant(result, answer);
        return true;
    });
}

bool invokeDefault(NPObject* obj, const NPVariant* args, uint32_t count, NPVariant* result) {
    voidResult(result);
    return guarded(obj, [&](NpapiBrowserHost& host, JSAPI& api) {
        variant answer = api.Invoke("", toList(host, args, count));
        host.getNPVariant(result, answer);
        return true;
    });
}

bool getProperty(NPObject* obj, NPIdentifier name, NPVariant* result) {
    voidResult(result);
    return guarded(obj, [&](NpapiBrowserHost& host, JSAPI& api) {
        host.getNPVariant(result, api.GetProperty(host.StringFromIdentifier(name)));
        return true;
    });
}

bool setProperty(NPObject* obj, NPIdentifier name, const NPVariant* value) {
    return guarded(obj, [&](NpapiBrowserHost& host, JSAPI& api) {
        api.SetProperty(host.StringFromIdentifier(name), host.getVariant(value));
        return true;
    });
}

bool removeProperty(NPObject*, NPIdentifier) { return false; }

bool enumerate(NPObject* obj, NPIdentifier** value, uint32_t* count) {
    return guarded(
        obj,
        [&](NpapiBrowserHost& host, JSAPI& api) {
            std::vector<std::string> names = api.getMemberNames();
            const NPNetscapeFuncs& funcs = NpapiModule::browserFuncs();
            auto* ids =
                static_cast<NPIdentifier*>(funcs.memalloc(static_cast<uint32_t>(names.size() * sizeof(NPIdentifier))));
            if (!ids && !names.empty()) return false;
            for (std::size_t i = 0; i < names.size(); ++i)
                ids[i] = host.GetStringIdentifier(names[i]);
            *value = ids;
            *count = static_cast<uint32_t>(names.size());
            return true;
        },
        false);
}

bool construct(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

}  // namespace

NPClass NPJavascriptObject::npClass = {
    NP_CLASS_STRUCT_VERSION,
    &allocate,
    &deallocate,
    &invalidate,
    &hasMethod,
    &invoke,
    &invokeDefault,
    &hasProperty,
    &getProperty,
    &setProperty,
    &removeProperty,
    &enumerate,
    &construct,
};

}  // namespace Npapi
}  // namespace FB
