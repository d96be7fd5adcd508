// The module's exported NPAPI entry points and the plug-in function table. Compiled into
// every plug-in module (not into the framework library): it is the one place that calls
// what each plug-in defines (getFactoryInstance and its identity).
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/FactoryBase.h"
#include "framework/ModuleThreads.h"
#include "framework/abi/NpAbi.h"
#include "framework/npapi/NpapiBrowserHost.h"
#include "framework/npapi/NpapiModule.h"
#include "framework/npapi/NpapiPlugin.h"

// Exports each entry point under its plain C name with default visibility, so the browser can look
// the symbols up in the loaded module.
#define NP_EXPORT(type) extern "C" __attribute__((visibility("default"))) type

using FB::Npapi::NpapiPlugin;

namespace {

// Serializes NP_Initialize and NP_Shutdown; g_initCount is read and changed only under this lock.
std::mutex g_moduleMutex;
// Counts NP_Initialize calls not yet matched by NP_Shutdown, so global set-up runs on the first
// and tear-down on the last.
int g_initCount = 0;

// Takes the descriptor up to its first colon, e.g. "application/x-a:a:Desc" gives
// "application/x-a"; a descriptor without a colon is returned whole, since find yields npos.
std::string firstMimeType() {
    std::string descriptor = FB::getPluginMimeDescriptor();
    return descriptor.substr(0, descriptor.find(':'));
}

// Texts handed to the browser must outlive the call.
const std::string& moduleName() {
    // Built once on first use and kept for the module's life, so the c_str pointer NP_GetValue
    // hands out stays valid.
    static const std::string name = FB::getPluginName(firstMimeType());
    return name;
}

const std::string& moduleDescription() {
    static const std::string description = FB::getPluginDescription(firstMimeType());
    return description;
}

// Turns any exception from body into NPERR_GENERIC_ERROR, because an exception must not unwind
// into the browser's C code.
template <class F>
NPError guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

// Builds the host, then the plug-in through the factory, then attaches it to the instance before
// init runs; a failed init detaches and destroys it again, so later calls for this instance find
// no plug-in.
NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    return guarded([&]() -> NPError {
        std::string mimetype = pluginType ? pluginType : "";
        auto host = boost::make_shared<FB::Npapi::NpapiBrowserHost>(FB::Npapi::NpapiModule::browserFuncs(), instance);
        FB::FactoryBasePtr factory = getFactoryInstance();
        boost::shared_ptr<NpapiPlugin> plugin = factory->createNpapiPlugin(host, mimetype);
        std::string name = FB::getPluginName(mimetype);
        std::string description = FB::getPluginDescription(mimetype);
        plugin->setPlugin(factory->createPlugin(mimetype), name, description);
        NpapiPlugin::attach(instance, plugin);
        NPError result = plugin->init(argc, argn, argv);
        if (result != NPERR_NO_ERROR) {
            NpapiPlugin::detach(instance);
            plugin->destroy();
        }
        return result;
    });
}

// The plug-in is detached before destroy runs, so calls that arrive meanwhile find nothing through
// fromNPP; a second destroy for the same instance gets NPERR_INVALID_INSTANCE_ERROR.
NPError NPP_Destroy(NPP instance, NPSavedData** save) {
    if (save) *save = nullptr;
    boost::shared_ptr<NpapiPlugin> plugin = NpapiPlugin::detach(instance);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    return guarded([&] { return plugin->destroy(); });
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    boost::shared_ptr<NpapiPlugin> plugin = NpapiPlugin::fromNPP(instance);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    return guarded([&] { return plugin->setWindow(window); });
}

// Refusing the stream ends it; stype is still set so the browser reads a defined value.
NPError NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t* stype) {
    if (stype) *stype = NP_NORMAL;
    return NPERR_GENERIC_ERROR;  // the plug-ins take no streams
}

NPError NPP_DestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
// Reports no room for data, matching the refused streams.
int32_t NPP_WriteReady(NPP, NPStream*) { return 0; }
// Claims every byte as taken, so a browser that writes anyway does not retry.
int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void NPP_Print(NPP, NPPrint*) {}

