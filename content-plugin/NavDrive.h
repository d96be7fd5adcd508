#pragma once
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>

#include "framework/JSAPIAuto.h"
#include "framework/JSObject.h"
#include "framework/ModuleThreads.h"
#include "platform/UsbDevice.h"

class UsbWatch;

#ifndef NAV_USB_VENDOR_ID
#define NAV_USB_VENDOR_ID 0xf055
#endif

// The devices of one arrival notice, handed out one by one until none is left, as the
// arrival callback takes them.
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

// Tells the page when the navigation device is plugged in (0) and unplugged (3), or that
// the USB watch could not be set up (1), and finds the device's system and data volumes.
// One object serves the whole module. It owns its watch, the taken device, the page's
// callback and the lock over them, and its worker: started by the first SetDeviceConnect
// through the module's thread registry, stopped and joined there at unload, and joined by
// the destructor when the object goes first. It registers no script member.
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
    // The worker's body.
    void DeviceConnectThread();

    // Volume queries, main thread.
    void QueryDeviceStorage();
    void QueryDeviceInfo(const std::string& bsdName);
    std::string mapDeviceGetDeviceDrives(const std::string& which);
    std::string mapDeviceGetAvailableStorage(bool system);
    long GetSystemFreeSize(const std::string& mountPoint);

    // Ends the watch for good (stopped, worker joined), lets the attached device go and
    // puts back the SIGINT disposition found before. Runs from the destructor.
    void Stop();

private:
    // What is kept of the taken device.
    struct PrivateData {
        uint32_t notification = 0;  // removal registration; 0 when the watch alone sees it
        UsbDevice deviceInterface;
        std::string deviceName;
        uint32_t locationID = 0;
    };
    // Mount points and free bytes of the taken device's volumes; slot 0 is never written.
    struct DeviceInfo {
        std::string unused;
        std::string systemPath;
        std::string systemFreeBytes;
        std::string dataPath;
        std::string dataFreeBytes;
    };
    using JSObjectPtr = boost::shared_ptr<FB::JSObject>;

    // The message a removal notice carries.
    static constexpr uint32_t kServiceIsTerminated = 0xE0000010;

    // Watch thread.
    void watchDevices();
    void DeviceAdded(UsbIterator& iterator);
    void DeviceNotification(PrivateData* privateDataRef, uint32_t messageType);
    void deviceGone(const std::string& syspath);
    int addInterestNotification(const UsbDevice& device, uint32_t& notification);

    void requestStop();
    std::unique_ptr<PrivateData> releaseDevice(const PrivateData* only = nullptr);
    JSObjectPtr currentCallback();
    void report(int status);
    void storeVolume(std::string DeviceInfo::*path, std::string DeviceInfo::*freeBytes, const std::string& mountPoint,
                     const std::string& bytes);
    std::string slot(const std::string DeviceInfo::*member);
    void installSignalHandler();
    void restoreSignalHandler();

    const uint16_t m_vendorId;
    // The device lock: guards what both threads touch below. No report is made while it
    // is held.
    std::mutex m_deviceLock;
    std::atomic<bool> mCheck{false};
    // libudev objects, their reference counts and their context included, belong to the
    // thread that made them: the taken device handle stays with the worker (and the stop,
    // once the worker has ended), and the main thread's searches open the device afresh
    // from its sysfs path, with a context of their own.
    UsbDevice m_usbDevice;
    std::string m_deviceSyspath;
    std::unique_ptr<PrivateData> m_deviceRecord;
    JSObjectPtr gCallback;
    DeviceInfo mDevice;
    std::unique_ptr<UsbWatch> m_watch;  // made, served and destroyed by the worker
    bool m_stopRequested = false;       // the running watch is to end
    bool m_retired = false;             // the object is going: no watch starts again
    std::atomic<bool> m_running{false};
    FB::ModuleThreads::Ticket m_connectThread = 0;
    uint32_t m_lastNotification = 0;  // worker only

    // Worker, and the stop once it has ended.
    struct sigaction m_oldSigint {};
    std::atomic<bool> m_sigintSaved{false};
};

void SignalHandler(int sig);
