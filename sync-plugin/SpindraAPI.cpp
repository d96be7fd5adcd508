/*
 * The script object of each plug-in instance: it registers the page's members and passes each one
 * through the module-wide busy flag Cri, so that only one member or device job uses the cycling
 * computer at a time. Short queries hold the flag through a MemberHold for as long as they run and
 * answer "", 0 or the busy status when they cannot take it. SaveFile and CopyFile take the flag
 * and hand it over to a job that releases it when it ends. Each member body runs inside
 * FB::GuardMember, with the value given first as its fallback. The presence watch is the one
 * shared mDrive: SPDR_SetDeviceConnect starts it, and releasing any instance's object stops it.
 */
#include "sync/SpindraAPI.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>
#include <utility>

#include "common/PagePath.h"
#include "common/QuorinStatus.h"
#include "framework/BusyHold.h"
#include "framework/LogText.h"
#include "framework/MemberGuard.h"
#include "framework/VariantList.h"
#include "sync/CopyFileService.h"
#include "sync/FileService.h"
#include "sync/NavDrive.h"
#include "sync/SaveFileService.h"
#include "sync/Spindra.h"
#include "sync/ZeltoServiceManager.h"

// The busy flag shared by every instance's members, by the presence watch and by the jobs; each of
// them passes its address on.
std::atomic<int> Cri{0};
// The one watcher that NavDrive.h declares extern; every instance's SPDR_SetDeviceConnect
// registers with it.
CNavDrive mDrive;

namespace {

// A hold tries the flag this many times; when every attempt fails, the member answers as busy.
const int kBusyAttempts = 10;

// Members that ask for it sleep(0) after each failed attempt at the flag.
void sleepZero() { sleep(0); }

// Ten attempts at the flag, with or without a pause between them.
enum class Pause { None, SleepZero };

// Holds Cri for one member and lets it go when it leaves scope, unless handOver was called first
// (the early returns in CopyFile rely on this).
struct MemberHold : FB::BusyHold {
    explicit MemberHold(Pause pause)
        : FB::BusyHold(&Cri, kBusyAttempts, pause == Pause::SleepZero ? sleepZero : nullptr) {}
};

// Makes and starts a job that takes the flag over; when no job could be made, nobody
// else would free the flag.
template <class F>
long startWithFlag(F&& start) {
    // The caller has already handed the flag over, so if making or starting the job throws, the
    // flag is freed here and the page gets the busy status.
    try {
        return start();
    } catch (...) {
        FB::ReleaseBusyFlag(&Cri);
        return E_QUORIN_PLUGIN_STATUS_BUSY;
    }
}

// The guarded text queries: "" when busy; the answer written to stderr with the
// member's line (when it has one).
template <class F>
std::string guardedText(const char* member, const char* line, F&& query) {
    std::string answer;
    std::unique_ptr<CZeltoServiceManager> facade(new CZeltoServiceManager());
    // No pause between the attempts, so a text query that finds the flag taken answers "" almost
    // at once.
    MemberHold hold(Pause::None);
    if (!hold.held()) return answer;
    answer = FB::GuardMember(std::string(), member, [&] { return query(*facade); });
    // The line is a printf format with one %s, which receives the answer after it has passed
    // through LogText.
    if (line) std::fprintf(stderr, line, FB::LogText(answer).c_str());
    return answer;
}

// The two free-capacity queries: 0 when busy.
template <class F>
long guardedCount(const char* member, F&& query) {
    long answer = 0;
    std::unique_ptr<CZeltoServiceManager> facade(new CZeltoServiceManager());
    // sleep(0) between the failed attempts gives a running holder a chance to let the flag go
    // before the next try.
    MemberHold hold(Pause::SleepZero);
    if (!hold.held()) return answer;
    return FB::GuardMember(0L, member, [&] { return query(*facade); });
}

// Check and delete: the path is folder followed directly by name; an empty path is
// refused without touching the flag.
template <class F>
long guardedPath(const char* member, const std::string& name, const std::string& folder, long failure, F&& work) {
    // No separator is added: folder "/a/" with name "x.gpx" gives "/a/x.gpx", while folder "/a"
    // gives "/ax.gpx".
    std::string path = folder + name;
    // Both callers answer the delete failure here, CheckFileExist included.
    if (path.empty()) return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
    // A path that names no file is refused before the flag is tried, with the file-exist failure,
    // for DeleteFile as well.
    if (PagePath::namesNoFile(path)) return E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL;
    long answer = E_QUORIN_PLUGIN_STATUS_BUSY;
    std::unique_ptr<CZeltoServiceManager> facade(new CZeltoServiceManager());
    MemberHold hold(Pause::None);
    if (!hold.held()) return answer;
    return FB::GuardMember(failure, member, [&] { return work(*facade, path); });
}

}  // namespace

