/*
 * Serves the page's script calls. The constructor binds each QUORIN_ name to a member, and each
 * member rejects paths that PagePath::namesNoFile flags before handing the work to a file service,
 * the module's device watcher or a new job object, all through FB::GuardMember with a fallback
 * answer. State shared by every instance lives at module level: one NavDrive for device questions
 * and cd for the newest download, so a stop request from any page reaches the download last
 * started from any page.
 */
#include "content/ZeltoPluginAPI.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "common/DOMDocument.h"
#include "common/PagePath.h"
#include "common/QuorinStatus.h"
#include "content/DownloadService.h"
#include "content/ExtractPackage.h"
#include "content/FileCopy.h"
#include "content/FileService.h"
#include "content/MoveFile.h"
#include "content/NavDrive.h"
#include "content/ZeltoPlugin.h"
#include "framework/LogText.h"
#include "framework/MemberGuard.h"
#include "framework/VariantList.h"

// ---- Module-wide state ------------------------------------------------------------------

// The one device watcher and volume locator of the module, made when the module is
// loaded and destroyed (its watch ended) when it is unloaded.
NavDrive mDrive;

// The most recent download service. It keeps that service alive, also after its worker
// ended, so that a stop request always reaches a live object. Only the main thread
// touches it.
boost::shared_ptr<CDownloadService> cd;

// ---- Services of the module -------------------------------------------------------------
namespace {

// Registers the page's callback with the module's one watcher, so every page's call goes to the
// same NavDrive object.
bool watchDevice(const FB::JSObjectPtr& callback) { return mDrive.SetDeviceConnect(callback); }

// Mount point of the device's "S" (system) or "D" (data) volume, or "".
std::string deviceDrive(const std::string& kind) { return mDrive.mapDeviceGetDeviceDrives(kind); }

// true asks about the device's system volume and false about its data volume, as getDeviceFreeMem
// maps "DEVICE" and "DATA".
std::string availableStorage(bool system) { return mDrive.mapDeviceGetAvailableStorage(system); }

long systemFreeSize(const std::string& mountPoint) { return mDrive.GetSystemFreeSize(mountPoint); }

// A download that an earlier call started runs on; cd names the new one from now on,
// also when it refuses its URL.
long startDownload(const std::string& url, const std::string& path, bool resume, const FB::JSObjectPtr& callback) {
    // Replacing cd before the call means stopDownload from now on reaches only this service,
    // whatever its downloadFile answers.
    cd = boost::make_shared<CDownloadService>();
    return cd->downloadFile(url, path, resume, callback);
}

void stopDownload() {
    // Before any download has been started cd holds nothing and the request is dropped.
    if (cd) cd->stopDownload();
}

// A job that starts a worker hands itself to the module's thread registry, which keeps it
// until that worker has ended; otherwise it goes when the call ends.
long startCopy(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback) {
    boost::shared_ptr<FileCopy> job = boost::make_shared<FileCopy>();
    // The overload that takes a callback is chosen only when the page gave one; without one the
    // two-argument form runs.
    return callback ? job->copyFile(source, target, callback) : job->copyFile(source, target);
}

long startMove(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback) {
    boost::shared_ptr<MoveFile> job = boost::make_shared<MoveFile>();
    return callback ? job->moveFile(source, target, callback) : job->moveFile(source, target);
}

long startExtract(const std::string& zip, const std::string& folder, const FB::JSObjectPtr& callback) {
    // Unlike copy and move, extraction always gets the callback, whether the page gave one or not.
    return boost::make_shared<ExtractPackage>()->extractPackages(zip, folder, callback);
}

}  // namespace

