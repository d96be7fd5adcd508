// The files the writer produces are read by GPX readers that were written elsewhere: gpxpy
// and gpsbabel must find the same points, positions and times that the records hold.
#include "sync/VortanService.h"

#include "tests/support/TempFolder.h"
#include "tests/sync/gpx/TrainFixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

std::string RunCommand(const std::string& command) {
    int status = -1;
    const std::string out = ::RunCommand(command, &status);
    EXPECT_EQ(0, status) << command << "\n" << out;
    return out;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class IndependentReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        train = ThreeLapTrain();
        // Markup, quotes, control characters and bytes that are not UTF-8 in the profile.
        train.profile = "<b>R&D</b> \"x\" 'y' \x01\x1f tab\t caf\xe9 \xc3\xa9";
        file = dir / "train.gpx";
        std::vector<uint8_t> records = train.Records();
        const tagDB_SYSCOMM2 settings = train.Settings();
        ASSERT_EQ(1, CVortanService::ConvertTrainToGPX(file.string(), &settings, records.data(), records.size()));
    }

    // One line per point: segment, latitude, longitude, UTC time, worked out from the records.
    std::vector<std::string> ExpectedPoints(const char* format) const {
        const int segmentOf[] = {0, 0, 0, 0, 0, 1, 1, 1, 2, 2};
        struct tm start = {};
        start.tm_year = 2000 + train.train.cYear - 1900;
        start.tm_mon = train.train.cMonth - 1;
        start.tm_mday = train.train.cDay;
        start.tm_hour = train.train.cHour;
        start.tm_min = train.train.cMinute;
        start.tm_sec = train.train.cSecond;
        const time_t t0 = timegm(&start);
        std::vector<std::string> lines;
        uint32_t tenths = 0;
        for (size_t i = 0; i < train.points.size(); ++i) {
            if (i > 0) tenths += train.points[i].lIntervaltime;
            const time_t at = t0 + tenths / 10;
            struct tm utc;
            gmtime_r(&at, &utc);
            char stamp[32], line[160];
            strftime(stamp, sizeof stamp, format, &utc);
            snprintf(line, sizeof line, "%d %.6f %.6f %s", segmentOf[i], train.points[i].lLatitude / 1e6,
                     train.points[i].lLongitude / 1e6, stamp);
            lines.push_back(line);
        }
        return lines;
    }

    test_files::TempFolder tmp{"gpx-reader"};
    const fs::path dir = tmp.path();
    fs::path file;
    TrainFixture train;
};

TEST_F(IndependentReaderTest, GpxpyFindsThePointsTimesAndTheProfile) {
    std::vector<std::string> lines = Lines(RunCommand(GpxpyCommand(file.string())));
    ASSERT_FALSE(lines.empty());
    const std::string profile = lines.back();
    lines.pop_back();
    EXPECT_EQ(ExpectedPoints("%Y-%m-%dT%H:%M:%SZ"), lines);
    // Markup comes back as it was sent, the control characters are gone and the stray
    // Latin-1 byte reads as the letter it stands for.
    EXPECT_EQ("profile '<b>R&D</b> \"x\" \\'y\\'  tab\\t caf\xc3\xa9 \xc3\xa9'", profile);
}

TEST_F(IndependentReaderTest, GpsbabelFindsThePointsAndTimes) {
    const std::vector<std::string> lines =
        Lines(RunCommand("gpsbabel -t -i gpx -f " + Quoted(file) + " -o unicsv,utc=0 -F - 2>&1"));
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("No,Latitude,Longitude,Altitude,Date,Time", lines[0]);
    // gpsbabel numbers the points and writes "lat,lon,ele,date,time"; turn our expectation
    // into that form.
    const std::vector<std::string> expected = ExpectedPoints("%Y/%m/%d,%H:%M:%S");
    for (size_t i = 0; i < expected.size(); ++i) {
        int segment;
        double lat, lon;
        char stamp[40];
        ASSERT_EQ(4, sscanf(expected[i].c_str(), "%d %lf %lf %39s", &segment, &lat, &lon, stamp));
        char line[160];
        snprintf(line, sizeof line, "%zu,%.6f,%.6f,%.1f,%s", i + 1, lat, lon,
                 static_cast<double>(train.points[i].sAltitude), stamp);
        EXPECT_EQ(line, lines[i + 1]);
    }
}

}  // namespace
