#include "navdrive.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <boost/thread/exceptions.hpp>

#include "BlockDisks.h"
#include "ModuleThreads.h"
#include "MountTable.h"
#include "QuorinStatus.h"
#include "UsbWatch.h"
#include "variant_list.h"

namespace {

constexpr int kDeviceConnect = E_QUORIN_PLUGIN_DEVICE_STATUS_CONNECT;
constexpr int kDeviceFail = E_QUORIN_PLUGIN_DEVICE_STATUS_FAIL;
constexpr int kDeviceDisconnect = E_QUORIN_PLUGIN_DEVICE_STATUS_DISCONNECT;

// The device asks for this product ID; only the vendor is a build setting.
constexpr uint16_t kProductId = 0xFFFF;
// A CFString-sized registry name: at most 127 characters and the NUL.
constexpr std::size_t kNameMax = 127;
// Slot texts hold at most this many bytes, as the query results always have.
constexpr std::size_t kBsdNameMax = 99;
// How long the stop waits for the watch thread before leaving it to the process's end.
constexpr long kJoinSeconds = 5;

using JSObjectPtr = boost::shared_ptr<FB::JSObject>;

// What the module keeps of the attached device.
struct PrivateData {
    uint32_t notification = 0;  // interest registration; 0 when the monitor alone watches
    UsbDevice deviceInterface;
    std::string deviceName;
    uint32_t locationID = 0;
};

// Mount points and free bytes of the attached device's volumes; slot 0 is never written.
struct DeviceInfo {
    std::string unused;
    std::string systemPath;
    std::string systemFreeBytes;
    std::string dataPath;
    std::string dataFreeBytes;
};

// What of the module's state needs a destructor lives in one record made on first use.
// The watcher object is a static of another source file, whose destructor (the stop at
// unload) still needs this state; its constructor asks for the record, which so is
// complete before the watcher is and goes after it.
struct ModuleState {
    UsbDevice usbDevice;
    std::string deviceSyspath;
    JSObjectPtr callback;
    DeviceInfo device;
    UsbIterator addedIter;
    std::condition_variable ended;
};
ModuleState& moduleState() {
    static ModuleState state;
    return state;
}

// The device lock: guards everything below that both threads touch. No report is made
// while it is held.
std::mutex gDeviceLock;
std::atomic<bool> mCheck{false};
// libudev objects, their reference counts and their context included, belong to the
// thread that made them: the taken device handle stays with the watch thread (and the
// stop, once that thread has ended), and the main thread's searches open the device
// afresh from its sysfs path, with a context of their own.
UsbDevice& m_usbDevice = moduleState().usbDevice;
std::string& gDeviceSyspath = moduleState().deviceSyspath;
JSObjectPtr& gCallback = moduleState().callback;
PrivateData* gDeviceRecord = nullptr;
DeviceInfo& mDevice = moduleState().device;
UsbWatch* gRunLoop = nullptr;
bool gStopRequested = false;  // the running watch is to end
bool gRetired = false;        // the watcher object is gone: no watch starts again

// Watch thread only.
UsbWatch* gNotifyPort = nullptr;
UsbIterator& gAddedIter = moduleState().addedIter;

std::atomic<bool> gRunning{false};
// Tells the stop that the watch thread has done its last step.
std::mutex gEndLock;
std::condition_variable& gEnded = moduleState().ended;
struct sigaction gOldSigint;
std::atomic<bool> gSigintSaved{false};

// Runs the page's function; a page that is gone or raised loses the report, nothing more.
void deliver(const JSObjectPtr& callback, int status) {
    if (!callback) return;
    try {
        callback->Invoke("", FB::variant_list_of(status));
    } catch (const boost::thread_interrupted&) {
        // The module is stopping; the thread finds the stop request next.
    } catch (...) {
    }
}

void report(int status) {
    JSObjectPtr callback;
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        callback = gCallback;
    }
    deliver(callback, status);
}

void installSignalHandler() {
    struct sigaction found;
    if (!gSigintSaved.load(std::memory_order_acquire) && sigaction(SIGINT, nullptr, &found) == 0) {
        gOldSigint = found;
        gSigintSaved.store(true, std::memory_order_release);
    }
    if (signal(SIGINT, SignalHandler) == SIG_ERR) std::fputs("Could not establish new signal handler.", stderr);
}

void restoreSignalHandler() {
    if (!gSigintSaved.exchange(false, std::memory_order_acq_rel)) return;
    struct sigaction current;
    // Someone who installed a handler after us keeps it.
    if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SignalHandler)
        sigaction(SIGINT, &gOldSigint, nullptr);
}

