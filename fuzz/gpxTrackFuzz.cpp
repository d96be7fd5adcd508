// A GPX file a page names, read the ways the sync plug-in reads one: its point and lap
// counts, the name the device would list it under, and the track tables of an upload.
// Input: the file.
#include <memory>

#include "FuzzFile.h"
#include "copyFileService.h"
#include "fuzzCheck.h"
#include "gpxTrackReader.h"
#include "zeltoServiceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const FuzzFile file(data, size);
    CZeltoServiceManager manager;
    manager.GetPointCount(file.path());
    manager.GetLapCount(file.path());
    manager.GetDeviceFileName(file.path());

    // The tables are large: made once, as each upload job makes them once.
    static const std::unique_ptr<TrackTables> tables = std::make_unique<TrackTables>();
    CCopyFileService upload;
    if (!upload.ReadGPXTrack(file.path(), *tables))
        return 0;
    const tagDB_TRAIN& train = tables->m_dbTrain;
    FUZZ_CHECK(train.wTotalPoint >= 1 && train.wTotalPoint <= TrackTables::kMaxPoints);
    FUZZ_CHECK(train.cLapCnts <= TrackTables::kLapRoom);
    FUZZ_CHECK(tables->encodedPoints().size() == train.wTotalPoint * _TrackPoint::kSize);
    FUZZ_CHECK(tables->encodedLaps().size() == train.cLapCnts * tagDB_LAP::kSize);
    return 0;
}
