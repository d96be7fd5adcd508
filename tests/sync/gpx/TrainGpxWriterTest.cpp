/*
 * Tests CVortanService::ConvertTrainToGPX and ConvertToUTC on records built with TrainFixture. The
 * checks cover byte-for-byte agreement with golden files, how lap ranges become trkseg elements,
 * staying inside a buffer whose counts claim more than it holds, filling missing positions in the
 * caller's own buffer, trainings without points, replacing the output file whole, and number
 * formatting under a comma locale. The fixture class gives each test a temporary folder, plus
 * Write and Listing; Segments recovers the point indices from the written text by reading each
 * point's latitude back.
 */
#include "sync/VortanService.h"

#include "tests/support/CommaLocale.h"
#include "tests/support/TempFolder.h"
#include "tests/sync/gpx/TrainFixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;

namespace {

std::string ReadFile(const fs::path& p) { return test_files::readFile(p.string()); }

// The expected files carry the default product address; a build with another one expects
// that one in their place.
std::string Golden(const std::string& name) {
    std::string text = ReadFile(fs::path(GOLDEN_DIR) / name);
    const std::string placeholder = "http://www.example.com/";
    // The placeholder must be present: when find returns npos, replace throws std::out_of_range.
    text.replace(text.find(placeholder), placeholder.size(), SPINDRA_PRODUCT_URL);
    return text;
}

// The point indices (as the fixtures below number them) of each trkseg, in order.
std::vector<std::vector<int>> Segments(const std::string& gpx) {
    std::vector<std::vector<int>> segments;
    std::istringstream lines(gpx);
    for (std::string line; std::getline(lines, line);) {
        // A segment starts only at a line that is exactly four spaces and <trkseg>, so this relies
        // on the writer's indentation.
        if (line == "    <trkseg>") segments.emplace_back();
        const auto at = line.find("<trkpt lat=\"");
        if (at != std::string::npos)
            segments.back().push_back(static_cast<int>(std::llround(std::stod(line.substr(at + 12)) * 1e6)) - 1);
    }
    return segments;
}

class TrainGpxWriterTest : public ::testing::Test {
protected:
    void SetUp() override {}

    // Encodes the records afresh on each call, so later changes to the fixture take effect; with
    // setCounts false, the counts set by hand in the training record are kept.
    int Write(TrainFixture& f, const std::string& name, bool setCounts = true) {
        std::vector<uint8_t> records = f.Records(setCounts);
        const tagDB_SYSCOMM2 settings = f.Settings();
        return CVortanService::ConvertTrainToGPX((dir / name).string(), &settings, records.data(), records.size());
    }

    // Sorted so the listing does not depend on directory order; it also shows whether any stray
    // file was left in the folder.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (fs::directory_iterator it(dir), end; it != end; ++it)
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before dir because dir is initialised from it, and members are built in declaration
    // order.
    test_files::TempFolder tmp{"gpx-writer"};
    const fs::path dir = tmp.path();
};

TEST_F(TrainGpxWriterTest, WritesTheExpectedFilesByteForByte) {
    struct Case {
        const char* golden;
        TrainFixture (*train)();
    } cases[] = {{"one-point.gpx", OnePointTrain}, {"three-laps.gpx", ThreeLapTrain}, {"fill-up.gpx", FillUpTrain}};
    for (const Case& c : cases) {
        TrainFixture f = c.train();
        testing::internal::CaptureStderr();
        ASSERT_EQ(1, Write(f, c.golden)) << c.golden;
        // On success the writer writes exactly this one line to standard error.
        EXPECT_EQ("write file end\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(Golden(c.golden), ReadFile(dir / c.golden)) << c.golden;
    }
}

// Points are numbered by their latitude: point i lies (i + 1) millionths of a degree north.
TEST_F(TrainGpxWriterTest, PutsEveryPointOnceInTheFirstLapThatReachesItOrASegmentOfItsOwn) {
    struct Case {
        const char* what;
        int points;
        std::vector<std::pair<uint16_t, uint16_t>> laps;
        std::vector<std::vector<int>> segments;
    } cases[] = {
        {"two laps sharing a point", 10, {{0, 4}, {4, 9}}, {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}}},
        {"one lap", 4, {{0, 3}}, {{0, 1, 2, 3}}},
        {"no lap", 3, {}, {{0, 1, 2}}},
        {"no lap and no point", 0, {}, {}},
        {"points between laps", 10, {{0, 2}, {6, 9}}, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8, 9}}},
        {"points before the first lap", 5, {{2, 4}}, {{0, 1}, {2, 3, 4}}},
        {"points after the last lap", 5, {{0, 1}}, {{0, 1}, {2, 3, 4}}},
        {"a lap ending before it begins", 4, {{0, 1}, {3, 2}, {2, 3}}, {{0, 1}, {}, {2, 3}}},
        {"a lap repeating an earlier one", 5, {{0, 4}, {0, 4}}, {{0, 1, 2, 3, 4}, {}}},
        {"ranges beyond the last point", 5, {{0, 2}, {3, 65535}, {9, 12}}, {{0, 1, 2}, {3, 4}, {}}},
    };
    // Each point goes to the first lap whose range covers it and has not already taken it, and any
    // run of points no lap claims forms its own segment. For example, laps 0–2 and 6–9 over ten
    // points give 0–2, then 3–5, then 6–9. A lap with nothing left to take, a reversed one, or one
    // past the last point still yields an empty trkseg; an end of 65535 is cut to the last point.
    for (const Case& c : cases) {
        TrainFixture f;
        for (auto lap : c.laps)
            f.AddLap(lap.first, lap.second);
        for (int i = 0; i < c.points; ++i)
            f.AddPoint(i + 1, 1000);
        ASSERT_EQ(1, Write(f, "laps.gpx")) << c.what;
        EXPECT_EQ(c.segments, Segments(ReadFile(dir / "laps.gpx"))) << c.what;
    }
}

