#pragma once
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "JSAPIAuto.h"
#include "JSObject.h"
#include "UsbDevice.h"

class UsbWatch;

#ifndef NAV_USB_VENDOR_ID
#define NAV_USB_VENDOR_ID 0xf055
#endif

// Tells the page when the navigation device is plugged in (0) and unplugged (3), or that
// the USB watch could not be set up (1), and finds the device's system and data volumes.
// One object serves the whole module; the watch runs on one thread of its own, started by
// the first SetDeviceConnect through the module's thread registry, which stops and joins
// it when the module is unloaded. It registers no script member.
class NavDrive : public FB::JSAPIAuto {
public:
    explicit NavDrive(uint16_t vendorId = NAV_USB_VENDOR_ID);
    ~NavDrive() override;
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

    // Ends the watch for good (run loop stopped, thread ended), lets the attached device
    // go and puts back the SIGINT disposition found before. Runs from the destructor.
    void Stop();

private:
    uint16_t m_vendorId;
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
