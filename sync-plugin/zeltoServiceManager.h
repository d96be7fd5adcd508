#pragma once
#include <string>

// The per-call facade between the script object and the file service: picks the device
// (source 0) or the local disk (any other source) and maps empty device answers.
//
// Until the device link and the file service are in, every method gives the answer of
// "no device, nothing found": what the page sees when no cycling computer is attached.
class CZeltoServiceManager {
public:
    virtual ~CZeltoServiceManager();

    std::string GetDeviceId();
    std::string GetSKUId();
    std::string GetFirmwareVersion();
    std::string GetSystemPath();
    std::string GetUUId();
    std::string LoadFileList(int source, const std::string& folder);
    long CheckFileExist(int source, std::string& path);
    long DeleteFile(int source, std::string& path);
    std::string GetDeviceFileName(const std::string& path);
    long GetPointCount(const std::string& path);
    long GetLapCount(const std::string& path);
    long GetDeviceFreePoints();
    long GetDeviceFreeLaps();
};