// ---- Helpers ----------------------------------------------------------------------------
namespace {

// The text answered by the read-only version property.
const char kVersion[] = "1.0.0.0";
// A relative path, so it is resolved against the process's current folder; getFileVersion reads it
// whatever it is asked about.
const char kVersionFile[] = "./Library/Internet Plug-Ins/quorinpro";

// Folder part (up to and including the last "/") and name part of a path.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    // "/data/x.bin" gives folder "/data/" and name "x.bin"; "x.bin" gives no folder and name
    // "x.bin"; "/data/" gives folder "/data/" and no name.
    std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A page's path that holds a NUL byte answers as a missing file (PagePath::namesNoFile).
bool namesNoFile(const std::string& path) { return PagePath::namesNoFile(path); }

bool startsWith(const std::string& text, const std::string& prefix) {
    // For "/media/S/x" and prefix "/media/S" this is true; a text shorter than the prefix compares
    // unequal and is false without throwing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// ---- The script object ------------------------------------------------------------------

zeltoPluginAPI::zeltoPluginAPI(const boost::shared_ptr<zeltoPlugin>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_plugin(plugin), m_host(host) {
    // Each script name maps to one member, though a few differ from their member's name:
    // QUORIN_ExtractPackage calls extraPackages and QUORIN_ReadXmlFileContent calls readXMLFile.
    registerMethod("echo", FB::make_method(this, &zeltoPluginAPI::echo));
    registerMethod("testEvent", FB::make_method(this, &zeltoPluginAPI::testEvent));
    registerMethod("QUORIN_SetDeviceConnect", FB::make_method(this, &zeltoPluginAPI::setConnect));
    registerMethod("QUORIN_DeleteFile", FB::make_method(this, &zeltoPluginAPI::deleteFile));
    registerMethod("QUORIN_SaveFile", FB::make_method(this, &zeltoPluginAPI::saveFile));
    registerMethod("QUORIN_CheckFileExist", FB::make_method(this, &zeltoPluginAPI::checkFileExist));
    registerMethod("QUORIN_CheckDirExist", FB::make_method(this, &zeltoPluginAPI::checkDirExist));
    registerMethod("QUORIN_DeleteDirectory", FB::make_method(this, &zeltoPluginAPI::deleteDirectory));
    registerMethod("QUORIN_CreateDirectory", FB::make_method(this, &zeltoPluginAPI::createDirectory));
    registerMethod("QUORIN_LoadFile", FB::make_method(this, &zeltoPluginAPI::loadFile));
    registerMethod("QUORIN_GetSystemPath", FB::make_method(this, &zeltoPluginAPI::getSystemPath));
    registerMethod("QUORIN_GetFileSize", FB::make_method(this, &zeltoPluginAPI::getFileSize));
    registerMethod("QUORIN_LoadFileList", FB::make_method(this, &zeltoPluginAPI::loadFileList));
    registerMethod("QUORIN_GetDeviceDrive", FB::make_method(this, &zeltoPluginAPI::getDeviceDrive));
    registerMethod("QUORIN_CopyFile", FB::make_method(this, &zeltoPluginAPI::copyFile));
    registerMethod("QUORIN_DownloadFile", FB::make_method(this, &zeltoPluginAPI::downloadFile));
    registerMethod("QUORIN_GetDeviceFreeMem", FB::make_method(this, &zeltoPluginAPI::getDeviceFreeMem));
    registerMethod("QUORIN_ReadXmlFileContent", FB::make_method(this, &zeltoPluginAPI::readXMLFile));
    registerMethod("QUORIN_ControlDownloadFile", FB::make_method(this, &zeltoPluginAPI::ctrlDownloadFile));
    registerMethod("QUORIN_GetFileVersion", FB::make_method(this, &zeltoPluginAPI::getFileVersion));
    registerMethod("QUORIN_MoveFile", FB::make_method(this, &zeltoPluginAPI::moveFile));
    registerMethod("QUORIN_ExtractPackage", FB::make_method(this, &zeltoPluginAPI::extraPackages));
    registerMethod("QUORIN_GetSHA512", FB::make_method(this, &zeltoPluginAPI::getSHA512));
    // testString can be read and set; version has only a getter, so the page can read it but not
    // set it.
    registerProperty("testString",
                     FB::make_property(this, &zeltoPluginAPI::get_testString, &zeltoPluginAPI::set_testString));
    registerProperty("version", FB::make_property(this, &zeltoPluginAPI::get_version));
}

// Stops nothing: the device watch, downloads and jobs belong to the module, not to a page.
zeltoPluginAPI::~zeltoPluginAPI() = default;

FB::variant zeltoPluginAPI::echo(const FB::variant& msg) {
    // The counter is shared by every instance in the module and starts at 0, so the first echo
    // fires count 0 and the second fires 1.
    static int n = 0;
    int count = n++;
    fire_echo("So far, you clicked this many times: ", count);
    return msg;
}

void zeltoPluginAPI::testEvent() { fire_test(); }

bool zeltoPluginAPI::setConnect(const FB::JSObjectPtr& callback) {
    // Answers what the module watcher's SetDeviceConnect answers for this callback.
    return FB::GuardMember(false, "QUORIN_SetDeviceConnect", [&] { return watchDevice(callback); });
}

long zeltoPluginAPI::deleteFile(const std::string& path) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_DELETE_STATUS_FAIL, "QUORIN_DeleteFile", [&] {
        // The check goes through the script member, so a path it rejects answers the existence
        // check's own code rather than the delete failure code.
        long check = checkFileExist(path);
        if (check != E_QUORIN_PLUGIN_STATUS_SUCCESS) return check;
        CFileService svc;
        return svc.deleteFile(path);
    });
}

long zeltoPluginAPI::saveFile(const std::string& content, const std::string& path) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_TARGET_STATUS_FAIL, "QUORIN_SaveFile", [&]() -> long {
        // A name holding NUL is refused before splitPath, so its folder and name parts are never
        // checked.
        if (namesNoFile(path)) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
        std::string folder, name;
        splitPath(path, folder, name);
        CFileService svc;
        // The folder must already exist, since this call creates none; a path such as "/tmp/out/"
        // has an existing folder but no name and is refused only after this check.
        if (svc.checkDirExist(folder) != E_QUORIN_PLUGIN_STATUS_SUCCESS) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
        if (name.empty()) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
        return svc.saveFile(content, path);
    });
}

