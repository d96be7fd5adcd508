/*
 * Adapts one NPAPI instance to a plug-in core. The NPP's pdata holds a heap shared_ptr to this
 * object from attach until detach. init gives the core its host and page parameters, setWindow
 * keeps one PluginWindow per native handle, and getValue answers the browser's queries, making the
 * scriptable NPObject on first request.
 */
#include "framework/npapi/NpapiPlugin.h"

namespace FB {
namespace Npapi {

NpapiPlugin::NpapiPlugin(const NpapiBrowserHostPtr& host, const std::string& mimetype)
    : m_host(host), m_mimetype(mimetype) {}

NpapiPlugin::~NpapiPlugin() {
    if (m_plugin) destroy();
}

void NpapiPlugin::attach(NPP npp, const boost::shared_ptr<NpapiPlugin>& plugin) {
    // The heap-held shared_ptr keeps this object alive while the browser holds the NPP; only
    // detach deletes it.
    npp->pdata = new boost::shared_ptr<NpapiPlugin>(plugin);
}

boost::shared_ptr<NpapiPlugin> NpapiPlugin::fromNPP(NPP npp) {
    if (!npp || !npp->pdata) return {};
    return *static_cast<boost::shared_ptr<NpapiPlugin>*>(npp->pdata);
}

boost::shared_ptr<NpapiPlugin> NpapiPlugin::detach(NPP npp) {
    if (!npp || !npp->pdata) return {};
    auto* holder = static_cast<boost::shared_ptr<NpapiPlugin>*>(npp->pdata);
    boost::shared_ptr<NpapiPlugin> plugin = *holder;
    // The copy taken above keeps the plug-in alive after its holder is freed; clearing pdata makes
    // a second detach or a later fromNPP return empty.
    delete holder;
    npp->pdata = nullptr;
    return plugin;
}

void NpapiPlugin::setPlugin(const PluginCorePtr& plugin, const std::string& name, const std::string& description) {
    m_plugin = plugin;
    m_name = name;
    m_description = description;
}

NPError NpapiPlugin::init(int16_t argc, char* argn[], char* argv[]) {
    if (!m_plugin) return NPERR_GENERIC_ERROR;
    VariantMap params;
    for (int16_t i = 0; i < argc; ++i) {
        // Attributes without a name are skipped, one without a value maps to an empty variant, and
        // a repeated name keeps its last value.
        if (!argn || !argn[i]) continue;
        params[argn[i]] = (argv && argv[i]) ? variant(std::string(argv[i])) : variant();
    }
    m_plugin->SetHost(m_host);
    m_plugin->setParams(params);
    if (m_plugin->isWindowless()) {
        m_host->SetValue(NPPVpluginWindowBool, nullptr);  // null: windowless
    }
    m_plugin->setReady();
    return NPERR_NO_ERROR;
}

NPError NpapiPlugin::destroy() {
    m_host->shutdown();
    if (m_plugin) {
        m_plugin->ClearWindow();
        m_plugin->shutdown();
    }
    if (m_scriptable) {
        m_host->ReleaseObject(m_scriptable);
        m_scriptable = nullptr;
    }
    // Because m_plugin is reset here, the destructor calls destroy only when the browser never
    // did.
    m_plugin.reset();
    m_window.reset();
    return NPERR_NO_ERROR;
}

NPError NpapiPlugin::setWindow(NPWindow* window) {
    if (!m_plugin) return NPERR_INVALID_INSTANCE_ERROR;
    if (!window || !window->window) {
        m_plugin->ClearWindow();
        m_window.reset();
        return NPERR_NO_ERROR;
    }
    // Same native handle: only the size changes, and the core keeps the window it already has.
    if (m_window && m_window->getHandle() == window->window) {
        m_window->setSize(window->width, window->height);
        return NPERR_NO_ERROR;
    }
    // A new handle: the core lets go of the old window before it is replaced.
    m_plugin->ClearWindow();
    m_window.reset(new PluginWindow(window->window, window->width, window->height));
    m_plugin->SetWindow(m_window.get());
    return NPERR_NO_ERROR;
}

NPError NpapiPlugin::getValue(NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPPVpluginNameString:
        *static_cast<const char**>(value) = m_name.c_str();
        return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = m_description.c_str();
        return NPERR_NO_ERROR;
    case NPPVpluginNeedsXEmbed:
        *static_cast<NPBool*>(value) = (m_plugin && !m_plugin->isWindowless()) ? 1 : 0;
        return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject: {
        if (!m_plugin || m_host->isShutDown()) return NPERR_INVALID_INSTANCE_ERROR;
        // The wrapper is made once and stays retained in m_scriptable until destroy releases it;
        // each query adds its own retain, which belongs to the browser.
        if (!m_scriptable) m_scriptable = m_host->getJSAPIWrapper(m_plugin->getRootJSAPI());
        if (!m_scriptable) return NPERR_GENERIC_ERROR;
        *static_cast<NPObject**>(value) = m_host->RetainObject(m_scriptable);
        return NPERR_NO_ERROR;
    }
    default:
        return NPERR_INVALID_PARAM;
    }
}

NPError NpapiPlugin::setValue(NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

int16_t NpapiPlugin::handleEvent(void*) {
    // Native events are not translated: the plug-ins draw nothing and take no input.
    return 0;
}

}  // namespace Npapi
}  // namespace FB
