#pragma once

namespace FB {

// Something that happened to a plug-in instance (input, window changes); handlers find
// out which by its type.
class PluginEvent {
public:
    virtual ~PluginEvent() = default;
};

class MouseDownEvent : public PluginEvent {
public:
    MouseDownEvent(int button, int x, int y) : m_Btn(button), m_x(x), m_y(y) {}
    int m_Btn, m_x, m_y;
};

class MouseUpEvent : public PluginEvent {
public:
    MouseUpEvent(int button, int x, int y) : m_Btn(button), m_x(x), m_y(y) {}
    int m_Btn, m_x, m_y;
};

class MouseMoveEvent : public PluginEvent {
public:
    MouseMoveEvent(int x, int y) : m_x(x), m_y(y) {}
    int m_x, m_y;
};

// The plug-in's window has been given to it, or taken away.
class AttachedEvent : public PluginEvent {};
class DetachedEvent : public PluginEvent {};

}  // namespace FB
