#include "content/NavDrive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/QuorinStatus.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"
#include "platform/BlockDisks.h"
#include "platform/MountTable.h"
#include "platform/UsbWatch.h"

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

// Runs the page's function; a page that is gone or raised loses the report, nothing more,
// and an interrupted worker finds the stop request next.
void deliver(const FB::JSObjectPtr& callback, int status) { FB::ReportStatus(callback, status, FB::Undelivered::Drop); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string freeBytesText(const std::string& mountPoint) {
    uint64_t bytes = 0;
    if (!MountTable::freeBytes(mountPoint, bytes)) return "0";
    return std::to_string(bytes);
}

}  // namespace

NavDrive::NavDrive(uint16_t vendorId) : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_vendorId(vendorId) {
    // Made before this object, the registry goes after it: the destructor's join still
    // finds it at the process's end.
    FB::ModuleThreads::instance();
}

NavDrive::~NavDrive() { Stop(); }

NavDrive::JSObjectPtr NavDrive::currentCallback() {
    std::lock_guard<std::mutex> hold(m_deviceLock);
    return gCallback;
}

void NavDrive::report(int status) { deliver(currentCallback(), status); }

bool NavDrive::SetDeviceConnect(boost::shared_ptr<FB::JSObject> callback) {
    JSObjectPtr previous;
    bool attached;
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        if (m_retired) return true;
        // Storing the callback and reading the attached state in one step means each
        // callback hears of an arrival once: from here or from the worker.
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
    if (m_running.load()) return true;
    {
        // The last watch has ended, by a failure or stopped at an unload of the module
        // that kept this object; a new one starts afresh.
        std::lock_guard<std::mutex> hold(m_deviceLock);
        m_stopRequested = false;
    }
    m_running.store(true);
    // The registry stops (requestStop) and joins the worker at unload; an ended one it
    // joins when it next starts a worker.
    FB::ModuleThreads::Ticket ticket = 0;
    if (!FB::ModuleThreads::instance().start([this] { DeviceConnectThread(); }, boost::shared_ptr<void>(),
                                             [this] { requestStop(); }, &ticket)) {
        m_running.store(false);
        deliver(callback, kDeviceFail);
        return true;
    }
    std::lock_guard<std::mutex> hold(m_deviceLock);
    m_connectThread = ticket;
    return true;
}

bool NavDrive::isConn() { return !mCheck.load(); }

void NavDrive::installSignalHandler() {
    struct sigaction found;
    if (!m_sigintSaved.load(std::memory_order_acquire) && sigaction(SIGINT, nullptr, &found) == 0) {
        m_oldSigint = found;
        m_sigintSaved.store(true, std::memory_order_release);
    }
    if (signal(SIGINT, SignalHandler) == SIG_ERR) std::fputs("Could not establish new signal handler.", stderr);
}

void NavDrive::restoreSignalHandler() {
    if (!m_sigintSaved.exchange(false, std::memory_order_acq_rel)) return;
    struct sigaction current;
    // Someone who installed a handler after us keeps it.
    if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SignalHandler)
        sigaction(SIGINT, &m_oldSigint, nullptr);
}

// Lets the taken device go without telling anyone; the caller reports if it should.
std::unique_ptr<NavDrive::PrivateData> NavDrive::releaseDevice(const PrivateData* only) {
    std::unique_ptr<PrivateData> record;
    UsbDevice device;
    std::lock_guard<std::mutex> hold(m_deviceLock);
    if (only && m_deviceRecord.get() != only) return record;
    record.swap(m_deviceRecord);
    mCheck.store(false);
    device.swap(m_usbDevice);
    m_deviceSyspath.clear();
    mDevice = DeviceInfo();
    return record;
}

// A search that ran while its device went must not fill the emptied record again.
void NavDrive::storeVolume(std::string DeviceInfo::*path, std::string DeviceInfo::*freeBytes,
                           const std::string& mountPoint, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(m_deviceLock);
    if (!mCheck.load()) return;
    mDevice.*path = mountPoint;
    mDevice.*freeBytes = bytes;
}

std::string NavDrive::slot(const std::string DeviceInfo::*member) {
    std::lock_guard<std::mutex> hold(m_deviceLock);
    return mDevice.*member;
}

// Asks the worker to end: its watch is woken, or it finds the request before it starts
// serving. The page's function is let go here, while the browser still lives.
void NavDrive::requestStop() {
    JSObjectPtr dropped;
    std::lock_guard<std::mutex> hold(m_deviceLock);
    m_stopRequested = true;
    dropped.swap(gCallback);
    if (m_watch) m_watch->stop();
}

