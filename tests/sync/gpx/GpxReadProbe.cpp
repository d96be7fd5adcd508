// One GPX read in a process of its own, so that the benchmark can take its peak memory
// from the kernel: gpx_read_probe points|laps|name|upload FILE prints the answer.
#include <cstdio>
#include <cstring>
#include <memory>

#include "sync/CopyFileService.h"
#include "sync/FileService.h"
#include "sync/GpxTrackReader.h"
#include "sync/ZeltoServiceManager.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // The readers log every point to standard error.
    if (!freopen("/dev/null", "w", stderr)) return 2;
    const std::string what = argv[1];
    const std::string file = argv[2];
    if (what == "points" || what == "laps") {
        CZeltoServiceManager manager;
        printf("%ld\n", what == "points" ? manager.GetPointCount(file) : manager.GetLapCount(file));
    } else if (what == "name") {
        CFileService service;
        printf("%s\n", service.GetDeviceFileName(file).c_str());
    } else if (what == "upload") {
        auto tables = std::make_unique<TrackTables>();
        CCopyFileService reader;
        const bool read = reader.ReadGPXTrack(file, *tables);
        printf("%d %u %u\n", read ? 1 : 0, static_cast<unsigned>(tables->m_dbTrain.wTotalPoint),
               static_cast<unsigned>(tables->m_dbTrain.cLapCnts));
    } else {
        return 2;
    }
    return 0;
}