long zeltoPluginAPI::checkFileExist(const std::string& path) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL, "QUORIN_CheckFileExist", [&]() -> long {
        // Checked here so a NUL-holding path gets the existence failure code without reaching the
        // file service.
        if (namesNoFile(path)) return E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL;
        return CFileService().checkFileExist(path);
    });
}

long zeltoPluginAPI::checkDirExist(const std::string& path) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_DIR_EXIST_STATUS_FAIL, "QUORIN_CheckDirExist", [&]() -> long {
        if (namesNoFile(path)) return E_QUORIN_PLUGIN_DIR_EXIST_STATUS_FAIL;
        return CFileService().checkDirExist(path);
    });
}

// Refuses "/" and the device's volume roots however they are spelled, and, as before,
// a path that is a volume's mount point followed by at most one character.
long zeltoPluginAPI::deleteDirectory(const std::string& path) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_DELETE_STATUS_FAIL, "QUORIN_DeleteDirectory", [&]() -> long {
        // A folder that does not exist, or a name the check rejects, answers the file-exist
        // failure code, not the delete one.
        if (checkDirExist(path) != E_QUORIN_PLUGIN_STATUS_SUCCESS) return E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL;
        const std::string system = deviceDrive("S"), data = deviceDrive("D");
        bool onDevice = false;
        std::string drive = system;
        // The system drive is tried first. drive switches to the data drive only when the system
        // one does not match, and keeps it even when neither matches, which is why onDevice
        // decides whether drive means anything.
        if (startsWith(path, drive)) {
            fprintf(stderr, "compare device system drive :%s,\n", FB::LogText(drive).c_str());
            onDevice = true;
        } else {
            drive = data;
            if (startsWith(path, drive)) {
                fprintf(stderr, "compare device sydata drive :%s,\n", FB::LogText(drive).c_str());
                onDevice = true;
            }
        }
        // Drive and path are passed through LogText before they are printed, as every logged path
        // here is.
        fprintf(stderr, "delete directory string :%s, device:%s\n", FB::LogText(drive).c_str(),
                FB::LogText(path).c_str());
        std::vector<std::string> roots;
        // Drives the device does not report are left out of roots, so both the protection check
        // and the deletion see only volumes that are there.
        for (const std::string& root : {system, data})
            if (!root.empty()) roots.push_back(root);
        // With drive "/media/S" (8 characters), "/media/S" and "/media/S/" (9) count as the mount
        // point and are refused, while "/media/S/a" (10) goes on to the checks below.
        bool mountPoint = onDevice && (path.size() == drive.size() || path.size() == drive.size() + 1);
        if (mountPoint || CFileService::isProtectedRoot(path, roots)) return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
        // The same roots go to the service, which gets the volume roots to keep alongside the
        // path.
        return CFileService().deleteDirectory(path, roots);
    });
}

