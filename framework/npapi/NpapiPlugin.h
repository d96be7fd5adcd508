#pragma once
#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "framework/PluginCore.h"
#include "framework/abi/NpAbi.h"
#include "framework/npapi/NpapiBrowserHost.h"

namespace FB {
namespace Npapi {

// One NPAPI instance: turns the browser's NPP_ calls into calls of the plug-in object.
class NpapiPlugin {
public:
    NpapiPlugin(const NpapiBrowserHostPtr& host, const std::string& mimetype);
    ~NpapiPlugin();

    void setPlugin(const PluginCorePtr& plugin, const std::string& name, const std::string& description);
    NPError init(int16_t argc, char* argn[], char* argv[]);
    // The browser destroys the instance: host shut down, plug-in shut down and released.
    NPError destroy();
    NPError setWindow(NPWindow* window);
    NPError getValue(NPPVariable variable, void* value);
    NPError setValue(NPNVariable variable, void* value);
    int16_t handleEvent(void* event);

    const NpapiBrowserHostPtr& host() const { return m_host; }

    // The instance's NPP carries its NpapiPlugin from NPP_New to NPP_Destroy.
    static void attach(NPP npp, const boost::shared_ptr<NpapiPlugin>& plugin);
    static boost::shared_ptr<NpapiPlugin> fromNPP(NPP npp);
    static boost::shared_ptr<NpapiPlugin> detach(NPP npp);

private:
    NpapiBrowserHostPtr m_host;
    std::string m_mimetype;
    std::string m_name;
    std::string m_description;
    PluginCorePtr m_plugin;
    std::unique_ptr<PluginWindow> m_window;
    NPObject* m_scriptable = nullptr;
};

}  // namespace Npapi
}  // namespace FB
