#pragma once
// Turns a GPX file of this system's dialect (a summary in trk/extensions; per point ele,
// time and extensions with speed, cadence and heartrate) into the device's records for an
// upload: one training, one lap per trkseg of the first trk, and the track points.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sync/protocol/DeviceRecords.h"

// The tables of one upload request; about 2.5 MB, so they live on the heap.
struct TrackTables {
    static constexpr std::size_t kLapRoom = 7000;
    static constexpr std::size_t kPointRoom = 70000;
    // The counts travel in 16-bit fields.
    static constexpr std::size_t kMaxPoints = 65535;

    // The first point's time as the file writes it: the device lists the training under the
    // name made from it.
    std::string firstTime;
    tagDB_TRAIN m_dbTrain;
    std::vector<tagDB_LAP> m_dbLap = std::vector<tagDB_LAP>(kLapRoom);
    std::vector<_TrackPoint> m_tp = std::vector<_TrackPoint>(kPointRoom);

    void clear();
    // The records that an upload sends, little-endian as on the wire.
    std::vector<uint8_t> encodedTrain() const;
    std::vector<uint8_t> encodedLaps() const;
    std::vector<uint8_t> encodedPoints() const;
};

// Distance in centimetres from the first point to the second.
using TrackDistance = std::function<int64_t(const _TrackPoint&, const _TrackPoint&)>;

// Fills `tables` from the file at `path`: every point of every segment of the first trk,
// or nothing. Answers false, with nothing to send, when the file cannot be read, is not
// XML, has no track summary, has no track point, has a point without its lat or lon
// attribute or its time element, has a time that is no time stamp, starts at a time the
// training record cannot hold (none, or outside the years 2000 to 2255), or holds more
// points or laps than the tables or the 16-bit counts can carry. Times count as the
// instants they name (their offsets applied, tenths of a second kept in the intervals); a
// later point's empty time counts one second. A point's elevation, speed, cadence and heart rate may be
// absent (other GPX writers leave them out): they read as 0, as when they are empty.
// The upload, the page's point and lap counts and the device file name all read files
// through here; the name's reading (logSteps false) writes no log line.
bool ReadGpxTrackTables(const std::string& path, TrackTables& tables, const TrackDistance& distance,
                        bool logSteps = true);