TEST_F(TrainGpxWriterTest, ReadsNoRecordBeyondTheBuffer) {
    // The point count claims far more than the buffer holds: the points that are there are
    // written, nothing beyond is read.
    TrainFixture f;
    f.AddLap(0, 1);
    // Only three points are in the buffer, so this lap stops at point 2.
    f.AddLap(2, 60000);
    for (int i = 0; i < 3; ++i)
        f.AddPoint(i + 1, 1000);
    f.train.cLapCnts = 2;
    // Counts are set by hand and Records(false) keeps them, so the training record claims 60000
    // points against three.
    f.train.wTotalPoint = 60000;
    ASSERT_EQ(1, Write(f, "clamped.gpx", false));
    std::vector<std::vector<int>> expected = {{0, 1}, {2}};
    EXPECT_EQ(expected, Segments(ReadFile(dir / "clamped.gpx")));

    // Laps claimed but none there.
    TrainFixture g;
    // A thousand laps are claimed, but nothing follows the training record: the write still
    // succeeds and has no segment.
    g.train.cLapCnts = 1000;
    ASSERT_EQ(1, Write(g, "no-laps.gpx", false));
    EXPECT_TRUE(Segments(ReadFile(dir / "no-laps.gpx")).empty());

    // Less than a training record: nothing is written.
    std::vector<uint8_t> stub(tagDB_TRAIN::kSize - 1);
    const tagDB_SYSCOMM2 settings = f.Settings();
    // One byte short of a training record: 0 is returned and no file is made.
    EXPECT_EQ(0, CVortanService::ConvertTrainToGPX((dir / "stub.gpx").string(), &settings, stub.data(), stub.size()));
    EXPECT_FALSE(fs::exists(dir / "stub.gpx"));
}

TEST_F(TrainGpxWriterTest, FillsMissingPositionsInTheBufferItself) {
    TrainFixture f = FillUpTrain();
    f.points[0].lSpeed = 77;
    std::vector<uint8_t> records = f.Records();
    const tagDB_SYSCOMM2 settings = f.Settings();
    ASSERT_EQ(1,
              CVortanService::ConvertTrainToGPX((dir / "f.gpx").string(), &settings, records.data(), records.size()));
    const int32_t lat[] = {52500000, 52500000, 52500000, 52600000, 52600000, 52600000, 52600000};
    // Byte offset of point 0 in the buffer: one training record followed by the single lap record.
    const std::size_t first = tagDB_TRAIN::kSize + tagDB_LAP::kSize;
    for (int i = 0; i < 7; ++i) {
        _TrackPoint p;
        ASSERT_TRUE(p.decode(records.data() + first + i * _TrackPoint::kSize, _TrackPoint::kSize));
        EXPECT_EQ(lat[i], p.lLatitude) << i;
        EXPECT_EQ(i == 0 ? 77 : 0, p.lSpeed) << i;  // only the position is copied
    }

    // Without any fix nothing changes.
    TrainFixture none;
    none.AddLap(0, 1);
    // Both points lack a fix, so there is nothing to copy and 0,0 is written as it stands.
    none.AddPoint(0, 0);
    none.AddPoint(0, 0);
    ASSERT_EQ(1, Write(none, "none.gpx"));
    const std::string text = ReadFile(dir / "none.gpx");
    EXPECT_NE(std::string::npos, text.find("<trkpt lat=\"0.000000\" lon=\"0.000000\">"));
}

TEST_F(TrainGpxWriterTest, ATrainWithoutPointsHasZeroBounds) {
    TrainFixture f;
    // A lap but no points: the bounds and minimum heart rate come out as 0, and the lap's trkseg
    // is written with nothing in it.
    f.AddLap(0, 0);
    ASSERT_EQ(1, Write(f, "empty.gpx"));
    const std::string text = ReadFile(dir / "empty.gpx");
    for (const char* line : {"<minlat>0.000000</minlat>", "<maxlon>0.000000</maxlon>", "<minheartrate>0</minheartrate>",
                             "<trkseg>\n    </trkseg>"})
        EXPECT_NE(std::string::npos, text.find(line)) << line;
}

