#pragma once
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "JSObject.h"
#include "UsbDevice.h"

class UsbWatch;

#ifndef NAV_USB_VENDOR_ID
#define NAV_USB_VENDOR_ID 0xf055
#endif

// Tells the page when the navigation device is plugged in (0) and unplugged (3), or that
// the USB watch could not be set up (1), and finds the device's system and data volumes.
// One object serves the whole module; the watch runs on one thread of its own, started by
// the first SetDeviceConnect and stopped when the object goes (module unload).
class NavDrive {
public:
    explicit NavDrive(uint16_t vendorId = NAV_USB_VENDOR_ID);
    ~NavDrive();
    NavDrive(const NavDrive&) = delete;
    NavDrive& operator=(const NavDrive&) = delete;

    // Main thread. Keeps `callback` as the module's device callback; reports 0 to it
    // before answering when a device is attached, else starts the watch if none runs.
    bool SetDeviceConnect(boost::shared_ptr<FB::JSObject> callback);
    // True while NO device is attached.
    bool isConn();
    void DeviceConnectThread();

    // Volume queries, main thread.
    void QueryDeviceStorage();
    std::string mapDeviceGetDeviceDrives(const std::string& which);
    std::string mapDeviceGetAvailableStorage(bool system);
    long GetSystemFreeSize(const std::string& mountPoint);

    // Ends the watch (run loop stopped, thread joined), lets the attached device go and
    // puts back the SIGINT disposition found before. Runs from the destructor; calling it
    // earlier (at module unload) is allowed, and later calls do nothing.
    void Stop();

private:
    uint16_t m_vendorId;
    boost::thread m_connectThread;
};

// The stand-in of an IOKit arrival iterator: the devices of one notice, read once.
class UsbIterator {
public:
    UsbIterator() = default;
    explicit UsbIterator(std::vector<UsbDevice> devices) : devices_(std::move(devices)) {}
    UsbDevice next() {
        if (pos_ >= devices_.size()) return UsbDevice();
        return std::move(devices_[pos_++]);
    }

private:
    std::vector<UsbDevice> devices_;
    std::size_t pos_ = 0;
};

void DeviceAdded(void* refCon, UsbIterator& iterator);
void DeviceNotification(void* refCon, const UsbDevice& service, uint32_t messageType, void* messageArgument);
void SignalHandler(int sig);
void QueryDeviceInfo(const std::string& bsdName);
