/*
 * Holds the state behind Module and Instance. A module's state owns the dlopen handle, the NP_*
 * entry points and the plug-in's function table, and keeps each instance's state alive. An
 * instance's state holds the NPP_t handed to the plug-in, whose ndata leads back to it.
 */
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "host/browser/BrowserState.h"

namespace nphost {

struct Module::State {
    std::shared_ptr<BrowserState> browser;
    std::string path;
    void* handle = nullptr;
    NP_GetMIMEDescriptionFunc getMIMEDescription = nullptr;
    NP_GetValueFunc getValue = nullptr;
    NP_InitializeFunc initialize = nullptr;
    NP_ShutdownFunc shutdown = nullptr;
    NPPluginFuncs funcs{};
    bool loaded = false;
    // Every instance ever embedded: their NPP addresses stay unique while loaded.
    std::vector<std::shared_ptr<Instance::State>> instances;
};

struct Instance::State {
    NPP_t npp{};
    std::shared_ptr<BrowserState> browser;
    Module::State* module = nullptr;
    std::string mimeType;
    std::vector<std::string> names;  // argn/argv storage for NPP_New
    std::vector<std::string> values;
    Object scriptable;
    bool windowless = false;
    std::atomic<bool> alive{false};
    NPWindow window{};

    void destroy();
};

}  // namespace nphost
