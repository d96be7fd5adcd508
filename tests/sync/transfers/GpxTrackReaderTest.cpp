/*
 * Checks how ReadGpxTrackTables turns a GPX file into a training record, lap records and point
 * records, and which files it refuses. Each test builds a track with the GPX fixture, writes it
 * into a temporary folder, reads it with a distance function that the test supplies, and inspects
 * the resulting tables. One tables object serves every read within a test. The expected values
 * work out as tenths of a second for times, millionths of a degree for positions and hundredths of
 * a km/h for speeds.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sync/GpxTrackReader.h"
#include "tests/sync/transfers/GpxFixture.h"

namespace {

// A stand-in distance that makes sums easy to follow: 1 cm per millionth of a degree.
int64_t manhattan(const _TrackPoint& a, const _TrackPoint& b) {
    // The reader takes the result as centimetres: a step of 100 millionths returns 100 here and
    // counts as 1 m of lap distance below.
    return std::llabs(int64_t(b.lLatitude) - a.lLatitude) + std::llabs(int64_t(b.lLongitude) - a.lLongitude);
}

class GpxTrackReaderTest : public testing::Test {
protected:
    // Each call overwrites the same file and reads it into the shared tables.
    bool read(const GpxTrack& track) {
        const std::string path = folder.write("track.gpx", gpxText(track));
        return ReadGpxTrackTables(path, *tables, manhattan);
    }

    static GpxPoint at(const std::string& time) {
        GpxPoint p;
        p.time = time;
        return p;
    }

    TempFolder folder;
    // A test that needs a fresh set replaces this pointer, as TheSummaryMayFollowItsSegments does.
    std::unique_ptr<TrackTables> tables = std::make_unique<TrackTables>();
    const tagDB_TRAIN& train() const { return tables->m_dbTrain; }
    const tagDB_LAP& lap(std::size_t i) const { return tables->m_dbLap[i]; }
    const _TrackPoint& point(std::size_t i) const { return tables->m_tp[i]; }
};

}  // namespace

TEST_F(GpxTrackReaderTest, IntervalsAndTheSummaryTime) {
    struct Case {
        const char* timelength;  // nullptr: none in the summary
        uint32_t first, total;
    };
    // Without a summary, the total is the sum of the intervals, 50 + 20 = 70. A timelength in
    // seconds sets the total in tenths: "10" gives 100, and the 30 above the points' 70 goes to
    // the first point. "5" gives 50, which is below 70, so the first point keeps 0. "-5" gives 0.
    // The lap keeps 70 in every case.
    for (const Case& c : {Case{nullptr, 0, 70}, Case{"10", 30, 100}, Case{"5", 0, 50}, Case{"-5", 0, 0}}) {
        SCOPED_TRACE(c.timelength ? c.timelength : "no timelength");
        GpxTrack t;
        if (c.timelength) t.summary = {{"timelength", c.timelength}};
        t.segments = {{at("2012-05-06T10:00:00Z"), at("2012-05-06T10:00:05Z"), at("2012-05-06T10:00:07Z")}};
        ASSERT_TRUE(read(t));
        EXPECT_EQ(c.first, point(0).lIntervaltime);
        EXPECT_EQ(50u, point(1).lIntervaltime);
        EXPECT_EQ(20u, point(2).lIntervaltime);
        EXPECT_EQ(c.total, train().lTotalTime);
        EXPECT_EQ(70u, lap(0).lAccTime);
        EXPECT_EQ(70u, lap(0).lLapTime);
        EXPECT_EQ((std::vector<int>{12, 5, 6, 10, 0, 0}),
                  (std::vector<int>{train().cYear, train().cMonth, train().cDay, train().cHour, train().cMinute,
                                    train().cSecond}));
    }
}

TEST_F(GpxTrackReaderTest, IntervalsAcrossCalendarEdgesGapsAndClockSteps) {
    struct Case {
        const char* name;
        std::vector<std::string> times;
        std::vector<uint32_t> intervals;
    };
    // Intervals count from the previous stamped point: across a month or year end, 23:59:59 to
    // 00:00:01 is 20. An empty time counts 10, and the next stamp is still measured from 10:00:00.
    // A step back gives 0, and the next point counts from the earlier time (40). Offsets are
    // removed first, so 08:00:05Z, 08:00:15Z and 08:00:20Z give 100 and 50. A gap of 1.25 s comes
    // out as 12.
    const std::vector<Case> cases = {
        {"month end", {"2012-05-31T23:59:59Z", "2012-06-01T00:00:01Z"}, {0, 20}},
        {"year end", {"2012-12-31T23:59:59Z", "2013-01-01T00:00:01Z"}, {0, 20}},
        {"unstamped point between", {"2012-05-06T10:00:00Z", "", "2012-05-06T10:00:05Z"}, {0, 10, 50}},
        {"clock steps back", {"2012-05-06T10:00:10Z", "2012-05-06T10:00:00Z", "2012-05-06T10:00:04Z"}, {0, 0, 40}},
        {"offsets", {"2013-04-05T10:00:05+02:00", "2013-04-05T08:00:15Z", "2013-04-05T07:00:20-01:00"}, {0, 100, 50}},
        {"fractions", {"2012-05-06T10:00:05.5Z", "2012-05-06T10:00:06Z", "2012-05-06T10:00:07.25Z"}, {0, 5, 12}},
        {"unstamped last point", {"2012-05-06T10:00:00Z", "2012-05-06T10:00:01Z", " "}, {0, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpxTrack t;
        t.segments.emplace_back();
        for (const std::string& time : c.times)
            t.segments[0].push_back(at(time));
        ASSERT_TRUE(read(t));
        uint32_t sum = 0;
        for (std::size_t i = 0; i < c.intervals.size(); ++i) {
            EXPECT_EQ(c.intervals[i], point(i).lIntervaltime) << i;
            sum += c.intervals[i];
        }
        // The 10s given to unstamped points are part of this sum.
        EXPECT_EQ(sum, train().lTotalTime);
    }
}

// The training starts at the instant the first point's time names, in UTC and whole
// seconds, within the years its record holds (2000 to 2255). A track that starts at no such
// time, or holds a time that is no time stamp, is refused.
TEST_F(GpxTrackReaderTest, TheTrainingStartsAtTheInstantOfTheFirstTime) {
    struct Case {
        const char* first;
        const char* second;
        std::vector<int> start;  // year - 2000, month, day, hour, minute, second; empty: refused
    };
    // Offsets move the start into UTC. 23:30 on the last day of 1999 at -01:00 is 00:30 in 2000
    // and is kept. 00:30 in 2000 at +01:00 falls in 1999 and is refused. A time without a zone
    // reads as UTC, surrounding white space is skipped, and a fraction is dropped (.95 leaves
    // second 9). A second time that is no stamp refuses the whole track.
    const Case cases[] = {
        {"2000-01-01T00:00:00Z", "2000-01-01T00:00:01Z", {0, 1, 1, 0, 0, 0}},
        {"2255-12-31T23:59:59Z", "2255-12-31T23:59:59Z", {255, 12, 31, 23, 59, 59}},
        {"2013-04-05T10:00:05+02:00", "", {13, 4, 5, 8, 0, 5}},
        {"1999-12-31T23:30:00-01:00", "", {0, 1, 1, 0, 30, 0}},
        {"2012-02-29T07:08:09", "", {12, 2, 29, 7, 8, 9}},
        {"\n  2012-05-06T07:08:09.95Z\n", "", {12, 5, 6, 7, 8, 9}},
        {"1999-12-31T23:59:59Z", "2000-01-01T00:00:00Z", {}},
        {"2256-01-01T00:00:00Z", "", {}},
        {"2000-01-01T00:30:00+01:00", "", {}},
        {"", "2012-05-06T07:08:09Z", {}},
        {"noon", "", {}},
        {"2012-05-06T07:08:09Z tail", "", {}},
        {"2012-05-06 07:08:09", "", {}},
        {"2013-02-29T00:00:00Z", "", {}},
        {"2012-05-06T24:00:00Z", "", {}},
        {"2012-05-06T07:08:60Z", "", {}},
        {"2012-05-06T07:08:09.Z", "", {}},
        {"2012-05-06T07:08:09+14:01", "", {}},
        {"2012-05-06T07:08:09+0200", "", {}},
        {"2012-5-6T07:08:09Z", "", {}},
        {"2012-05-06T07:08:09Z", "later", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.first << "\", \"" << c.second << '"');
        GpxTrack t;
        t.segments = {{at(c.first), at(c.second)}};
        EXPECT_EQ(!c.start.empty(), read(t));
        if (c.start.empty()) continue;
        EXPECT_EQ(c.start, (std::vector<int>{train().cYear, train().cMonth, train().cDay, train().cHour,
                                             train().cMinute, train().cSecond}));
        // The first time is kept as the file spells it, white space included.
        EXPECT_EQ(c.first, tables->firstTime);
    }
}

TEST_F(GpxTrackReaderTest, ConvertsPointValues) {
    GpxTrack t;
    GpxPoint a;
    a.lat = "45.5";
    a.lon = "-45.5";
    a.ele = "100.5";
    a.speed = "2.5";
    a.cadence = "12.75";
    a.heartrate = "130";
    GpxPoint b;
    b.ele = "-100.5";
    b.speed = "";
    b.cadence = "";
    b.heartrate = "";
    GpxPoint c;
    c.ele = "100.4";
    t.segments = {{a, b, c}};
    ASSERT_TRUE(read(t));
    // Degrees become millionths: 45.5 gives 45500000.
    EXPECT_EQ(45500000, point(0).lLatitude);
    EXPECT_EQ(-45500000, point(0).lLongitude);
    // Altitudes round halves away from zero: 100.5 gives 101, -100.5 gives -101, and 100.4 gives
    // 100.
    EXPECT_EQ(101, point(0).sAltitude);
    EXPECT_EQ(-101, point(1).sAltitude);
    EXPECT_EQ(100, point(2).sAltitude);
    // Metres per second times 360: 2.5 gives 900, and an empty value gives 0.
    EXPECT_EQ(900, point(0).lSpeed);
    EXPECT_EQ(0, point(1).lSpeed);
    // Cadence drops its fraction.
    EXPECT_EQ(12, point(0).wCadence);
    EXPECT_EQ(130, point(0).cHeartRate);
}

TEST_F(GpxTrackReaderTest, ClimbsAreCountedInStepsOfTenMetresUnlessTheSummaryHasThem) {
    GpxTrack t;
    t.segments.emplace_back();
    for (const char* ele : {"100", "105", "109", "110", "101", "100"}) {
        GpxPoint p;
        p.ele = ele;
        t.segments[0].push_back(p);
    }
    ASSERT_TRUE(read(t));
    // The climb from 100 to 110 counts 10 and the way back down counts 10. The training and its
    // only lap take their altitude range from the same points.
    EXPECT_EQ(10, train().wTotalAscent);
    EXPECT_EQ(10, train().wTotalDescent);
    EXPECT_EQ(100, train().sMinAltitude);
    EXPECT_EQ(110, train().sMaxAltitude);
    EXPECT_EQ(100, lap(0).sMinAltitude);
    EXPECT_EQ(110, lap(0).sMaxAltitude);

    // A file this system wrote carries both sums: they stand, nothing is added to them.
    t.summary = {{"totalascent", "250.7"}, {"totaldescent", "240"}};
    ASSERT_TRUE(read(t));
    // Summary sums lose their fraction: 250.7 gives 250.
    EXPECT_EQ(250, train().wTotalAscent);
    EXPECT_EQ(240, train().wTotalDescent);
}

TEST_F(GpxTrackReaderTest, SummaryExtremesAreWidenedByThePointsNeverReplaced) {
    GpxTrack t;
    // The summary's maxspeed uses the same factor as the points: 12.75 gives 4590.
    t.summary = {{"maxspeed", "12.75"}, {"minaltitude", "105.5"}, {"maxaltitude", "200"}, {"maxheartrate", "140"},
                 {"maxcadence", "80"},  {"avgheartrate", "99"},   {"calories", "321"},    {"length", "12345"}};
    GpxPoint a;
    a.ele = "100";
    a.speed = "0";
    a.heartrate = "0";
    a.cadence = "0";
    GpxPoint b;
    b.ele = "150";
    b.speed = "20";  // 7200, above the summary's 4590
    b.heartrate = "120";
    b.cadence = "90";
    GpxPoint c = b;
    c.heartrate = "130";
    c.cadence = "70";
    c.lat = "52.000010";
    t.segments = {{a, b, c}};
    ASSERT_TRUE(read(t));
    EXPECT_EQ(7200, train().lMaxSpeed);
    EXPECT_EQ(100, train().sMinAltitude);  // from 106 down to the point's 100
    EXPECT_EQ(200, train().sMaxAltitude);
    // The summary's 140 stays above the points' 130. The points' cadence of 90 replaces the
    // summary's 80.
    EXPECT_EQ(140, train().cMaxHeart);
    EXPECT_EQ(90, train().wMaxCadence);
    // The average heart rate stands as the summary gives it. The average cadence has no summary
    // value and comes from the points.
    EXPECT_EQ(99, train().cAvgHeart);
    EXPECT_EQ(80, train().wAvgCadence);  // (90 + 70) / 2, the 0 not counted
    EXPECT_EQ(321, train().wCalories);
    EXPECT_EQ(12345u, train().lTotalDist);
    // The lap knows only its points.
    EXPECT_EQ(7200, lap(0).lMaxSpeed);
    EXPECT_EQ(130, lap(0).cMaxHeart);
    // (120 + 130) / 2: the zero is left out, and the summary's 99 does not reach the lap.
    EXPECT_EQ(125, lap(0).cAvgHeart);
    EXPECT_EQ(100, lap(0).sMinAltitude);
    EXPECT_EQ(150, lap(0).sMaxAltitude);
    EXPECT_EQ(0u, lap(0).lLapDist);  // 10 cm round to 0 m

    t.summary = {{"maxspeed", "12.75"}};
    t.segments = {{a}};
    ASSERT_TRUE(read(t));
    // With one point at speed 0, the summary's maximum is all there is.
    EXPECT_EQ(4590, train().lMaxSpeed);
}

TEST_F(GpxTrackReaderTest, EverySegmentBecomesALapWithItsOwnRange) {
    GpxTrack t;
    int minute = 0;
    auto seg = [&minute](int n, int latStep) {
        std::vector<GpxPoint> s;
        for (int i = 0; i < n; ++i) {
            GpxPoint p;
            char buf[64];
            snprintf(buf, sizeof buf, "52.%06d", latStep * ++minute);
            p.lat = buf;
            snprintf(buf, sizeof buf, "2012-05-06T10:%02d:00Z", minute);
            p.time = buf;
            s.push_back(p);
        }
        return s;
    };
    // The empty segment makes no lap, so three laps hold six points. Minutes keep counting across
    // segments, so the times run from 10:01 to 10:06 and each point's latitude rises by 100
    // millionths.
    t.segments = {seg(2, 100), {}, seg(3, 100), seg(1, 100)};
    ASSERT_TRUE(read(t));
    EXPECT_EQ(3, train().cLapCnts);
    EXPECT_EQ(6, train().wTotalPoint);
    const std::vector<std::pair<int, int>> ranges = {{0, 1}, {2, 4}, {5, 5}};
    // Lap 1 includes the step from 10:02 to its first point at 10:03, which makes 1800. Lap 0
    // starts at interval 0 and has 600.
    const std::vector<uint32_t> lapTimes = {600, 1800, 600};
    uint32_t acc = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        acc += lapTimes[k];
        EXPECT_EQ(ranges[k].first, lap(k).wStartPt);
        EXPECT_EQ(ranges[k].second, lap(k).wEndPt);
        EXPECT_EQ(lapTimes[k], lap(k).lLapTime);
        EXPECT_EQ(acc, lap(k).lAccTime);
    }
    EXPECT_EQ(3000u, train().lTotalTime);
    // 100 millionths of a degree (1 m with the stand-in distance) between neighbours; the
    // step into a lap belongs to that lap.
    EXPECT_EQ(5u, train().lTotalDist);
    EXPECT_EQ(1u, lap(0).lLapDist);
    EXPECT_EQ(3u, lap(1).lLapDist);
    EXPECT_EQ(1u, lap(2).lLapDist);
    // The slot after the last lap keeps a zero end point.
    EXPECT_EQ(0u, lap(3).wEndPt);
}

TEST_F(GpxTrackReaderTest, PointsWithoutAFixTakeANeighboursPosition) {
    GpxTrack t;
    GpxPoint none;
    none.lat = "0";
    none.lon = "0";
    GpxPoint a;
    a.lat = "1.0";
    a.lon = "2.0";
    GpxPoint b;
    b.lat = "-3.0";
    b.lon = "4.0";
    // A point at 0, 0 has no fix. A point before a fix takes the next fix: a for the first two
    // points, b for the one between a and b. Points after the last fix take b.
    t.segments = {{none, none, a, none, b, none, none}};
    ASSERT_TRUE(read(t));
    const std::vector<int32_t> lats = {1000000, 1000000, 1000000, -3000000, -3000000, -3000000, -3000000};
    for (std::size_t i = 0; i < lats.size(); ++i)
        EXPECT_EQ(lats[i], point(i).lLatitude) << i;

    t.segments = {{none, none}};
    ASSERT_TRUE(read(t));
    EXPECT_EQ(0, point(1).lLatitude);
}

// Other GPX writers leave out what they do not measure: a point reads with 0 for any of
// its values that the device record can hold as 0, and every point is read.
TEST_F(GpxTrackReaderTest, AbsentPointValuesReadAsZero) {
    GpxPoint full = at("2012-05-06T10:00:00Z");
    full.ele = "120";
    full.speed = "2.5";
    full.cadence = "77";
    full.heartrate = "130";
    struct Case {
        const char* name;
        void (*strip)(GpxPoint&);
        int16_t ele;
        int32_t speed;
        uint16_t cadence;
        uint8_t heart;
    };
    const std::vector<Case> cases = {
        {"no heartrate", [](GpxPoint& p) { p.heartrate = kAbsent; }, 120, 900, 77, 0},
        {"no cadence", [](GpxPoint& p) { p.cadence = kAbsent; }, 120, 900, 0, 130},
        {"no speed", [](GpxPoint& p) { p.speed = kAbsent; }, 120, 0, 77, 130},
        {"no ele", [](GpxPoint& p) { p.ele = kAbsent; }, 0, 900, 77, 130},
        {"no extensions", [](GpxPoint& p) { p.extensions = false; }, 120, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpxPoint middle = full;
        middle.time = "2012-05-06T10:00:05Z";
        c.strip(middle);
        GpxPoint last = full;
        last.time = "2012-05-06T10:00:09Z";
        GpxTrack t;
        // The second segment repeats the last point, giving four points in two laps. Point 2 keeps
        // its heart rate whatever was stripped from point 1.
        t.segments = {{full, middle, last}, {last}};
        t.extraSegmentChild = "<extensions/>";  // not a point: skipped
        ASSERT_TRUE(read(t));
        EXPECT_EQ(4, train().wTotalPoint);
        EXPECT_EQ(2, train().cLapCnts);
        EXPECT_EQ(c.ele, point(1).sAltitude);
        EXPECT_EQ(c.speed, point(1).lSpeed);
        EXPECT_EQ(c.cadence, point(1).wCadence);
        EXPECT_EQ(c.heart, point(1).cHeartRate);
        EXPECT_EQ(50u, point(1).lIntervaltime);
        EXPECT_EQ(130, point(2).cHeartRate);
        EXPECT_EQ(2, lap(0).wEndPt);
        EXPECT_EQ(90u, lap(0).lAccTime);  // closed: the lap ran to its end
        EXPECT_EQ(120, lap(0).sMaxAltitude);
    }
}

TEST_F(GpxTrackReaderTest, RefusesFilesWithNothingToSend) {
    struct Case {
        const char* name;
        std::string text;
    };
    GpxTrack noSummary;
    noSummary.withSummary = false;
    noSummary.segments = {{GpxPoint()}};
    GpxTrack noPoints;
    // Both a trk without its extensions block and a segment without points are refused.
    noPoints.segments = {{}};
    // A point without its position or its time is malformed: nothing of the file is sent,
    // wherever the point stands.
    auto withBrokenPoint = [](void (*breakIt)(GpxPoint&)) {
        GpxTrack t;
        // The broken point comes after two good points, in the second segment.
        t.segments = {{GpxPoint(), GpxPoint()}, {GpxPoint()}};
        breakIt(t.segments[1][0]);
        return gpxText(t);
    };
    const std::vector<Case> cases = {
        {"not XML", "this is not a track"},
        {"no track summary", gpxText(noSummary)},
        {"no points", gpxText(noPoints)},
        {"no trk", "<?xml version=\"1.0\"?><gpx/>"},
        {"a point without lat", withBrokenPoint([](GpxPoint& p) { p.lat = kAbsent; })},
        {"a point without lon", withBrokenPoint([](GpxPoint& p) { p.lon = kAbsent; })},
        {"a point without time", withBrokenPoint([](GpxPoint& p) { p.time = kAbsent; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write("bad.gpx", c.text);
        EXPECT_FALSE(ReadGpxTrackTables(path, *tables, manhattan));
        EXPECT_EQ(0, train().wTotalPoint);
    }
    // A path with no file behind it is refused as well.
    EXPECT_FALSE(ReadGpxTrackTables(folder.file("missing.gpx"), *tables, manhattan));
}

TEST_F(GpxTrackReaderTest, RefusesMorePointsOrLapsThanTheCountsCarry) {
    const std::string point =
        "<trkpt lat=\"1\" lon=\"1\"><ele>1</ele><time></time><extensions><speed>0</speed>"
        "<cadence>0</cadence><heartrate>0</heartrate></extensions></trkpt>";
    // Only the first point gets a time, and the rest are unstamped. An empty extensions block
    // counts as the summary.
    auto file = [&](std::size_t segments, std::size_t perSegment) {
        std::string s = "<gpx><trk><extensions/>";
        std::string seg = "<trkseg>";
        for (std::size_t i = 0; i < perSegment; ++i)
            seg += point;
        seg += "</trkseg>";
        for (std::size_t k = 0; k < segments; ++k)
            s += seg;
        s += "</trk></gpx>";
        // The training starts at the first point's time.
        return s.replace(s.find("<time></time>"), 13, "<time>2012-05-06T07:08:09Z</time>");
    };
    struct Case {
        std::size_t segments, perSegment;
        bool accepted;
    };
    // 65535 points in one lap fit, and so do 7000 one-point laps. One more of either is refused.
    for (const Case& c : {Case{1, 65535, true}, Case{1, 65536, false}, Case{7000, 1, true}, Case{7001, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.segments << " x " << c.perSegment);
        const std::string path = folder.write("long.gpx", file(c.segments, c.perSegment));
        EXPECT_EQ(c.accepted, ReadGpxTrackTables(path, *tables, manhattan));
        // A refusal right after an accepted file also reads as 0 points.
        EXPECT_EQ(c.accepted ? c.segments * c.perSegment : 0u, train().wTotalPoint);
    }
}

namespace {

// A summary written after the segments it sums up (GPX writers differ in the order) reads
// as one written before them.
TEST_F(GpxTrackReaderTest, TheSummaryMayFollowItsSegments) {
    GpxTrack track;
    track.summary = {{"length", "777"}, {"timelength", "100"}, {"maxspeed", "20"}, {"avgheartrate", "99"}};
    // The moved latitude and the heart rate make the distance and heart fields differ from a run
    // of default points.
    track.segments = {{at("2012-05-06T10:00:00Z"), at("2012-05-06T10:00:05Z")}, {at("2012-05-06T10:00:07Z")}};
    track.segments[0][1].lat = "52.5";
    track.segments[1][0].heartrate = "140";
    ASSERT_TRUE(read(track));
    // The summary's 777 stands, although the half degree of latitude would give 5000 m.
    EXPECT_EQ(train().lTotalDist, 777u);
    const std::vector<uint8_t> trainBytes = tables->encodedTrain(), lapBytes = tables->encodedLaps(),
                               pointBytes = tables->encodedPoints();

    std::string text = gpxText(track);
    // The summary runs from the indented extensions tag to the first trkseg. It is cut out and put
    // back before the closing trk tag.
    const std::size_t from = text.find("    <extensions>"), to = text.find("    <trkseg>");
    const std::string summary = text.substr(from, to - from);
    text.erase(from, summary.size());
    text.insert(text.find("  </trk>"), summary);
    ASSERT_GT(text.find("<extensions>\n      <length>"), text.find("</trkseg>"));
    // A fresh set, so no values left from the first read can make the encodings match.
    tables = std::make_unique<TrackTables>();
    ASSERT_TRUE(ReadGpxTrackTables(folder.write("late.gpx", text), *tables, manhattan));
    EXPECT_EQ(tables->encodedTrain(), trainBytes);
    EXPECT_EQ(tables->encodedLaps(), lapBytes);
    EXPECT_EQ(tables->encodedPoints(), pointBytes);
}

}  // namespace