TEST_F(TrainGpxWriterTest, TheFileAppearsWholeOrNotAtAll) {
    TrainFixture f = OnePointTrain();

    // No such folder, or a folder where the file should be: 0, and nothing is left behind.
    EXPECT_EQ(0, Write(f, "missing/x.gpx"));
    fs::create_directory(dir / "taken.gpx");
    EXPECT_EQ(0, Write(f, "taken.gpx"));
    // Only the directory is listed, so neither failure left a partial or temporary file behind.
    EXPECT_EQ(std::vector<std::string>{"taken.gpx"}, Listing());

    // An old file is replaced, and a symbolic link at the path is replaced, not followed.
    std::ofstream((dir / "old.gpx").string()) << "an old file that is much longer than nothing at all";
    std::ofstream((dir / "victim").string()) << "keep";
    fs::create_symlink(dir / "victim", dir / "link.gpx");
    ASSERT_EQ(1, Write(f, "old.gpx"));
    ASSERT_EQ(1, Write(f, "link.gpx"));
    EXPECT_EQ(Golden("one-point.gpx"), ReadFile(dir / "old.gpx"));
    EXPECT_EQ(Golden("one-point.gpx"), ReadFile(dir / "link.gpx"));
    EXPECT_FALSE(fs::is_symlink(dir / "link.gpx"));
    // The link's target keeps its content, so the write did not go through the link.
    EXPECT_EQ("keep", ReadFile(dir / "victim"));
    EXPECT_EQ((std::vector<std::string>{"link.gpx", "old.gpx", "taken.gpx", "victim"}), Listing());

    // A name as long as the folder allows.
    const std::string longest = std::string(251, 'n') + ".gpx";
    ASSERT_EQ(1, Write(f, longest));
    EXPECT_EQ(Golden("one-point.gpx"), ReadFile(dir / longest));
}

TEST_F(TrainGpxWriterTest, NumbersKeepTheirPointInACommaLocale) {
    int written = 0;
    {
        CommaLocale comma;
        // Guards the test itself: if the locale did not print commas, a match with the golden file
        // would prove nothing.
        ASSERT_TRUE(comma.writesDecimalComma());
        TrainFixture f = OnePointTrain();
        written = Write(f, "comma.gpx");
    }
    ASSERT_EQ(1, written);
    EXPECT_EQ(Golden("one-point.gpx"), ReadFile(dir / "comma.gpx"));
}

// Offsets are in tenths of a second: 9 stays in the same second and 10 adds one; 360000 is ten
// hours, which from 23:00 on 28 February lands on the 29th in 2012 but on 1 March in 2013;
// 51840000 is 60 days, and from 28 October that is 3 + 30 + 27 days, giving 27 December.
// Out-of-range fields with offset 0 are printed as they stand.
TEST(ConvertToUTC, CountsTheOffsetOnFromTheStartInAnyTimeZone) {
    // Worked out by hand on the calendar; tenths of a second below a whole second are
    // dropped, and offset 0 answers the device's fields as they stand.
    struct Case {
        int fields[6];
        uint64_t offset;
        const char* stamp;
    } cases[] = {
        {{2011, 5, 3, 14, 7, 9}, 0, "2011-05-03T14:07:09Z"},
        {{2011, 5, 3, 14, 7, 9}, 9, "2011-05-03T14:07:09Z"},
        {{2011, 5, 3, 14, 7, 9}, 10, "2011-05-03T14:07:10Z"},
        {{2011, 12, 31, 23, 59, 59}, 15, "2012-01-01T00:00:00Z"},
        {{2012, 2, 28, 23, 0, 0}, 360000, "2012-02-29T09:00:00Z"},
        {{2013, 2, 28, 23, 0, 0}, 360000, "2013-03-01T09:00:00Z"},
        {{2012, 3, 25, 1, 30, 0}, 360000, "2012-03-25T11:30:00Z"},  // no daylight-saving jump
        {{2012, 10, 28, 0, 0, 0}, 51840000, "2012-12-27T00:00:00Z"},
        {{2012, 13, 40, 25, 61, 61}, 0, "2012-13-40T25:61:61Z"},
    };
    const char* saved = getenv("TZ");
    const std::string previous = saved ? saved : "";
    // The same stamps are expected in every zone, so the conversion must not depend on the
    // process's local time.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Chatham"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const Case& c : cases) {
            TrainFixture f;
            f.SetStart(c.fields[0], c.fields[1], c.fields[2], c.fields[3], c.fields[4], c.fields[5]);
            // EXPECT rather than ASSERT, so a failure does not skip restoring TZ below.
            EXPECT_EQ(c.stamp, CVortanService::ConvertToUTC(&f.train, c.offset)) << zone << " " << c.stamp;
        }
    }
    // Puts TZ back, or removes it if it was unset, and tzset makes the following tests see the
    // original zone again.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