// Zero tells the browser the event was not handled, also when there is no plug-in or it threw.
int16_t NPP_HandleEvent(NPP instance, void* event) {
    boost::shared_ptr<NpapiPlugin> plugin = NpapiPlugin::fromNPP(instance);
    if (!plugin) return 0;
    try {
        return plugin->handleEvent(event);
    } catch (...) {
        return 0;
    }
}

void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    boost::shared_ptr<NpapiPlugin> plugin = NpapiPlugin::fromNPP(instance);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    return guarded([&] { return plugin->getValue(variable, value); });
}

NPError NPP_SetValue(NPP instance, NPNVariable variable, void* value) {
    boost::shared_ptr<NpapiPlugin> plugin = NpapiPlugin::fromNPP(instance);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    return guarded([&] { return plugin->setValue(variable, value); });
}

// Fills a zeroed table so entries not set here are null, then copies only as much as the browser's
// table holds.
NPError fillPluginFuncs(NPPluginFuncs* funcs) {
    if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
    NPPluginFuncs table;
    std::memset(&table, 0, sizeof table);
    table.size = sizeof table;
    // The major version sits in the high byte, the minor in the low byte.
    table.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    table.newp = &NPP_New;
    table.destroy = &NPP_Destroy;
    table.setwindow = &NPP_SetWindow;
    table.newstream = &NPP_NewStream;
    table.destroystream = &NPP_DestroyStream;
    table.asfile = &NPP_StreamAsFile;
    table.writeready = &NPP_WriteReady;
    table.write = &NPP_Write;
    table.print = &NPP_Print;
    table.event = &NPP_HandleEvent;
    table.urlnotify = &NPP_URLNotify;
    table.getvalue = &NPP_GetValue;
    table.setvalue = &NPP_SetValue;
    // A browser with an older, smaller table gets as much as it has room for.
    std::size_t size = funcs->size ? std::min<std::size_t>(funcs->size, sizeof table) : sizeof table;
    // A table too small to hold setvalue, the last entry filled here, is refused rather than
    // filled in part.
    if (size < offsetof(NPPluginFuncs, setvalue) + sizeof table.setvalue) return NPERR_INVALID_FUNCTABLE_ERROR;
    std::memcpy(funcs, &table, size);
    // Tells the browser how many bytes were actually written.
    funcs->size = static_cast<uint16_t>(size);
    return NPERR_NO_ERROR;
}

}  // namespace

NP_EXPORT(const char*) NP_GetMIMEDescription(void) { return FB::getPluginMimeDescriptor(); }

NP_EXPORT(const char*) NP_GetPluginVersion(void) { return "1.0.0.0"; }

// Only the name and description are answered here; each is written as a pointer into the module's
// static strings.
NP_EXPORT(NPError) NP_GetValue(void*, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    return guarded([&]() -> NPError {
        switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = moduleName().c_str();
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = moduleDescription().c_str();
            return NPERR_NO_ERROR;
        default:
            return NPERR_INVALID_PARAM;
        }
    });
}

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) { return fillPluginFuncs(pluginFuncs); }

// The browser functions are taken on every call; the plug-in table is filled only when the browser
// passes one here rather than through NP_GetEntryPoints.
NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs) {
    return guarded([&]() -> NPError {
        std::lock_guard<std::mutex> lock(g_moduleMutex);
        NPError result = FB::Npapi::NpapiModule::initialize(browserFuncs);
        if (result != NPERR_NO_ERROR) return result;
        if (pluginFuncs) {
            result = fillPluginFuncs(pluginFuncs);
            if (result != NPERR_NO_ERROR) return result;
        }
        // Global plug-in set-up runs only when the count goes from zero to one.
        if (g_initCount++ == 0) getFactoryInstance()->globalPluginInitialize();
        return NPERR_NO_ERROR;
    });
}

// A shutdown without a matching initialize does nothing; the last matching one tears down the
// plug-in and then joins the module's threads.
NP_EXPORT(NPError) NP_Shutdown(void) {
    return guarded([&]() -> NPError {
        std::lock_guard<std::mutex> lock(g_moduleMutex);
        if (g_initCount == 0) return NPERR_NO_ERROR;
        if (--g_initCount == 0) {
            getFactoryInstance()->globalPluginDeinitialize();
            // No thread of the module may outlive it.
            FB::ModuleThreads::instance().joinAll();
        }
        return NPERR_NO_ERROR;
    });
}
