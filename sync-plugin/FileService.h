#ifndef SYNC_PLUGIN_FILESERVICE_H
#define SYNC_PLUGIN_FILESERVICE_H

#include <ctime>
#include <string>

// Answers the page's questions about local GPX files and about the trainings on the cycling
// computer. Keeps no state: the facade makes one per question. The device questions expect
// the caller to hold the busy flag; the local ones never touch the device.
class CFileService {
public:
    CFileService();
    virtual ~CFileService();

    // The folder that downloads are written into, always ending in "/".
    std::string GetSystemPath();
    // Names of the folder's entries that hold ".gpx" and are not folders, joined with "|".
    std::string LoadFileList(const std::string& folder);
    // 36 a folder, 26 nothing there, 0 anything else.
    long CheckFileExist(const std::string& path);
    // 0 removed, 24 not removed, or what CheckFileExist answered when that was not 0.
    long DeleteFile(const std::string& path);
    // The name under which the device lists the training that starts at the time of the
    // file's first track point, or "".
    std::string GetDeviceFileName(const std::string& path);
    // The SKU code of a model name, or "Fail!!".
    std::string GetSKUId(const std::string& model);

    bool StrToDateTime(std::string& text, struct tm* tm);

    // The device's side: one fresh link to the device per question.
    // The training list ("name|name|..."), "Fail" or "".
    std::string DeviceLoadFileList();
    std::string GetDeviceId();
    std::string GetUUId();
    std::string GetFirmwareVersion();
    // 0 when the name is one of the names in the device's training list, else 26.
    long DeviceCheckFileExist(const std::string& name);
    // 0 deleted, 24 not deleted, 26 not in the training list.
    long DeviceDeleteFile(const std::string& name);
    long GetDeviceFreeLaps();
    long GetDeviceFreePoints();
};

#endif
