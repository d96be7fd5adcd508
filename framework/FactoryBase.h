#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

#include "framework/PluginCore.h"

namespace FB {

namespace Npapi {
class NpapiPlugin;
class NpapiBrowserHost;
}  // namespace Npapi

namespace Log {
enum LogLevel { LogLevel_Trace, LogLevel_Debug, LogLevel_Info, LogLevel_Warn, LogLevel_Error };
enum LogMethod { LogMethod_Console, LogMethod_File };
typedef std::vector<std::pair<LogMethod, std::string>> LogMethodList;
}  // namespace Log

class PluginWindowMacICA;
class PluginWindowMacCA;
class PluginWindowMacCG;
class PluginEventMacCocoa;

// What the bridge asks of a plug-in module: one factory per process, obtained through
// getFactoryInstance(), makes the plug-in object of every embedded instance.
class FactoryBase : public boost::enable_shared_from_this<FactoryBase> {
public:
    FactoryBase() = default;
    virtual ~FactoryBase() = default;

    virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
    // Module-wide hooks: the first module of the process loaded, the last released.
    virtual void globalPluginInitialize() {}
    virtual void globalPluginDeinitialize() {}

    virtual boost::shared_ptr<Npapi::NpapiPlugin> createNpapiPlugin(
        const boost::shared_ptr<Npapi::NpapiBrowserHost>& host, const std::string& mimetype);
    // Our logging discards every message; these keep the hooks of the interface.
    virtual void getLoggingMethods(Log::LogMethodList& methods);
    virtual Log::LogLevel getLogLevel();
    // Other platforms' window kinds; none exists here.
    virtual PluginWindowMacICA* createPluginWindowMacICA();
    virtual PluginWindowMacCA* createPluginWindowMacCA();
    virtual PluginWindowMacCG* createPluginWindowMacCG();
    virtual PluginEventMacCocoa* createPluginEventMacCocoa();
};

typedef boost::shared_ptr<FactoryBase> FactoryBasePtr;

// Defined by each plug-in module.
std::string getPluginName(const std::string& mimetype);
std::string getPluginDescription(const std::string& mimetype);
// The module's MIME descriptor: entries "type:extensions:description", each ended by ";".
const char* getPluginMimeDescriptor();

}  // namespace FB

// Defined by each plug-in module: the process-wide factory, made on first use.
FB::FactoryBasePtr getFactoryInstance();