void NavDrive::DeviceConnectThread() {
    try {
        watchDevices();
    } catch (...) {
        // Nothing leaves the thread; the set-up that failed is undone by the watch's end.
    }
    bool stopping;
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        stopping = m_stopRequested;
    }
    // A watch stopped at unload leaves the module as it found the process: the device
    // let go (without a report) and the SIGINT disposition put back, by the thread that
    // holds the one and installed the other.
    if (stopping) {
        releaseDevice();
        restoreSignalHandler();
    }
    m_running.store(false);
}

void NavDrive::watchDevices() {
    installSignalHandler();
    std::fprintf(stderr, "Looking for devices matching vendor ID=%ld and product ID=%ld.\n",
                 static_cast<long>(m_vendorId), static_cast<long>(kProductId));
    std::unique_ptr<UsbWatch> made(new UsbWatch(m_vendorId, kProductId));
    if (made->open() != 0) {
        report(kDeviceFail);
        return;
    }
    UsbWatch* watch = made.get();
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        if (m_stopRequested) return;
        m_watch = std::move(made);
    }
    // The watch goes on this thread, which made it, however the serving ends.
    struct Drop {
        NavDrive& drive;
        ~Drop() {
            std::unique_ptr<UsbWatch> gone;
            std::lock_guard<std::mutex> hold(drive.m_deviceLock);
            gone.swap(drive.m_watch);
        }
    } drop{*this};
    UsbIterator present(watch->present());
    DeviceAdded(present);
    bool stop;
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        stop = m_stopRequested;
    }
    if (stop) return;
    UsbWatch::End end = watch->run(
        [this](const UsbDevice& device) {
            UsbIterator arrival(std::vector<UsbDevice>{device});
            DeviceAdded(arrival);
        },
        [this](const std::string& syspath) { deviceGone(syspath); });
    if (end == UsbWatch::End::Failed) std::fputs("Unexpectedly back from CFRunLoopRun()!\n", stderr);
}

// Stands for the removal notice of the taken device: refused, as it always was, for a
// device already gone from sysfs, whose removal is then seen by the watch alone.
int NavDrive::addInterestNotification(const UsbDevice& device, uint32_t& notification) {
    if (!device.inSysfs()) return ENODEV;
    if (++m_lastNotification == 0) ++m_lastNotification;
    notification = m_lastNotification;
    return 0;
}

void NavDrive::DeviceAdded(UsbIterator& iterator) {
    std::fputs("Runc Deivce Added\n", stderr);
    for (UsbDevice device = iterator.next(); device; device = iterator.next()) {
        // One device at a time: a second one is passed over while the first is attached.
        if (mCheck.load()) continue;
        auto record = std::make_unique<PrivateData>();
        record->deviceName = device.displayName().substr(0, kNameMax);
        std::fprintf(stderr, "deviceName: \n%s\n", FB::LogText(record->deviceName).c_str());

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
        int rc = addInterestNotification(device, record->notification);
        if (rc != 0) {
            record->notification = 0;
            std::printf("IOServiceAddInterestNotification returned 0x%08x.\n", static_cast<unsigned>(rc));
            std::fflush(stdout);
        }

        JSObjectPtr callback;
        {
            std::lock_guard<std::mutex> hold(m_deviceLock);
            mCheck.store(true);
            m_usbDevice = device;
            m_deviceSyspath = device.syspath();
            m_deviceRecord = std::move(record);
            callback = gCallback;
        }
        deliver(callback, kDeviceConnect);
    }
}

// Every USB device that leaves comes here; the taken one is reported gone.
void NavDrive::deviceGone(const std::string& syspath) {
    PrivateData* record = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        if (m_deviceSyspath != syspath) return;
        record = m_deviceRecord.get();
    }
    DeviceNotification(record, kServiceIsTerminated);
}

void NavDrive::DeviceNotification(PrivateData* privateDataRef, uint32_t messageType) {
    if (messageType != kServiceIsTerminated || !privateDataRef) return;
    std::fputs("Device removed.\n", stderr);
    // The state goes before the page hears 3, so its handler already sees no device.
    std::unique_ptr<PrivateData> record = releaseDevice(privateDataRef);
    if (!record) return;
    JSObjectPtr callback = currentCallback();
    std::fprintf(stderr, "privateDataRef->deviceName: \n%s\n", FB::LogText(record->deviceName).c_str());
    record.reset();
    deliver(callback, kDeviceDisconnect);
}