// Lets the attached device go without telling anyone; the caller reports if it should.
std::unique_ptr<PrivateData> releaseDevice(PrivateData* only = nullptr) {
    std::unique_ptr<PrivateData> record;
    UsbDevice device;
    std::lock_guard<std::mutex> hold(gDeviceLock);
    if (only && gDeviceRecord != only) return record;
    record.reset(gDeviceRecord);
    gDeviceRecord = nullptr;
    mCheck.store(false);
    device.swap(m_usbDevice);
    gDeviceSyspath.clear();
    mDevice = DeviceInfo();
    return record;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string freeBytesText(const std::string& mountPoint) {
    uint64_t bytes = 0;
    if (!MountTable::freeBytes(mountPoint, bytes)) return "0";
    return std::to_string(bytes);
}

// A search that ran while its device went must not fill the emptied record again.
void storeVolume(std::string DeviceInfo::*path, std::string DeviceInfo::*freeBytes, const std::string& mountPoint,
                 const std::string& bytes) {
    std::lock_guard<std::mutex> hold(gDeviceLock);
    if (!mCheck.load()) return;
    mDevice.*path = mountPoint;
    mDevice.*freeBytes = bytes;
}

std::string slot(const std::string DeviceInfo::*member) {
    std::lock_guard<std::mutex> hold(gDeviceLock);
    return mDevice.*member;
}

// Asks the watch thread to end: its run loop is woken, or it finds the request before it
// enters the loop. The page's function is let go here, while the browser still lives.
void requestStop() {
    JSObjectPtr dropped;
    std::lock_guard<std::mutex> hold(gDeviceLock);
    gStopRequested = true;
    dropped.swap(gCallback);
    if (gRunLoop) gRunLoop->stop();
}

// A removal whose interest could not be registered still comes through the monitor.
void removedWithoutInterest(const std::string& syspath) {
    PrivateData* record = nullptr;
    std::string taken;
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        record = gDeviceRecord;
        taken = gDeviceSyspath;
    }
    if (record && record->notification == 0 && taken == syspath)
        DeviceNotification(record, m_usbDevice, UsbWatch::kServiceIsTerminated, nullptr);
}

void watchDevices(uint16_t vendorId) {
    installSignalHandler();
    std::fprintf(stderr, "Looking for devices matching vendor ID=%ld and product ID=%ld.\n", static_cast<long>(vendorId),
                 static_cast<long>(kProductId));
    UsbWatch watch(vendorId, kProductId);
    if (watch.open() != 0) {
        report(kDeviceFail);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        if (gStopRequested) return;
        gRunLoop = &watch;
        gNotifyPort = &watch;
    }
    gAddedIter = UsbIterator(watch.present());
    DeviceAdded(nullptr, gAddedIter);
    bool stop;
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        stop = gStopRequested;
    }
    UsbWatch::End end = UsbWatch::End::Stopped;
    if (!stop) {
        end = watch.run(
            [](const UsbDevice& device) {
                UsbIterator arrival(std::vector<UsbDevice>{device});
                DeviceAdded(nullptr, arrival);
            },
            removedWithoutInterest);
    }
    if (end == UsbWatch::End::Failed) std::fputs("Unexpectedly back from CFRunLoopRun()!\n", stderr);
    gAddedIter = UsbIterator();
    std::lock_guard<std::mutex> hold(gDeviceLock);
    gRunLoop = nullptr;
    gNotifyPort = nullptr;
}

}  // namespace

NavDrive::NavDrive(uint16_t vendorId) : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_vendorId(vendorId) {
    moduleState();
    mCheck.store(false);
    std::lock_guard<std::mutex> hold(gDeviceLock);
    gStopRequested = false;
    gRetired = false;
}

NavDrive::~NavDrive() { Stop(); }

bool NavDrive::SetDeviceConnect(boost::shared_ptr<FB::JSObject> callback) {
    JSObjectPtr previous;
    bool attached;
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        if (gRetired) return true;
        // Storing the callback and reading the attached state in one step means each
        // callback hears of an arrival once: from here or from the watch thread.
        previous = gCallback;
        gCallback = callback;
        attached = mCheck.load();
    }
    // Let the earlier page function go outside the lock.
    previous.reset();
    if (attached) {
        deliver(callback, kDeviceConnect);
        return true;
    }
    if (gRunning.load()) return true;
    {
        // The last watch has ended, by a failure or stopped at an unload of the module
        // that kept this object; a new one starts afresh.
        std::lock_guard<std::mutex> hold(gDeviceLock);
        gStopRequested = false;
    }
    gRunning.store(true);
    // The module's thread registry joins the watch at unload, after requestStop.
    if (!FB::ModuleThreads::instance().start([this] { DeviceConnectThread(); }, boost::shared_ptr<void>(),
                                             &requestStop)) {
        gRunning.store(false);
        deliver(callback, kDeviceFail);
    }
    return true;
}