long zeltoPluginAPI::createDirectory(const std::string& path) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_CREATE_DIR_STATUS_FAIL, "QUORIN_CreateDirectory", [&]() -> long {
        // A NUL-holding path answers the create failure code without reaching the service.
        if (namesNoFile(path)) return E_QUORIN_PLUGIN_CREATE_DIR_STATUS_FAIL;
        return CFileService().createDirectory(path);
    });
}

std::string zeltoPluginAPI::loadFile(const std::string& path) {
    return FB::GuardMember(std::string(), "QUORIN_LoadFile",
                           [&] { return namesNoFile(path) ? std::string() : CFileService().loadFile(path); });
}

std::string zeltoPluginAPI::getSystemPath(long unused) {
    // The number is passed through unchanged to the file service.
    return FB::GuardMember(std::string(), "QUORIN_GetSystemPath", [&] { return CFileService().getSystemPath(unused); });
}

long zeltoPluginAPI::getFileSize(const std::string& path) {
    // A rejected path answers 0, the same value that is given to GuardMember as the fallback.
    return FB::GuardMember<long>(0, "QUORIN_GetFileSize",
                                 [&] { return namesNoFile(path) ? 0L : CFileService().getFileSize(path); });
}

std::string zeltoPluginAPI::loadFileList(const std::string& folder) {
    return FB::GuardMember(std::string(), "QUORIN_LoadFileList",
                           [&] { return namesNoFile(folder) ? std::string() : CFileService().loadFileList(folder); });
}

std::string zeltoPluginAPI::getDeviceDrive(const std::string& kind) {
    return FB::GuardMember(std::string(), "QUORIN_GetDeviceDrive", [&] {
        std::string drive = deviceDrive(kind);
        // A mount point such as "/media/D" is answered as "/media/D/", so the page can append a
        // name directly; an unknown kind stays empty.
        return drive.empty() ? drive : drive + "/";
    });
}

long zeltoPluginAPI::copyFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback) {
    // Logged before any check, so a path holding NUL is printed too, through LogText; the flush
    // makes the line appear at once.
    printf("src:%s, dest:%s\n", FB::LogText(source).c_str(), FB::LogText(target).c_str());
    fflush(stdout);
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL, "QUORIN_CopyFile", [&]() -> long {
        if (namesNoFile(source) || namesNoFile(target)) return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
        return startCopy(source, target, callback);
    });
}

long zeltoPluginAPI::downloadFile(const std::string& url, const std::string& path, bool resume,
                                  const FB::JSObjectPtr& callback) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_TARGET_STATUS_FAIL, "QUORIN_DownloadFile", [&]() -> long {
        // An empty URL or path is refused before the folder is looked at.
        if (url.empty() || path.empty() || namesNoFile(path)) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
        std::string folder, name;
        splitPath(path, folder, name);
        // Only the folder must exist; the file itself may or may not be there, and whether it is
        // kept or resumed is up to the download.
        if (CFileService().checkDirExist(folder) != E_QUORIN_PLUGIN_STATUS_SUCCESS)
            return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
        if (name.empty()) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
        return startDownload(url, path, resume, callback);
    });
}

