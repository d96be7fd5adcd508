#pragma once
#include <string>

#include "framework/FactoryBase.h"

// The content plug-in's factory: one per process, made on first use by
// getFactoryInstance(); every embedded object gets a zeltoPlugin, whatever its MIME type.
class PluginFactory : public FB::FactoryBase {
public:
    ~PluginFactory() override = default;
    FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
    void globalPluginInitialize() override;
    void globalPluginDeinitialize() override;
};
