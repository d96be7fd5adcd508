/*
 * Default versions of the factory's optional hooks: each instance gets an NpapiPlugin for its host
 * and MIME type, logging asks for no methods at error level, and each window maker for another
 * platform returns null.
 */
#include "framework/FactoryBase.h"

#include <boost/make_shared.hpp>

#include "framework/npapi/NpapiPlugin.h"

namespace FB {

boost::shared_ptr<Npapi::NpapiPlugin> FactoryBase::createNpapiPlugin(
    const boost::shared_ptr<Npapi::NpapiBrowserHost>& host, const std::string& mimetype) {
    return boost::make_shared<Npapi::NpapiPlugin>(host, mimetype);
}

void FactoryBase::getLoggingMethods(Log::LogMethodList&) {}

Log::LogLevel FactoryBase::getLogLevel() { return Log::LogLevel_Error; }

PluginWindowMacICA* FactoryBase::createPluginWindowMacICA() { return nullptr; }
PluginWindowMacCA* FactoryBase::createPluginWindowMacCA() { return nullptr; }
PluginWindowMacCG* FactoryBase::createPluginWindowMacCG() { return nullptr; }
PluginEventMacCocoa* FactoryBase::createPluginEventMacCocoa() { return nullptr; }

}  // namespace FB
