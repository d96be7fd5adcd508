// A GPX file a page names, read the ways the sync plug-in reads one: the upload's track
// tables (which the page's point and lap counts are also taken from), and the name the
// device would list it under.
// Input: the file.
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFile.h"
#include "sync/GpxTrackReader.h"
#include "sync/VortanService.h"
#include "sync/ZeltoServiceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const FuzzFile file(data, size);
    CZeltoServiceManager manager;
    manager.GetDeviceFileName(file.path());

    // The tables are large: made once, as each upload job makes them once.
    static const std::unique_ptr<TrackTables> tables = std::make_unique<TrackTables>();
    const bool read = ReadGpxTrackTables(file.path(), *tables, [](const _TrackPoint& a, const _TrackPoint& b) {
        return CVortanService::CountDist_PointCM(a, b);
    });
    const tagDB_TRAIN& train = tables->m_dbTrain;
    if (!read) {
        // Nothing to send.
        FUZZ_CHECK(train.wTotalPoint == 0 && train.cLapCnts == 0);
        return 0;
    }
    FUZZ_CHECK(train.wTotalPoint >= 1 && train.wTotalPoint <= TrackTables::kMaxPoints);
    FUZZ_CHECK(train.cLapCnts <= TrackTables::kLapRoom);
    FUZZ_CHECK(tables->encodedPoints().size() == train.wTotalPoint * _TrackPoint::kSize);
    FUZZ_CHECK(tables->encodedLaps().size() == train.cLapCnts * tagDB_LAP::kSize);
    // Every lap's points lie within the points sent.
    for (std::size_t k = 0; k < train.cLapCnts; ++k)
        FUZZ_CHECK(tables->m_dbLap[k].wStartPt <= tables->m_dbLap[k].wEndPt &&
                   tables->m_dbLap[k].wEndPt < train.wTotalPoint);
    return 0;
}