void NavDrive::Stop() {
    FB::ModuleThreads::Ticket worker;
    {
        std::lock_guard<std::mutex> hold(m_deviceLock);
        m_retired = true;
        worker = m_connectThread;
        m_connectThread = 0;
    }
    requestStop();
    // Normally the module's unload has joined the worker already. Otherwise (the object
    // goes at the process's end) a report it has in flight to a page that waits for this
    // thread is cut short by the interruption, and the join ends.
    if (worker) {
        FB::ModuleThreads::instance().interrupt(worker);
        FB::ModuleThreads::instance().join(worker);
    }
    releaseDevice();
    restoreSignalHandler();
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
        std::lock_guard<std::mutex> hold(m_deviceLock);
        syspath = m_deviceSyspath;
    }
    if (syspath.empty()) return;
    // A device that has just gone is no longer found, and the search finds nothing.
    UsbDevice device = UsbDevice::fromSyspath(syspath);
    if (!device) return;
    std::string bsdName = BlockDisks::below(device).first();
    if (bsdName.empty()) return;
    std::fprintf(stderr, "%s\n", FB::LogText(bsdName).c_str());
    std::fputs("============================.\n", stderr);
    QueryDeviceInfo(bsdName.substr(0, kBsdNameMax));
}

void NavDrive::QueryDeviceInfo(const std::string& bsdName) {
    std::vector<MountTable::Entry> mounts;
    if (!MountTable::read(mounts)) {
        std::perror("unable to getfsstat");
        return;
    }
    std::fprintf(stderr, "path=%s, size of path:%d\n", FB::LogText(bsdName).c_str(), static_cast<int>(bsdName.size()));
    if (bsdName.empty()) {
        std::fputs("cf is empty", stderr);
        return;
    }
    std::string disk = bsdName;
    const int count = static_cast<int>(mounts.size());
    for (const MountTable::Entry& m : mounts) {
        std::fprintf(stderr, "name :%s num_stat:%d\n", FB::LogText(m.source).c_str(), count);
        if (!BlockDisks::isNodeOfDisk(m.source, disk)) continue;
        std::fprintf(stderr, "get mount name : %s\n", FB::LogText(m.mountPoint).c_str());
        if (!exists(m.mountPoint)) {
            std::fputs("folder not exist\n", stderr);
        } else if (!exists(m.mountPoint + "/device.xml")) {
            std::fputs("device xml not exist\n", stderr);
        } else {
            std::fprintf(stderr, "befor %s \n", FB::LogText(m.mountPoint).c_str());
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
        std::fprintf(stderr, "Device mpath:/dev/%s.\n", FB::LogText(disk).c_str());
        std::string bytes = freeBytesText(m.mountPoint);
        storeVolume(&DeviceInfo::dataPath, &DeviceInfo::dataFreeBytes, m.mountPoint, bytes);
        std::fprintf(stderr, "Device b storage:%s.\n", bytes.c_str());
        return;
    }
}

std::string NavDrive::mapDeviceGetDeviceDrives(const std::string& which) {
    QueryDeviceStorage();
    std::fprintf(stderr, "compare device system drive :%s,\n", FB::LogText(which).c_str());
    if (isConn()) return "";
    if (which == "S") {
        std::string path = slot(&DeviceInfo::systemPath);
        std::fprintf(stderr, "zelto system drive : %s\n", FB::LogText(path).c_str());
        return path;
    }
    if (which == "D") {
        std::string path = slot(&DeviceInfo::dataPath);
        std::fprintf(stderr, "zelto data drive : %s\n", FB::LogText(path).c_str());
        return path;
    }
    return "";
}

std::string NavDrive::mapDeviceGetAvailableStorage(bool system) {
    QueryDeviceStorage();
    // Without a device the record is empty (it is emptied when the device goes), so no
    // earlier device's room is told as if it were still there.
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
        std::printf("====%s %s, my drive:%s\n", FB::LogText(m.source).c_str(), FB::LogText(m.mountPoint).c_str(),
                    FB::LogText(mountPoint).c_str());
        if (m.mountPoint != mountPoint) continue;
        uint64_t bytes = 0, blockSize = 0, freeBlocks = 0;
        if (!MountTable::freeBytes(m.mountPoint, bytes, &blockSize, &freeBlocks)) return 0;
        std::printf("----free space block %d, %llu\n", static_cast<int>(blockSize),
                    static_cast<unsigned long long>(freeBlocks));
        return static_cast<long>(bytes);
    }
    return 0;
}