std::string zeltoPluginAPI::getDeviceFreeMem(const std::string& which) {
    return FB::GuardMember(std::string("0"), "QUORIN_GetDeviceFreeMem", [&] {
        // Only the exact texts "DEVICE" and "DATA" select a volume of the device.
        if (which == "DEVICE") return availableStorage(true);
        if (which == "DATA") return availableStorage(false);
        // Any other text is taken as a mount point, and its free size is answered in decimal, so
        // 1024 becomes "1024".
        return std::to_string(systemFreeSize(which));
    });
}

std::string zeltoPluginAPI::readXMLFile(const std::string& file, const std::string& path) {
    return FB::GuardMember(std::string(), "QUORIN_ReadXmlFileContent", [&] {
        DOMDocument doc;
        CFileService svc;
        // The file must pass both namesNoFile and the service's existence check before it is
        // parsed; failing either answers empty text.
        if (namesNoFile(file) || svc.checkFileExist(file) != E_QUORIN_PLUGIN_STATUS_SUCCESS) return std::string();
        return doc.readXMLFile(file, svc.replaceString(path, "/", "."));
    });
}

long zeltoPluginAPI::ctrlDownloadFile(bool) {
    // The flag is not read: every call asks the newest download to stop and answers success,
    // whatever the guarded call gives back and also when nothing was running.
    FB::GuardMember(0, "QUORIN_ControlDownloadFile", [] {
        stopDownload();
        return 0;
    });
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

std::string zeltoPluginAPI::getFileVersion(const std::string&) {
    // The argument is ignored, so every call reads the same kVersionFile through loadFile.
    return FB::GuardMember(std::string(), "QUORIN_GetFileVersion",
                           [] { return CFileService().loadFile(kVersionFile); });
}

long zeltoPluginAPI::moveFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_MOVE_FILE_STATUS_FAIL, "QUORIN_MoveFile", [&]() -> long {
        // A source that names no file answers as a missing one does (with a callback, its
        // own status); a target that names no file fails as a move there would.
        if (namesNoFile(source) && callback) return E_QUORIN_PLUGIN_MOVE_FILE_NAME_STATUS_FAIL;
        // Both paths are checked before any job object is made.
        if (namesNoFile(source) || namesNoFile(target)) return E_QUORIN_PLUGIN_MOVE_FILE_STATUS_FAIL;
        return startMove(source, target, callback);
    });
}

long zeltoPluginAPI::extraPackages(const std::string& zip, const std::string& folder, const FB::JSObjectPtr& callback) {
    return FB::GuardMember<long>(E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL, "QUORIN_ExtractPackage", [&]() -> long {
        // Both the archive and the folder are checked before an extraction job is made.
        if (namesNoFile(zip) || namesNoFile(folder)) return E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL;
        return startExtract(zip, folder, callback);
    });
}

// The digest covers the file's own first bytes, zero bytes included; a file that cannot
// be read answers the empty text rather than the digest of nothing.
std::string zeltoPluginAPI::getSHA512(const std::string& path) {
    // A NUL-holding path answers empty text, the same as a file that cannot be read.
    return FB::GuardMember(std::string(), "QUORIN_GetSHA512",
                           [&] { return namesNoFile(path) ? std::string() : CFileService().getFileSHA512(path); });
}

std::string zeltoPluginAPI::get_testString() { return m_testString; }

void zeltoPluginAPI::set_testString(const std::string& value) { m_testString = value; }

std::string zeltoPluginAPI::get_version() { return kVersion; }

void zeltoPluginAPI::fire_echo(const FB::variant& message, int count) {
    // Fires onecho with the message as its first argument and the count as its second.
    FireEvent("onecho", FB::variant_list_of(message)(count));
}

// Fires ontest with no arguments.
void zeltoPluginAPI::fire_test() { FireEvent("ontest", FB::VariantList()); }