bool NavDrive::isConn() { return !mCheck.load(); }

void NavDrive::DeviceConnectThread() {
    try {
        watchDevices(m_vendorId);
    } catch (...) {
        // Nothing leaves the thread; the set-up that failed is undone by the watch's end.
    }
    bool stopping;
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        stopping = gStopRequested;
    }
    // A watch stopped at unload leaves the module as it found the process: the device
    // let go (without a report) and the SIGINT disposition put back, by the thread that
    // holds the one and installed the other.
    if (stopping) {
        releaseDevice();
        restoreSignalHandler();
    }
    std::lock_guard<std::mutex> hold(gEndLock);
    gRunning.store(false);
    gEnded.notify_all();
}

void NavDrive::Stop() {
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        gRetired = true;
    }
    requestStop();
    // Normally the module's unload has joined the watch already. Otherwise it ends on
    // the request; a report it has in flight to a page that still waits for this (main)
    // thread is cut short by the registry's interruption at process exit, so this wait is
    // bounded rather than a join.
    bool ended;
    {
        std::unique_lock<std::mutex> hold(gEndLock);
        ended = gEnded.wait_for(hold, std::chrono::seconds(kJoinSeconds), [] { return !gRunning.load(); });
    }
    if (!ended) {
        std::fputs("device watch did not stop; leaving it to the process's end\n", stderr);
        return;
    }
    releaseDevice();
    restoreSignalHandler();
}

void DeviceAdded(void*, UsbIterator& iterator) {
    std::fputs("Runc Deivce Added\n", stderr);
    for (UsbDevice device = iterator.next(); device; device = iterator.next()) {
        // One device at a time: a second one is passed over while the first is attached.
        if (mCheck.load()) continue;
        auto record = std::make_unique<PrivateData>();
        record->deviceName = device.registryName().substr(0, kNameMax);
        std::fprintf(stderr, "deviceName: \n%s\n", record->deviceName.c_str());

        // A device that vanished before it could be opened is not taken; the page never
        // hears of it.
        record->deviceInterface = UsbDevice::fromSyspath(device.syspath());
        if (!record->deviceInterface) {
            std::fprintf(stderr, "IOCreatePlugInInterfaceForService returned 0x%08x.\n", static_cast<unsigned>(ENODEV));
            continue;
        }
        if (!record->deviceInterface.locationId(record->locationID)) {
            std::fprintf(stderr, "GetLocationID returned 0x%08x.\n", static_cast<unsigned>(EINVAL));
            continue;
        }
        int rc = gNotifyPort ? gNotifyPort->addInterest(device, DeviceNotification, record.get(), record->notification)
                             : ENODEV;
        if (rc != 0) {
            // The monitor still sees the removal; see removedWithoutInterest.
            record->notification = 0;
            std::printf("IOServiceAddInterestNotification returned 0x%08x.\n", static_cast<unsigned>(rc));
            std::fflush(stdout);
        }

        JSObjectPtr callback;
        {
            std::lock_guard<std::mutex> hold(gDeviceLock);
            mCheck.store(true);
            m_usbDevice = device;
            gDeviceSyspath = device.syspath();
            gDeviceRecord = record.release();
            callback = gCallback;
        }
        deliver(callback, kDeviceConnect);
    }
}

void DeviceNotification(void* refCon, const UsbDevice&, uint32_t messageType, void*) {
    if (messageType != UsbWatch::kServiceIsTerminated || !refCon) return;
    std::fputs("Device removed.\n", stderr);
    // The state goes before the page hears 3, so its handler already sees no device.
    std::unique_ptr<PrivateData> record = releaseDevice(static_cast<PrivateData*>(refCon));
    if (!record) return;
    JSObjectPtr callback;
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        callback = gCallback;
    }
    std::fprintf(stderr, "privateDataRef->deviceName: \n%s\n", record->deviceName.c_str());
    if (record->notification && gNotifyPort) gNotifyPort->removeInterest(record->notification);
    record.reset();
    deliver(callback, kDeviceDisconnect);
}

void SignalHandler(int) {
    static const char text[] = "\nInterrupted.\n";
    ssize_t written = ::write(2, text, sizeof text - 1);
    (void)written;
    _exit(0);
}

