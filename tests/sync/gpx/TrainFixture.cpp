/*
 * Shared helpers for the GPX tests: running a shell command to collect its output and exit status,
 * splitting that output into lines, building the gpxpy command line, and the three trainings
 * behind the golden files. Each training is built through TrainFixture's SetStart, AddLap and
 * AddPoint, and a test then takes its record buffer and settings from Records() and Settings().
 */
#include "tests/sync/gpx/TrainFixture.h"

#include <cstdio>

// Reads the pipe in 4 KiB chunks until fread returns 0; status stays -1 when popen fails,
// otherwise it is pclose's wait status, so 0 means the command exited normally with code 0.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    // Only text that ends in a newline becomes a line: a last piece without one is dropped, so
    // "a\nb" gives just "a".
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
        lines.push_back(text.substr(from, at - from));
        // A trailing carriage return is removed so CRLF output from the external readers compares
        // equal to plain expectations.
        if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    }
    return lines;
}

std::string GpxpyCommand(const std::string& file) {
    // The script path is joined to TEST_GPX_DIR by literal concatenation at compile time; both
    // arguments reach the shell inside single quotes.
    return "/usr/bin/python3 '" TEST_GPX_DIR "/read-with-gpxpy.py' '" + file + "'";
}

TrainFixture OnePointTrain() {
    TrainFixture f;
    f.SetStart(2011, 5, 3, 14, 7, 9);
    f.profile = "Anna & <Bob>";
    f.sportType = 1;
    tagDB_TRAIN& t = f.train;
    t.lTotalDist = 12345;
    t.lTotalTime = 36005;
    t.lMaxSpeed = 4567;
    t.sMinAltitude = -12;
    t.sMaxAltitude = 1234;
    t.wTotalAscent = 500;
    t.wTotalDescent = 200;
    t.wCalories = 321;
    t.wAvgCadence = 85;
    t.wMaxCadence = 110;
    t.cAvgHeart = 133;
    t.cMaxHeart = 171;
    f.AddLap(0, 0);
    // Coordinates are in millionths of a degree, here -33.5 and -70.25, so the signs of the
    // southern and western hemispheres are exercised.
    _TrackPoint& p = f.AddPoint(-33500000, -70250000);
    p.sAltitude = -12;
    p.lSpeed = 1000;
    p.cHeartRate = 95;
    p.lIntervaltime = 10;
    p.wCadence = 88;
    return f;
}

TrainFixture ThreeLapTrain() {
    TrainFixture f;
    // Ten seconds before the new year: point 2 lies 50 + 50 tenths after point 0, so its time
    // rolls over to 2012-01-01T00:00:00.
    f.SetStart(2011, 12, 31, 23, 59, 50);
    f.profile = "Team A";
    f.sportType = 0;
    tagDB_TRAIN& t = f.train;
    t.lTotalDist = 987;
    t.lTotalTime = 523;
    t.lMaxSpeed = 907;
    t.sMinAltitude = -13;
    t.sMaxAltitude = 5;
    t.wTotalAscent = 10;
    t.wTotalDescent = 25;
    t.wCalories = 42;
    t.wAvgCadence = 84;
    t.wMaxCadence = 89;
    t.cAvgHeart = 95;
    t.cMaxHeart = 120;
    f.AddLap(0, 4);
    f.AddLap(4, 7);  // begins on the first lap's last point
    f.AddLap(8, 9);
    // Zero heart rates are mixed among real ones.
    const uint8_t heart[] = {0, 0, 95, 80, 0, 100, 120, 0, 90, 85};
    // Intervals in tenths of a second; the first point's 99 adds nothing to the times, which count
    // only from point 1 on.
    const uint32_t interval[] = {99, 50, 50, 50, 50, 123, 50, 50, 50, 50};
    for (int i = 0; i < 10; ++i) {
        _TrackPoint& p = f.AddPoint(-2000 + 500 * i, 1000 - 300 * i);
        p.sAltitude = static_cast<int16_t>(5 - 2 * i);
        p.lSpeed = 100 * i + 7;
        p.cHeartRate = heart[i];
        p.lIntervaltime = interval[i];
        p.wCadence = static_cast<uint16_t>(80 + i);
    }
    return f;
}

TrainFixture FillUpTrain() {
    TrainFixture f;
    // With one-second steps, point 2 falls on 00:00:00 of the leap day 29 February.
    f.SetStart(2012, 2, 28, 23, 59, 58);
    f.profile = "J\xc3\xbcrgen";
    f.sportType = 2;
    f.train.sMinAltitude = 30;
    f.train.sMaxAltitude = 31;
    f.AddLap(0, 6);
    // Zero positions with only points 2 and 4 holding a fix; the writer test expects this to come
    // out as 52.5 for the first three points and 52.6 for the last four.
    const int32_t lat[] = {0, 0, 52500000, 0, 52600000, 0, 0};
    const int32_t lon[] = {0, 0, 13400000, 0, 13500000, 0, 0};
    for (int i = 0; i < 7; ++i) {
        _TrackPoint& p = f.AddPoint(lat[i], lon[i]);
        p.sAltitude = 30;
        p.lIntervaltime = 10;
    }
    return f;
}
