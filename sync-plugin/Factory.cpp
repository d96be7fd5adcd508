#include "sync/Factory.h"

#include <boost/make_shared.hpp>

#include "sync/Spindra.h"

FB::PluginCorePtr PluginFactory::createPlugin(const std::string&) {
    // Every embedded object is the same kind of plug-in, whatever its MIME type.
    return boost::make_shared<spindra>();
}

void PluginFactory::globalPluginInitialize() { spindra::StaticInitialize(); }

void PluginFactory::globalPluginDeinitialize() { spindra::StaticDeinitialize(); }

FB::FactoryBasePtr getFactoryInstance() {
    // A function-local static is made once even when two threads ask first.
    static boost::shared_ptr<PluginFactory> factory = boost::make_shared<PluginFactory>();
    return factory;
}