void NavDrive::QueryDeviceStorage() {
    std::fputs("add not null.\n", stderr);
    std::string syspath;
    {
        std::lock_guard<std::mutex> hold(gDeviceLock);
        syspath = gDeviceSyspath;
    }
    if (syspath.empty()) return;
    // A device that has just gone is no longer found, and the search finds nothing.
    UsbDevice device = UsbDevice::fromSyspath(syspath);
    if (!device) return;
    std::string bsdName = BlockDisks::below(device).first();
    if (bsdName.empty()) return;
    std::fprintf(stderr, "%s\n", bsdName.c_str());
    std::fputs("============================.\n", stderr);
    QueryDeviceInfo(bsdName.substr(0, kBsdNameMax));
}

void QueryDeviceInfo(const std::string& bsdName) {
    std::vector<MountTable::Entry> mounts;
    if (!MountTable::read(mounts)) {
        std::perror("unable to getfsstat");
        return;
    }
    std::fprintf(stderr, "path=%s, size of path:%d\n", bsdName.c_str(), static_cast<int>(bsdName.size()));
    if (bsdName.empty()) {
        std::fputs("cf is empty", stderr);
        return;
    }
    std::string disk = bsdName;
    const int count = static_cast<int>(mounts.size());
    for (const MountTable::Entry& m : mounts) {
        std::fprintf(stderr, "name :%s num_stat:%d\n", m.source.c_str(), count);
        if (!BlockDisks::isNodeOfDisk(m.source, disk)) continue;
        std::fprintf(stderr, "get mount name : %s\n", m.mountPoint.c_str());
        if (!exists(m.mountPoint)) {
            std::fputs("folder not exist\n", stderr);
        } else if (!exists(m.mountPoint + "/device.xml")) {
            std::fputs("device xml not exist\n", stderr);
        } else {
            std::fprintf(stderr, "befor %s \n", m.mountPoint.c_str());
            storeVolume(&DeviceInfo::systemPath, &DeviceInfo::systemFreeBytes, m.mountPoint,
                        freeBytesText(m.mountPoint));
            disk = BlockDisks::besides(bsdName).after(bsdName);
        }
        break;
    }
    for (const MountTable::Entry& m : mounts) {
        if (!BlockDisks::isNodeOfDisk(m.source, disk)) continue;
        if (!exists(m.mountPoint) || !exists(m.mountPoint + "/user.xml")) {
            std::fputs("folder not exist\n", stderr);
            return;
        }
        std::fprintf(stderr, "Device mpath:/dev/%s.\n", disk.c_str());
        std::string bytes = freeBytesText(m.mountPoint);
        storeVolume(&DeviceInfo::dataPath, &DeviceInfo::dataFreeBytes, m.mountPoint, bytes);
        std::fprintf(stderr, "Device b storage:%s.\n", bytes.c_str());
        return;
    }
}

std::string NavDrive::mapDeviceGetDeviceDrives(const std::string& which) {
    QueryDeviceStorage();
    std::fprintf(stderr, "compare device system drive :%s,\n", which.c_str());
    if (isConn()) return "";
    if (which == "S") {
        std::string path = slot(&DeviceInfo::systemPath);
        std::fprintf(stderr, "zelto system drive : %s\n", path.c_str());
        return path;
    }
    if (which == "D") {
        std::string path = slot(&DeviceInfo::dataPath);
        std::fprintf(stderr, "zelto data drive : %s\n", path.c_str());
        return path;
    }
    return "";
}

std::string NavDrive::mapDeviceGetAvailableStorage(bool system) {
    QueryDeviceStorage();
    // Without a device there is no device room to tell of.
    if (isConn()) return "0";
    std::string bytes = slot(system ? &DeviceInfo::systemFreeBytes : &DeviceInfo::dataFreeBytes);
    std::fprintf(stderr, system ? "zelto system storage : %s\n" : "zelto data storage : %s\n", bytes.c_str());
    return bytes;
}

long NavDrive::GetSystemFreeSize(const std::string& mountPoint) {
    std::vector<MountTable::Entry> mounts;
    if (!MountTable::read(mounts)) {
        std::perror("unable to getfsstat");
        return 0;
    }
    for (const MountTable::Entry& m : mounts) {
        std::printf("====%s %s, my drive:%s\n", m.source.c_str(), m.mountPoint.c_str(), mountPoint.c_str());
        if (m.mountPoint != mountPoint) continue;
        uint64_t bytes = 0, blockSize = 0, freeBlocks = 0;
        if (!MountTable::freeBytes(m.mountPoint, bytes, &blockSize, &freeBlocks)) return 0;
        std::printf("----free space block %d, %llu\n", static_cast<int>(blockSize),
                    static_cast<unsigned long long>(freeBlocks));
        return static_cast<long>(bytes);
    }
    return 0;
}
