#pragma once
#include <string>

#include "framework/FactoryBase.h"

// Makes a spindra object for every embedded instance; one factory per process.
class PluginFactory : public FB::FactoryBase {
public:
    FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
    void globalPluginInitialize() override;
    void globalPluginDeinitialize() override;
};
