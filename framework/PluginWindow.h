#pragma once
#include "framework/PluginEventSource.h"

namespace FB {

// The native window the browser gave an instance; the plug-ins draw nothing, so only
// its handle and size are kept.
class PluginWindow : public PluginEventSource {
public:
    PluginWindow(void* handle, unsigned width, unsigned height) : m_handle(handle), m_width(width), m_height(height) {}
    void* getHandle() const { return m_handle; }
    unsigned getWidth() const { return m_width; }
    unsigned getHeight() const { return m_height; }
    void setSize(unsigned width, unsigned height) {
        m_width = width;
        m_height = height;
    }

private:
    void* m_handle;
    unsigned m_width;
    unsigned m_height;
};

}  // namespace FB
