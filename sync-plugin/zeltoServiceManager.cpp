/*
 * Answers device and file questions by handing each one to a new CFileService, so no state is kept
 * between calls. Methods taking a source send 0 to the device-side operation and any other value
 * to the operation on a local path or folder. The point and lap counts go through CountIfPresent,
 * which checks that the file exists before asking for a node count.
 */
#include "zeltoServiceManager.h"

#include "QuorinStatus.h"
#include "fileService.h"

namespace {

// Only this value selects the device; every other source value, negative ones included, selects
// local files.
const int kSourceDevice = 0;

}  // namespace

CZeltoServiceManager::CZeltoServiceManager() {}

CZeltoServiceManager::~CZeltoServiceManager() {}

std::string CZeltoServiceManager::GetDeviceId()
{
    CFileService files;
    const std::string id = files.GetDeviceId();
    // An empty id becomes the text "Fail!!", unlike GetSKUId, which passes the empty id on.
    return id.empty() ? "Fail!!" : id;
}

// One question to the device; the model name is looked up here.
std::string CZeltoServiceManager::GetSKUId()
{
    CFileService files;
    const std::string id = files.GetDeviceId();
    // Without an id there is nothing to look up, so the empty string is returned as it is.
    if (id.empty())
        return id;
    return files.GetSKUId(id);
}

std::string CZeltoServiceManager::GetFirmwareVersion()
{
    CFileService files;
    return files.GetFirmwareVersion();
}

std::string CZeltoServiceManager::GetSystemPath()
{
    CFileService files;
    return files.GetSystemPath();
}

std::string CZeltoServiceManager::GetUUId()
{
    CFileService files;
    return files.GetUUId();
}

std::string CZeltoServiceManager::LoadFileList(int source, const std::string& folder)
{
    CFileService files;
    return source == kSourceDevice ? files.DeviceLoadFileList() : files.LoadFileList(folder);
}

long CZeltoServiceManager::CheckFileExist(int source, std::string& path)
{
    CFileService files;
    return source == kSourceDevice ? files.DeviceCheckFileExist(path) : files.CheckFileExist(path);
}

long CZeltoServiceManager::DeleteFile(int source, std::string& path)
{
    CFileService files;
    return source == kSourceDevice ? files.DeviceDeleteFile(path) : files.DeleteFile(path);
}

std::string CZeltoServiceManager::GetDeviceFileName(const std::string& path)
{
    CFileService files;
    return files.GetDeviceFileName(path);
}

long CZeltoServiceManager::GetPointCount(const std::string& path)
{
    // Counts trkpt nodes under gpx.trk.trkseg; a file that is not present counts 0.
    return CountIfPresent(path, "gpx.trk.trkseg", "trkpt");
}

long CZeltoServiceManager::GetLapCount(const std::string& path)
{
    // Counts trkseg nodes, one per lap, under gpx.trk.
    return CountIfPresent(path, "gpx.trk", "trkseg");
}

long CZeltoServiceManager::GetDeviceFreePoints()
{
    CFileService files;
    return files.GetDeviceFreePoints();
}

long CZeltoServiceManager::GetDeviceFreeLaps()
{
    CFileService files;
    return files.GetDeviceFreeLaps();
}

// A missing file or a folder is never opened.
long CZeltoServiceManager::CountIfPresent(const std::string& path, const char* nodePath, const char* nodeName)
{
    CFileService files;
    // Any status other than success answers 0, so a missing file and a file with no such nodes
    // give the same count.
    if (files.CheckFileExist(path) != E_QUORIN_PLUGIN_STATUS_SUCCESS)
        return 0;
    return files.GetNodeCount(path, nodePath, nodeName);
}
