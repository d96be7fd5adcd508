#ifndef SYNC_PLUGIN_ZELTOSERVICEMANAGER_H
#define SYNC_PLUGIN_ZELTOSERVICEMANAGER_H

#include <string>

// Between the script object and the file service: one facade per script call, one file
// service per question. It chooses between the device (source 0) and the local disk (any
// other source), turns an empty device ID into a failure text, and counts the points and
// laps of a GPX file only when the file is there. Errors of the file system pass through
// to the calling script member.
class CZeltoServiceManager {
public:
    CZeltoServiceManager();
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
    // The track points and laps that an upload of a local GPX file sends (every segment of
    // its first track, one lap per segment with points), read as the upload reads them:
    // 0 for a file the upload refuses.
    long GetPointCount(const std::string& path);
    long GetLapCount(const std::string& path);
    long GetDeviceFreePoints();
    long GetDeviceFreeLaps();

private:
    enum TrackCount { kPoints, kLaps };
    long CountIfPresent(const std::string& path, TrackCount what);
};

#endif