// Several script names differ from their methods, such as SPDR_LoadFileList for GetFileList and
// SPDR_checkFilePoints for GetPointCount.
spindraAPI::spindraAPI(const boost::shared_ptr<spindra>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_plugin(plugin), m_host(host) {
    registerMethod("echo", FB::make_method(this, &spindraAPI::echo));
    registerMethod("testEvent", FB::make_method(this, &spindraAPI::testEvent));
    registerProperty("testString", FB::make_property(this, &spindraAPI::get_testString, &spindraAPI::set_testString));
    registerProperty("version", FB::make_property(this, &spindraAPI::get_version));
    registerMethod("SPDR_SetDeviceConnect", FB::make_method(this, &spindraAPI::SetDeviceConnect));
    registerMethod("SPDR_GetDeviceID", FB::make_method(this, &spindraAPI::GetDeviceID));
    registerMethod("SPDR_GetSKUID", FB::make_method(this, &spindraAPI::GetSKUId));
    registerMethod("SPDR_GetUUID", FB::make_method(this, &spindraAPI::GetUUID));
    registerMethod("SPDR_GetSystemPath", FB::make_method(this, &spindraAPI::GetSystemPath));
    registerMethod("SPDR_GetFirmwareVersion", FB::make_method(this, &spindraAPI::GetFirmwareVersion));
    registerMethod("SPDR_LoadFileList", FB::make_method(this, &spindraAPI::GetFileList));
    registerMethod("SPDR_checkFileExist", FB::make_method(this, &spindraAPI::CheckFileExist));
    registerMethod("SPDR_deleteDrvFile", FB::make_method(this, &spindraAPI::DeleteFile));
    registerMethod("SPDR_saveFile", FB::make_method(this, &spindraAPI::SaveFile));
    registerMethod("SPDR_getDeviceFileName", FB::make_method(this, &spindraAPI::GetDeviceFileName));
    registerMethod("SPDR_checkFilePoints", FB::make_method(this, &spindraAPI::GetPointCount));
    registerMethod("SPDR_checkFileLaps", FB::make_method(this, &spindraAPI::GetLapCount));
    registerMethod("SPDR_getDeviceFreePoints", FB::make_method(this, &spindraAPI::GetDeviceFreePoints));
    registerMethod("SPDR_getDeviceFreeLaps", FB::make_method(this, &spindraAPI::GetDeviceFreeLaps));
    registerMethod("SPDR_copyFile", FB::make_method(this, &spindraAPI::CopyFile));
}

spindraAPI::~spindraAPI() {
    // The presence watch is module-wide: releasing any instance's object ends it.
    stopPresenceWatch();
    std::fprintf(stderr, "---------release plugin\n");
}

FB::variant spindraAPI::echo(const FB::variant& msg) {
    static int n = 0;  // all instances of the module together
    // The count is sent before it is incremented, so the first click reports 0.
    FireEvent("onecho", FB::variant_list_of("So far, you clicked this many times: ")(n));
    ++n;
    return msg;
}

void spindraAPI::testEvent() { FireEvent("ontest", FB::VariantList()); }

std::string spindraAPI::get_testString() { return m_testString; }

void spindraAPI::set_testString(const std::string& val) { m_testString = val; }

std::string spindraAPI::get_version() { return "1.0.0.0"; }

long spindraAPI::SetDeviceConnect(const FB::JSObjectPtr& callback) {
    // The fallback equals the watcher's only answer, so the page gets 1 whether or not
    // registration threw.
    return FB::GuardMember(1L, "SetDeviceConnect", [&] { return startPresenceWatch(callback); });
}

std::string spindraAPI::GetDeviceID() {
    return guardedText("GetDeviceID", "**function in: GetDeviceID get token :%s\n",
                       [](CZeltoServiceManager& m) { return m.GetDeviceId(); });
}

std::string spindraAPI::GetSKUId() {
    return guardedText("GetSKUId", "**function in: GetSKUId get token :%s\n",
                       [](CZeltoServiceManager& m) { return m.GetSKUId(); });
}

std::string spindraAPI::GetUUID() {
    // Logged with the device-ID query's line: it has none of its own.
    return guardedText("GetUUID", "**function in: GetDeviceID get token :%s\n",
                       [](CZeltoServiceManager& m) { return m.GetUUId(); });
}

// Takes no flag, so it answers even while a job runs on the device.
std::string spindraAPI::GetSystemPath() {
    return FB::GuardMember(std::string(), "GetSystemPath", [] {
        std::unique_ptr<CZeltoServiceManager> facade(new CZeltoServiceManager());
        return facade->GetSystemPath();
    });
}

std::string spindraAPI::GetFirmwareVersion() {
    return guardedText("GetFirmwareVersion", "**function in: GetFirmwareVersion get token :%s\n",
                       [](CZeltoServiceManager& m) { return m.GetFirmwareVersion(); });
}

std::string spindraAPI::GetFileList(int source, const std::string& folder) {
    // For a source other than the device, a folder that names no file answers "" without the flag
    // being tried.
    if (source != 0 && PagePath::namesNoFile(folder)) return std::string();  // 0: the device
    return guardedText("GetFileList", "**function in: GetFileList get token :%s\n",
                       [&](CZeltoServiceManager& m) { return m.LoadFileList(source, folder); });
}

long spindraAPI::CheckFileExist(const std::string& name, int source, const std::string& folder) {
    // A path that cannot be examined counts as not found.
    return guardedPath("CheckFileExist", name, folder, E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL,
                       [&](CZeltoServiceManager& m, std::string& path) { return m.CheckFileExist(source, path); });
}

long spindraAPI::DeleteFile(const std::string& name, int source, const std::string& folder) {
    return guardedPath("DeleteFile", name, folder, E_QUORIN_PLUGIN_DELETE_STATUS_FAIL,
                       [&](CZeltoServiceManager& m, std::string& path) { return m.DeleteFile(source, path); });
}

// Only one attempt series, with no pause between attempts; a taken flag answers busy right away.
long spindraAPI::SaveFile(const std::string& name, const FB::JSObjectPtr& callback) {
    MemberHold hold(Pause::None);
    if (!hold.held()) return E_QUORIN_PLUGIN_STATUS_BUSY;
    // From here the job owns the flag and releases it when it ends, on every path.
    hold.handOver();
    // If the guard falls back, the page gets busy; startWithFlag has already freed the flag when
    // the job could not be made.
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_STATUS_BUSY, "SaveFile", [&] { return startSaveJob(name, callback); });
}

