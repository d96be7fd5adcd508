/*
 * Routes each script-facing question to a CFileService created inside the method, so nothing is
 * kept between calls. Source kSourceDevice (0) selects the device variants of listing, existence
 * checks and deletion; every other source value selects the local-disk variants. Point and lap
 * counts share CountIfPresent. It first checks that the file exists, then reads the whole GPX
 * track into heap tables and picks the requested count.
 */
#include "sync/ZeltoServiceManager.h"

#include <cstdio>
#include <memory>

#include "common/QuorinStatus.h"
#include "sync/CopyFileService.h"
#include "sync/FileService.h"
#include "sync/GpxTrackReader.h"

namespace {

// The only source value that selects the device; any other value means the local disk.
const int kSourceDevice = 0;

}  // namespace

CZeltoServiceManager::CZeltoServiceManager() {}

CZeltoServiceManager::~CZeltoServiceManager() {}

std::string CZeltoServiceManager::GetDeviceId() {
    CFileService files;
    const std::string id = files.GetDeviceId();
    // An empty ID is replaced by a non-empty failure text, so this method never returns an empty
    // string.
    return id.empty() ? "Fail!!" : id;
}

// One question to the device; the model name is looked up here.
std::string CZeltoServiceManager::GetSKUId() {
    CFileService files;
    const std::string id = files.GetDeviceId();
    // With no device ID there is nothing to look the SKU up by, so the empty ID is returned as it
    // is.
    if (id.empty()) return id;
    return files.GetSKUId(id);
}

std::string CZeltoServiceManager::GetFirmwareVersion() {
    CFileService files;
    return files.GetFirmwareVersion();
}

std::string CZeltoServiceManager::GetSystemPath() {
    CFileService files;
    return files.GetSystemPath();
}

std::string CZeltoServiceManager::GetUUId() {
    CFileService files;
    return files.GetUUId();
}

std::string CZeltoServiceManager::LoadFileList(int source, const std::string& folder) {
    CFileService files;
    return source == kSourceDevice ? files.DeviceLoadFileList() : files.LoadFileList(folder);
}

long CZeltoServiceManager::CheckFileExist(int source, std::string& path) {
    CFileService files;
    return source == kSourceDevice ? files.DeviceCheckFileExist(path) : files.CheckFileExist(path);
}

long CZeltoServiceManager::DeleteFile(int source, std::string& path) {
    CFileService files;
    return source == kSourceDevice ? files.DeviceDeleteFile(path) : files.DeleteFile(path);
}

std::string CZeltoServiceManager::GetDeviceFileName(const std::string& path) {
    CFileService files;
    return files.GetDeviceFileName(path);
}

long CZeltoServiceManager::GetPointCount(const std::string& path) { return CountIfPresent(path, kPoints); }

long CZeltoServiceManager::GetLapCount(const std::string& path) { return CountIfPresent(path, kLaps); }

long CZeltoServiceManager::GetDeviceFreePoints() {
    CFileService files;
    return files.GetDeviceFreePoints();
}

long CZeltoServiceManager::GetDeviceFreeLaps() {
    CFileService files;
    return files.GetDeviceFreeLaps();
}

// A missing file or a folder is never opened. A page checks the device's free room with
// these counts before it uploads, so they come from the upload's own reader.
long CZeltoServiceManager::CountIfPresent(const std::string& path, TrackCount what) {
    CFileService files;
    // Any status other than success answers 0.
    if (files.CheckFileExist(path) != E_QUORIN_PLUGIN_STATUS_SUCCESS) return 0;
    // The tables live on the heap and are freed on return, whatever the read answers.
    std::unique_ptr<TrackTables> tables(new TrackTables());
    long count = 0;
    // A refused read leaves count at 0. Otherwise kPoints picks wTotalPoint and kLaps picks
    // cLapCnts from the same read.
    if (CCopyFileService::ReadGPXTrack(path, *tables))
        count = what == kPoints ? tables->m_dbTrain.wTotalPoint : tables->m_dbTrain.cLapCnts;
    fprintf(stderr, "count for point:%d\n", static_cast<int>(count));
    return count;
}
