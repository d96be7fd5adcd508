/*
 * Wraps a umockdev test bed that adds USB devices, USB interfaces and tty devices to its sysfs and
 * answers their sysfs paths. One shared pass-through ioctl handler is attached to each tty's
 * device node, and a map from syspath to node lets remove detach it. RestartWithTestbedPreload
 * starts the program again with the preload library added to LD_PRELOAD.
 */
#include "sim/testbed/SerialTestbed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <umockdev.h>
#include <unistd.h>

namespace {

// Performs the intercepted ioctl on the real descriptor and completes it with that result and
// errno; TRUE marks the ioctl as handled.
gboolean PassThrough(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    gint err = 0;
    gint result = umockdev_ioctl_client_execute(client, &err, nullptr);
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

std::string Hex4(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
    return buf;
}

}  // namespace

SerialTestbed::SerialTestbed() {
    const char* preload = std::getenv("LD_PRELOAD");
    // Checks only that LD_PRELOAD contains "umockdev-preload".
    if (!preload || !std::strstr(preload, "umockdev-preload"))
        throw std::runtime_error("serial tests must run under umockdev-wrapper");
    m_testbed = umockdev_testbed_new();
    m_passThrough = umockdev_ioctl_base_new();
    g_signal_connect(m_passThrough, "handle-ioctl", G_CALLBACK(PassThrough), nullptr);
}

SerialTestbed::~SerialTestbed() {
    g_object_unref(m_passThrough);
    g_object_unref(m_testbed);
}

std::string SerialTestbed::addUsbDevice(const std::string& name, int vendorId, int productId) {
    std::string vendor = Hex4(vendorId), product = Hex4(productId);
    // The first nullptr ends the sysfs attributes and the second ends the udev properties.
    gchar* path = umockdev_testbed_add_device(m_testbed, "usb", name.c_str(), nullptr, "idVendor", vendor.c_str(),
                                              "idProduct", product.c_str(), nullptr, "DEVTYPE", "usb_device", nullptr);
    if (!path) throw std::runtime_error("test bed refused a USB device");
    std::string s = path;
    g_free(path);
    return s;
}

std::string SerialTestbed::addUsbInterface(const std::string& name, const std::string& parent) {
    gchar* path = umockdev_testbed_add_device(m_testbed, "usb", name.c_str(), parent.c_str(), "bInterfaceClass", "02",
                                              nullptr, "DEVTYPE", "usb_interface", nullptr);
    if (!path) throw std::runtime_error("test bed refused a USB interface");
    std::string s = path;
    g_free(path);
    return s;
}

std::string SerialTestbed::addTty(const std::string& name, const std::string& parent, const std::string& node) {
    // An empty parent becomes nullptr, which adds the tty at the top level.
    gchar* path = umockdev_testbed_add_device(m_testbed, "tty", name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                              nullptr, "DEVNAME", node.c_str(), nullptr);
    if (!path) throw std::runtime_error("test bed refused a tty device");
    std::string s = path;
    g_free(path);
    // The handler is attached by node path once the device exists, and the map lets remove find
    // the node again.
    umockdev_testbed_attach_ioctl(m_testbed, node.c_str(), m_passThrough, nullptr);
    m_ttyNodes[s] = node;
    return s;
}

void SerialTestbed::remove(const std::string& syspath) {
    umockdev_testbed_remove_device(m_testbed, syspath.c_str());
    // A pty number comes back for the next line, whose tty then needs the handler again.
    auto tty = m_ttyNodes.find(syspath);
    if (tty != m_ttyNodes.end()) {
        umockdev_testbed_detach_ioctl(m_testbed, tty->second.c_str(), nullptr);
        m_ttyNodes.erase(tty);
    }
}

bool RestartWithTestbedPreload(char** argv) {
    const char* old = std::getenv("LD_PRELOAD");
    // When the library is already preloaded the function returns without exec, so the restarted
    // program does not restart itself again.
    if (old && std::strstr(old, "libumockdev-preload")) return true;
    std::string preload = "libumockdev-preload.so.0";
    // Existing entries are kept after the library: an old value "x.so" gives
    // "libumockdev-preload.so.0:x.so".
    if (old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan ? asan : "";
    if (options.find("verify_asan_link_order") == std::string::npos)
        options += std::string(options.empty() ? "" : ":") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    // execv returns only on failure, so reaching the return below means no restart took place.
    execv("/proc/self/exe", argv);
    return false;
}
