#include "content/Factory.h"

#include <boost/make_shared.hpp>

#include "content/ZeltoPlugin.h"

FB::PluginCorePtr PluginFactory::createPlugin(const std::string& /*mimetype*/) {
    // Every embedded object is the same kind of plug-in, whatever its MIME type.
    return boost::make_shared<zeltoPlugin>();
}

void PluginFactory::globalPluginInitialize() { zeltoPlugin::StaticInitialize(); }

void PluginFactory::globalPluginDeinitialize() { zeltoPlugin::StaticDeinitialize(); }

FB::FactoryBasePtr getFactoryInstance() {
    // A function-local static is made once even when two threads ask first.
    static boost::shared_ptr<PluginFactory> factory = boost::make_shared<PluginFactory>();
    return factory;
}
