#pragma once
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <string>

#include "framework/BrowserHost.h"
#include "framework/JSAPIAuto.h"
#include "framework/JSObject.h"

class spindra;

// The device's busy flag: 0 free, 1 taken (see BusyHold.h). Module-wide; the jobs and
// the presence watcher receive its address.
extern std::atomic<int> Cri;

// The object the page scripts: "echo", "testEvent", "testString", "version" and the
// SPDR_ methods. Members that reach the device take the busy flag first and give their
// busy answer when they cannot; no error but a script error leaves a member.
class spindraAPI : public FB::JSAPIAuto {
public:
    spindraAPI(const boost::shared_ptr<spindra>& plugin, const FB::BrowserHostPtr& host);
    ~spindraAPI() override;

    FB::variant echo(const FB::variant& msg);
    void testEvent();
    std::string get_testString();
    void set_testString(const std::string& val);
    std::string get_version();

    long SetDeviceConnect(const FB::JSObjectPtr& callback);
    std::string GetDeviceID();
    std::string GetSKUId();
    std::string GetUUID();
    std::string GetSystemPath();
    std::string GetFirmwareVersion();
    std::string GetFileList(int source, const std::string& folder);
    long CheckFileExist(const std::string& name, int source, const std::string& folder);
    long DeleteFile(const std::string& name, int source, const std::string& folder);
    long SaveFile(const std::string& name, const FB::JSObjectPtr& callback);
    std::string GetDeviceFileName(const std::string& path);
    long GetPointCount(const std::string& path);
    long GetLapCount(const std::string& path);
    long GetDeviceFreePoints();
    long GetDeviceFreeLaps();
    long CopyFile(const std::string& path, const FB::JSObjectPtr& callback);

private:
    // Where the long-running services plug in. The two job starters are handed the
    // busy flag already taken and release it on every path.
    static long startPresenceWatch(const FB::JSObjectPtr& callback);
    static void stopPresenceWatch();
    static long startSaveJob(const std::string& name, const FB::JSObjectPtr& callback);
    static long startUploadJob(const std::string& path, const FB::JSObjectPtr& callback);
    static long checkLocalFile(const std::string& path);

    boost::weak_ptr<spindra> m_plugin;
    FB::BrowserHostPtr m_host;
    std::string m_testString;
};