std::string spindraAPI::GetDeviceFileName(const std::string& path) {
    if (PagePath::namesNoFile(path)) return std::string();
    // Passes no log line, so the name's query writes no answer to stderr.
    return guardedText("GetDeviceFileName", nullptr,
                       [&](CZeltoServiceManager& m) { return m.GetDeviceFileName(path); });
}

long spindraAPI::GetPointCount(const std::string& path) {
    // The point and lap counts never take the flag and answer 0 for a path that names no file.
    if (PagePath::namesNoFile(path)) return 0;
    return FB::GuardMember(0L, "GetPointCount", [&] {
        std::unique_ptr<CZeltoServiceManager> facade(new CZeltoServiceManager());
        return facade->GetPointCount(path);
    });
}

long spindraAPI::GetLapCount(const std::string& path) {
    if (PagePath::namesNoFile(path)) return 0;
    return FB::GuardMember(0L, "GetLapCount", [&] {
        std::unique_ptr<CZeltoServiceManager> facade(new CZeltoServiceManager());
        return facade->GetLapCount(path);
    });
}

long spindraAPI::GetDeviceFreePoints() {
    return guardedCount("GetDeviceFreePoints", [](CZeltoServiceManager& m) { return m.GetDeviceFreePoints(); });
}

long spindraAPI::GetDeviceFreeLaps() {
    return guardedCount("GetDeviceFreeLaps", [](CZeltoServiceManager& m) { return m.GetDeviceFreeLaps(); });
}

long spindraAPI::CopyFile(const std::string& path, const FB::JSObjectPtr& callback) {
    if (PagePath::namesNoFile(path)) return E_QUORIN_PLUGIN_STATUS_BUSY;  // as for a missing file
    MemberHold hold(Pause::SleepZero);
    if (!hold.held()) return E_QUORIN_PLUGIN_STATUS_BUSY;
    // The check runs while the flag is held; if it throws, the fallback file-exist failure leads
    // to the busy answer below.
    long check =
        FB::GuardMember<long>(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, "CopyFile", [&] { return checkLocalFile(path); });
    // Nothing there, or a folder: no job, no callback, and the flag is free again.
    if (check != E_QUORIN_PLUGIN_STATUS_SUCCESS) return E_QUORIN_PLUGIN_STATUS_BUSY;
    // The flag is handed over only once the local file has been found, so every earlier return
    // frees it through the hold.
    hold.handOver();
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_STATUS_BUSY, "CopyFile",
                                 [&] { return startUploadJob(path, callback); });
}

// ---- service seams ----

long spindraAPI::startPresenceWatch(const FB::JSObjectPtr& callback) { return mDrive.SetDeviceConnect(&Cri, callback); }

// mDrive is shared, so this ends the polling for every instance, not just this one.
void spindraAPI::stopPresenceWatch() { mDrive.StopPolling(); }

long spindraAPI::startSaveJob(const std::string& name, const FB::JSObjectPtr& callback) {
    // Create makes a shared job, and SaveFile gives shared_from_this to the worker, which keeps
    // the job alive after this temporary goes.
    return startWithFlag([&] { return CSaveFileService::Create()->SaveFile(name, &Cri, callback); });
}

long spindraAPI::startUploadJob(const std::string& path, const FB::JSObjectPtr& callback) {
    return startWithFlag([&] { return CCopyFileService::Create()->CopyFile(path, &Cri, callback); });
}

long spindraAPI::checkLocalFile(const std::string& path) {
    // CopyFile treats any answer other than the success status (nothing at the path, or a folder)
    // as a refusal.
    std::unique_ptr<CFileService> files(new CFileService());
    return files->CheckFileExist(path);
}
