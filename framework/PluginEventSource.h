#pragma once

namespace FB {

// Where a PluginEvent comes from (a plug-in window, for the events this layer knows).
class PluginEventSource {
public:
    virtual ~PluginEventSource() = default;
};

}  // namespace FB
