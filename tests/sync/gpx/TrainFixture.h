#ifndef TESTS_GPX_TRAINFIXTURE_H
#define TESTS_GPX_TRAINFIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sync/protocol/DeviceRecords.h"

// A training as the download hands it to the writer: the records back to back in one
// buffer of exactly the size they take, so that any read beyond it is caught by the
// address sanitizer.
struct TrainFixture {
    tagDB_TRAIN train;
    std::vector<tagDB_LAP> laps;
    std::vector<_TrackPoint> points;
    std::string profile;
    uint8_t sportType = 0;

    void AddLap(uint16_t first, uint16_t last) {
        tagDB_LAP lap;
        lap.wStartPt = first;
        lap.wEndPt = last;
        laps.push_back(lap);
    }

    _TrackPoint& AddPoint(int32_t lat, int32_t lon) {
        _TrackPoint p;
        p.lLatitude = lat;
        p.lLongitude = lon;
        points.push_back(p);
        return points.back();
    }

    // Counts taken from what was added unless set otherwise.
    std::vector<uint8_t> Records(bool setCounts = true) {
        if (setCounts) {
            train.cLapCnts = static_cast<uint16_t>(laps.size());
            train.wTotalPoint = static_cast<uint16_t>(points.size());
        }
        std::vector<uint8_t> buffer(tagDB_TRAIN::kSize + laps.size() * tagDB_LAP::kSize +
                                    points.size() * _TrackPoint::kSize);
        uint8_t* at = buffer.data();
        train.encode(at);
        at += tagDB_TRAIN::kSize;
        for (const tagDB_LAP& lap : laps) {
            lap.encode(at);
            at += tagDB_LAP::kSize;
        }
        for (const _TrackPoint& p : points) {
            p.encode(at);
            at += _TrackPoint::kSize;
        }
        return buffer;
    }

    tagDB_SYSCOMM2 Settings() const {
        std::vector<uint8_t> raw(tagDB_SYSCOMM2::kSize, 0);
        std::memcpy(raw.data(), profile.data(), std::min<std::size_t>(profile.size(), 299));
        raw[tagDB_SYSCOMM2::kSportTypeOffset] = sportType;
        tagDB_SYSCOMM2 settings;
        settings.decode(raw.data(), raw.size());
        return settings;
    }

    void SetStart(int year, int month, int day, int hour, int minute, int second) {
        train.cYear = static_cast<uint8_t>(year - 2000);
        train.cMonth = static_cast<uint8_t>(month);
        train.cDay = static_cast<uint8_t>(day);
        train.cHour = static_cast<uint8_t>(hour);
        train.cMinute = static_cast<uint8_t>(minute);
        train.cSecond = static_cast<uint8_t>(second);
    }
};

// Runs a shell command: its standard output, and its exit status in *status.
std::string RunCommand(const std::string& command, int* status);
// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// The command that prints what gpxpy, a GPX reader written elsewhere, finds in a file
// (read-with-gpxpy.py): a line "segment latitude longitude time" per point, then the
// profile line.
std::string GpxpyCommand(const std::string& file);

// The trainings of the expected files in golden/ (see write-golden.py there).
TrainFixture OnePointTrain();
TrainFixture ThreeLapTrain();
TrainFixture FillUpTrain();

#endif
