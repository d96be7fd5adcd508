#include "sync/GpxTrackReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "common/FirstTexts.h"
#include "common/XmlStream.h"
#include "framework/LogText.h"
#include "framework/NumberText.h"
#include "sync/CopyFileService.h"
#include "sync/protocol/GpxTimeText.h"

namespace {

// A point lacks its position or its time: the file is malformed.
struct MissingNode : std::runtime_error {
    MissingNode() : std::runtime_error("missing node") {}
};

// A point's time means no instant, or the first point's is none a training can start at.
struct UnfitTime : std::runtime_error {
    explicit UnfitTime(const std::string& why) : std::runtime_error(why) {}
};

// Real to integer the way a C cast truncates, without undefined behaviour for values
// beyond 64 bits; the caller then cuts to its field's width.
int64_t truncToInt(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return static_cast<int64_t>(v);
}

int64_t roundAway(double v) { return truncToInt(v > 0 ? v + 0.5 : v - 0.5); }

// Numbers as atof and atol read them, "." as the decimal mark in every locale.
double realOf(const std::string& text) { return FB::RealOf(text.c_str()); }

long long intOf(const std::string& text) { return FB::IntegerOf(text.c_str()); }

// Degrees to millionths of a degree.
int32_t coordinateOf(const std::string& text) {
    if (text.empty()) return 0;
    return static_cast<int32_t>(roundAway(realOf(text) * 1000000.0));
}

// Metres per second to 0.01 km/h.
int32_t speedOf(const std::string& text) { return static_cast<int32_t>(truncToInt(realOf(text) * 360.0 + 0.5)); }

const std::string& textAt(const FirstTexts& node, const char* path) {
    const std::string* text = node.find(path);
    if (!text) throw MissingNode();
    return *text;
}

// A value the device record holds as 0 when the file does not give it: an absent element
// reads as an empty one.
std::string optionalTextAt(const FirstTexts& node, const char* path) {
    const std::string* text = node.find(path);
    return text ? *text : std::string();
}

// What a point and the track's summary are read from.
FirstTexts pointTexts() {
    return FirstTexts({"<xmlattr>.lat", "<xmlattr>.lon", "ele", "time", "extensions.speed", "extensions.cadence",
                       "extensions.heartrate"});
}

FirstTexts summaryTexts() {
    return FirstTexts({"length", "timelength", "maxspeed", "minaltitude", "maxaltitude", "totalascent", "totaldescent",
                       "calories", "avgcadence", "maxcadence", "avgheartrate", "maxheartrate"});
}

// Seconds as tenths of a second in a 32-bit field: held at its ends, never overflowing.
uint32_t tenthsOf(int64_t seconds) {
    if (seconds <= 0) return 0;
    if (seconds > int64_t{UINT32_MAX / 10}) return UINT32_MAX;
    return static_cast<uint32_t>(seconds * 10);
}

// The tenths of a second from one instant to a later one in a 32-bit field; a clock that
// went back gives no time.
uint32_t tenthsBetween(int64_t from, int64_t to) {
    if (to <= from) return 0;
    if (to - from > int64_t{UINT32_MAX}) return UINT32_MAX;
    return static_cast<uint32_t>(to - from);
}

uint32_t saturatedSum(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

// An extreme that starts unset, or from the summary's value, and is widened by the points.
template <class T>
struct Extreme {
    bool set = false;
    T value{};
    void start(T v) {
        set = true;
        value = v;
    }
    void widenUp(T v) {
        if (!set || v > value) start(v);
    }
    void widenDown(T v) {
        if (!set || v < value) start(v);
    }
};

struct Average {
    long sum = 0;
    long count = 0;
    void add(long v) {
        if (v > 0) {
            sum += v;
            ++count;
        }
    }
    long value() const { return count ? sum / count : 0; }
};

// One point as it counts towards the totals: its record, which of the values that may be
// left out the file gave, and what it adds to distance and time.
struct PointStep {
    const _TrackPoint& point;
    bool altitude, speed, cadence, heart;
    double distanceCm;  // from the point before it
    uint32_t interval;
};

// The running totals of a stretch of points: the track keeps one, and so does each lap.
struct Tally {
    Extreme<int32_t> maxSpeed;
    Extreme<uint8_t> maxHeart;
    Extreme<uint16_t> maxCadence;
    Extreme<int16_t> minAltitude, maxAltitude;
    Average heart, cadence;
    double distanceCm = 0;
    uint32_t time = 0;
    // Climbs count in steps of at least 10 m from the altitude of the last one counted.
    bool climbSet = false;
    int climbRef = 0;
    uint32_t ascent = 0, descent = 0;

    void add(const PointStep& step) {
        const _TrackPoint& p = step.point;
        distanceCm += step.distanceCm;
        time = saturatedSum(time, step.interval);
        if (step.altitude) {
            minAltitude.widenDown(p.sAltitude);
            maxAltitude.widenUp(p.sAltitude);
            climb(p.sAltitude);
        }
        if (step.speed) maxSpeed.widenUp(p.lSpeed);
        if (step.cadence) {
            cadence.add(p.wCadence);
            maxCadence.widenUp(p.wCadence);
        }
        if (step.heart) {
            heart.add(p.cHeartRate);
            maxHeart.widenUp(p.cHeartRate);
        }
    }

private:
    void climb(int altitude) {
        if (!climbSet) {
            climbSet = true;
            climbRef = altitude;
        } else if (altitude >= climbRef + 10) {
            ascent += static_cast<uint32_t>(altitude - climbRef);
            climbRef = altitude;
        } else if (altitude <= climbRef - 10) {
            descent += static_cast<uint32_t>(climbRef - altitude);
            climbRef = altitude;
        }
    }
};

uint32_t metresOf(double cm) { return static_cast<uint32_t>(truncToInt(cm / 100 + 0.5)); }

// A summary value that the file may or may not give.
template <class T>
struct Given {
    bool set = false;
    T value{};
    Given& operator=(T v) {
        set = true;
        value = v;
        return *this;
    }
    explicit operator bool() const { return set; }
    T operator*() const { return value; }
};

struct Summary {
    Given<uint32_t> length, timelength;
    Given<uint16_t> totalAscent, totalDescent, avgCadence;
    Given<uint8_t> avgHeart;
};

// Reads the track as the file streams by: the first trk of the gpx root, its summary (the
// first extensions) and every trkseg that holds trkpt children, one lap each. Points are
// turned into records as they close, so memory holds the tables and one point's texts. A
// summary that only follows the points it applies to is read first, in a second pass.
class Reader : public XmlStream::Handler {
public:
    Reader(TrackTables& t, const TrackDistance& distance, bool logSteps, const FirstTexts* summaryInHand)
        : m_t(t),
          m_distance(distance),
          m_logSteps(logSteps),
          m_summaryTexts(summaryInHand ? *summaryInHand : summaryTexts()) {
        if (summaryInHand) readSummary(*summaryInHand);
        m_haveSummary = summaryInHand != nullptr;
    }

    enum Outcome { Read, Refused, SummaryLate };
    Outcome read(const std::string& path);
    const FirstTexts& summary() const { return m_summaryTexts; }

    void start(const char* name, const XmlStream::Attributes& attributes, int depth) override;
    void text(const char* data, std::size_t size) override;
    void end(int depth) override;

private:
    // The innermost element of the track's layout that is open, and its depth: the summary
    // and a segment both lie in the track, a point in a segment.
    enum Place { InDocument, InGpx, InTrack, InSummary, InSegment, InPoint };
    static int depthOf(Place place) {
        static const int kDepths[] = {0, 1, 2, 3, 3, 4};
        return kDepths[place];
    }

    // A line of the reading's log, when it logs its steps.
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logv(const char* format, va_list args) const;
    // Gives the file up, saying why; the reading ends as a refusal.
    void refuse(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    void pointClosed();
    void segmentClosed();
    void readSummary(const FirstTexts& ext);
    void openLap(std::size_t first);
    void readPoint(std::size_t index);
    void readPosition(_TrackPoint& p);
    bool readAltitude(_TrackPoint& p);
    uint32_t readTime(_TrackPoint& p, std::size_t index);
    void startAt(const std::string& time);
    bool readSpeed(_TrackPoint& p);
    bool readCadence(_TrackPoint& p);
    bool readHeart(_TrackPoint& p);
    void closeLap();
    void finish();
    void fillPositions();

    TrackTables& m_t;
    const TrackDistance& m_distance;
    const bool m_logSteps;
    XmlStream* m_stream = nullptr;
    std::string m_path;

    // Where the stream stands.
    Place m_place = InDocument;
    bool m_trackSeen = false, m_summarySeen = false;
    FirstTexts m_summaryTexts;
    FirstTexts m_pointTexts = pointTexts();
    bool m_haveSummary = false;
    bool m_pointBeforeSummary = false;

    // What has been read. A point's index is the count of points before it.
    std::size_t m_points = 0;
    std::size_t m_segmentStart = 0;  // the count of points when the open segment began
    std::size_t m_laps = 0;
    Summary m_summary;
    Tally m_track, m_lap;
    int64_t m_lastStamp = 0;  // tenths of a second, of the last point with a time
};

void Reader::logv(const char* format, va_list args) const {
    if (m_logSteps) vfprintf(stderr, format, args);
}

void Reader::log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    logv(format, args);
    va_end(args);
}

void Reader::refuse(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    logv(format, args);
    va_end(args);
    m_stream->refuse();
}

Reader::Outcome Reader::read(const std::string& path) {
    XmlStream stream(*this);
    m_stream = &stream;
    m_path = path;
    const XmlStream::Result result = stream.readFile(path);
    m_stream = nullptr;
    if (result != XmlStream::Complete) return Refused;
    if (!m_summarySeen && !m_haveSummary) {
        log("GetNodeCount - can not get node:%s\n", FB::LogText(path).c_str());
        return Refused;
    }
    if (m_pointBeforeSummary) return SummaryLate;

    finish();
    if (m_t.m_dbTrain.wTotalPoint == 0) return Refused;
    fillPositions();
    return Read;
}

void Reader::start(const char* name, const XmlStream::Attributes& attributes, int depth) {
    if (m_place == InPoint) {
        m_pointTexts.start(name, attributes);
    } else if (m_place == InSummary) {
        m_summaryTexts.start(name, attributes);
    } else if (depth == depthOf(m_place) + 1) {
        const std::string element = name;
        if (m_place == InDocument && element == "gpx") {
            m_place = InGpx;
        } else if (m_place == InGpx && !m_trackSeen && element == "trk") {
            m_place = InTrack;
            m_trackSeen = true;
        } else if (m_place == InTrack && !m_summarySeen && element == "extensions") {
            m_place = InSummary;
            m_summarySeen = true;
            m_summaryTexts.begin(&attributes);
        } else if (m_place == InTrack && element == "trkseg") {
            m_place = InSegment;
            m_segmentStart = m_points;
        } else if (m_place == InSegment && element == "trkpt") {
            m_place = InPoint;
            m_pointTexts.begin(&attributes);
        }
    }
}

void Reader::text(const char* data, std::size_t size) {
    FirstTexts* texts = m_place == InPoint ? &m_pointTexts : m_place == InSummary ? &m_summaryTexts : nullptr;
    if (texts && !texts->text(data, size))
        refuse("** GPX track refused: a value longer than %zu bytes\n", FirstTexts::kTextLimit);
}

void Reader::end(int depth) {
    if (depth != depthOf(m_place)) {
        if (m_place == InPoint) m_pointTexts.end();
        if (m_place == InSummary) m_summaryTexts.end();
        return;
    }
    switch (m_place) {
    case InPoint:
        m_place = InSegment;
        pointClosed();
        break;
    case InSummary:
        m_place = InTrack;
        if (!m_haveSummary && !m_pointBeforeSummary) {
            readSummary(m_summaryTexts);
            m_haveSummary = true;
        }
        break;
    case InSegment:
        m_place = InTrack;
        segmentClosed();
        break;
    case InTrack:
        m_place = InGpx;
        break;
    case InGpx:
    case InDocument:
        m_place = InDocument;
        break;
    }
}

// Segments with points become laps. Nothing is written past the tables, and the counts
// fit their 16-bit fields: a longer track is refused.
void Reader::pointClosed() {
    const std::size_t index = m_points++;
    const bool firstOfLap = index == m_segmentStart;
    if (firstOfLap) ++m_laps;
    if (m_points > TrackTables::kMaxPoints || m_laps > TrackTables::kLapRoom) {
        refuse("** GPX track refused: more than %zu points or %zu laps\n", TrackTables::kMaxPoints,
               TrackTables::kLapRoom);
        return;
    }
    if (!m_haveSummary) m_pointBeforeSummary = true;
    if (m_pointBeforeSummary) return;
    try {
        if (firstOfLap) openLap(index);
        readPoint(index);
    } catch (const MissingNode&) {
        // Sending the points before the fault and reporting success would lose the rest.
        refuse("GetNodeCount - can not get node:%s\n", FB::LogText(m_path).c_str());
    } catch (const UnfitTime& e) {
        refuse("** GPX track refused: %s\n", e.what());
    }
}

void Reader::segmentClosed() {
    if (m_points > m_segmentStart && !m_pointBeforeSummary) closeLap();
}

void Reader::readSummary(const FirstTexts& ext) {
    if (auto v = ext.find("length")) {
        log("gpx.trk.extensions.length:%s\n", FB::LogText(*v).c_str());
        m_summary.length = static_cast<uint32_t>(intOf(*v));
    }
    if (auto v = ext.find("timelength")) m_summary.timelength = tenthsOf(intOf(*v));
    if (auto v = ext.find("maxspeed")) m_track.maxSpeed.start(speedOf(*v));
    if (auto v = ext.find("minaltitude")) m_track.minAltitude.start(static_cast<int16_t>(roundAway(realOf(*v))));
    if (auto v = ext.find("maxaltitude")) m_track.maxAltitude.start(static_cast<int16_t>(roundAway(realOf(*v))));
    if (auto v = ext.find("totalascent")) m_summary.totalAscent = static_cast<uint16_t>(truncToInt(realOf(*v)));
    if (auto v = ext.find("totaldescent")) m_summary.totalDescent = static_cast<uint16_t>(intOf(*v));
    if (auto v = ext.find("calories")) m_t.m_dbTrain.wCalories = static_cast<uint16_t>(intOf(*v));
    if (auto v = ext.find("avgcadence")) m_summary.avgCadence = static_cast<uint16_t>(intOf(*v));
    if (auto v = ext.find("maxcadence")) m_track.maxCadence.start(static_cast<uint16_t>(intOf(*v)));
    if (auto v = ext.find("avgheartrate")) m_summary.avgHeart = static_cast<uint8_t>(intOf(*v));
    if (auto v = ext.find("maxheartrate")) m_track.maxHeart.start(static_cast<uint8_t>(intOf(*v)));
}

void Reader::openLap(std::size_t first) {
    m_lap = Tally();
    m_t.m_dbLap[m_laps - 1].wStartPt = static_cast<uint16_t>(first);
}

// A point's values into its record, then into the track's and the lap's totals.
void Reader::readPoint(std::size_t index) {
    _TrackPoint& p = m_t.m_tp[index];
    readPosition(p);
    // Measured between the positions as read, before points without a fix are filled in.
    const double distanceCm = index > 0 ? static_cast<double>(m_distance(m_t.m_tp[index - 1], p)) : 0;
    const bool altitude = readAltitude(p);
    const uint32_t interval = readTime(p, index);
    const bool speed = readSpeed(p);
    const bool cadence = readCadence(p);
    const bool heart = readHeart(p);
    const PointStep step{p, altitude, speed, cadence, heart, distanceCm, interval};
    m_track.add(step);
    m_lap.add(step);
}

void Reader::readPosition(_TrackPoint& p) {
    const std::string& lat = textAt(m_pointTexts, "<xmlattr>.lat");
    log("<xmlattr>.lat:%s\n", FB::LogText(lat).c_str());
    p.lLatitude = coordinateOf(lat);
    const std::string& lon = textAt(m_pointTexts, "<xmlattr>.lon");
    log("<xmlattr>.lon:%s\n", FB::LogText(lon).c_str());
    p.lLongitude = coordinateOf(lon);
}

bool Reader::readAltitude(_TrackPoint& p) {
    const std::string ele = optionalTextAt(m_pointTexts, "ele");
    if (ele.empty()) return false;
    p.sAltitude = static_cast<int16_t>(roundAway(realOf(ele)));
    return true;
}

// The point's interval from the last time stamp read; the first point's time starts the
// training instead. A later point without a time counts one second.
uint32_t Reader::readTime(_TrackPoint& p, std::size_t index) {
    const std::string& time = textAt(m_pointTexts, "time");
    int64_t stamp = 0;
    const bool stamped = ReadGpxTime(time, stamp);
    if (!stamped && time.find_first_not_of(" \t\r\n") != std::string::npos)
        throw UnfitTime("point " + std::to_string(index) + "'s time is no time stamp: " + FB::LogText(time));
    uint32_t interval = 0;
    if (index == 0) {
        startAt(time);
    } else if (stamped) {
        interval = tenthsBetween(m_lastStamp, stamp);
        log("lIntervaltime:%d,ptIndex:%d \n", static_cast<int>(interval), static_cast<int>(index));
    } else {
        interval = 10;
    }
    if (stamped) m_lastStamp = stamp;
    p.lIntervaltime = interval;
    return interval;
}

// The training starts at the first point's time, as the instant it names in UTC, in whole
// seconds. Its record holds the years 2000 to 2255: a track that starts at another time, or
// at none, would be listed under a time it does not mean (1999 as 2255, no time as the
// moment of the upload), so it is refused.
void Reader::startAt(const std::string& time) {
    std::string text = time;
    struct tm start = {};
    if (!CCopyFileService::StrToDateTime(text, &start) || start.tm_year < 2000 || start.tm_year > 2255)
        throw UnfitTime("the first point's time is none a training can start at: " + FB::LogText(time));
    m_t.firstTime = time;
    tagDB_TRAIN& train = m_t.m_dbTrain;
    train.cYear = static_cast<uint8_t>(start.tm_year - 2000);
    train.cMonth = static_cast<uint8_t>(start.tm_mon);
    train.cDay = static_cast<uint8_t>(start.tm_mday);
    train.cHour = static_cast<uint8_t>(start.tm_hour);
    train.cMinute = static_cast<uint8_t>(start.tm_min);
    train.cSecond = static_cast<uint8_t>(start.tm_sec);
}

bool Reader::readSpeed(_TrackPoint& p) {
    const std::string speed = optionalTextAt(m_pointTexts, "extensions.speed");
    if (speed.empty()) return false;
    p.lSpeed = speedOf(speed);
    return true;
}

bool Reader::readCadence(_TrackPoint& p) {
    const std::string cadence = optionalTextAt(m_pointTexts, "extensions.cadence");
    if (cadence.empty()) return false;
    p.wCadence = static_cast<uint16_t>(intOf(cadence));
    return true;
}

bool Reader::readHeart(_TrackPoint& p) {
    const std::string heart = optionalTextAt(m_pointTexts, "extensions.heartrate");
    if (heart.empty()) return false;
    p.cHeartRate = static_cast<uint8_t>(intOf(heart));
    return true;
}

// A lap's record from its totals, once its segment has closed.
void Reader::closeLap() {
    tagDB_LAP& record = m_t.m_dbLap[m_laps - 1];
    record.wEndPt = static_cast<uint16_t>(m_points - 1);
    record.lAccTime = m_track.time;
    record.lLapTime = m_lap.time;
    record.lLapDist = metresOf(m_lap.distanceCm);
    record.lMaxSpeed = m_lap.maxSpeed.value;
    record.cMaxHeart = m_lap.maxHeart.value;
    record.wMaxCadence = m_lap.maxCadence.value;
    record.sMinAltitude = m_lap.minAltitude.value;
    record.sMaxAltitude = m_lap.maxAltitude.value;
    record.cAvgHeart = static_cast<uint8_t>(m_lap.heart.value());
    record.wAvgCadence = static_cast<uint16_t>(m_lap.cadence.value());
}

// The training's record from the track's totals, where the summary gives no value of its own.
void Reader::finish() {
    tagDB_TRAIN& train = m_t.m_dbTrain;
    train.wTotalPoint = static_cast<uint16_t>(m_points);
    train.cLapCnts = static_cast<uint16_t>(m_laps);
    train.lTotalDist = m_summary.length ? *m_summary.length : metresOf(m_track.distanceCm);
    train.lTotalTime = m_track.time;
    if (m_summary.timelength) {
        const uint32_t t = *m_summary.timelength;
        if (t > train.lTotalTime && m_points > 0) {
            m_t.m_tp[0].lIntervaltime = t - train.lTotalTime;
            log("===m_tp[0]:%d\n", static_cast<int>(m_t.m_tp[0].lIntervaltime));
        }
        train.lTotalTime = t;
    }
    train.wAvgCadence = m_summary.avgCadence ? *m_summary.avgCadence : static_cast<uint16_t>(m_track.cadence.value());
    train.cAvgHeart = m_summary.avgHeart ? *m_summary.avgHeart : static_cast<uint8_t>(m_track.heart.value());
    train.wTotalAscent = m_summary.totalAscent ? *m_summary.totalAscent : static_cast<uint16_t>(m_track.ascent);
    train.wTotalDescent = m_summary.totalDescent ? *m_summary.totalDescent : static_cast<uint16_t>(m_track.descent);
    train.lMaxSpeed = m_track.maxSpeed.value;
    train.cMaxHeart = m_track.maxHeart.value;
    train.wMaxCadence = m_track.maxCadence.value;
    train.sMinAltitude = m_track.minAltitude.value;
    train.sMaxAltitude = m_track.maxAltitude.value;
    log("===m_dbTrain.wTotalPoint:%u\n", static_cast<unsigned>(train.wTotalPoint));
}

// Points without a fix take the position of the next point that has one, or, at the end
// of the track, of the point before them.
void Reader::fillPositions() {
    std::vector<_TrackPoint>& tp = m_t.m_tp;
    const std::size_t n = m_t.m_dbTrain.wTotalPoint;
    auto hasFix = [](const _TrackPoint& p) { return p.lLatitude != 0 || p.lLongitude != 0; };
    std::size_t i = 0;
    while (i < n) {
        if (hasFix(tp[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && !hasFix(tp[j]))
            ++j;
        const _TrackPoint* from = j < n ? &tp[j] : (i > 0 ? &tp[i - 1] : nullptr);
        if (from) {
            const int32_t lat = from->lLatitude, lon = from->lLongitude;
            for (std::size_t k = i; k < j; ++k) {
                tp[k].lLatitude = lat;
                tp[k].lLongitude = lon;
            }
        }
        i = j;
    }
}

}  // namespace

void TrackTables::clear() {
    firstTime.clear();
    m_dbTrain = tagDB_TRAIN();
    std::fill(m_dbLap.begin(), m_dbLap.end(), tagDB_LAP());
    std::fill(m_tp.begin(), m_tp.end(), _TrackPoint());
}

std::vector<uint8_t> TrackTables::encodedTrain() const {
    std::vector<uint8_t> out(tagDB_TRAIN::kSize);
    m_dbTrain.encode(out.data());
    return out;
}

namespace {

// The first `count` records of a table, one after another as on the wire.
template <class Record>
std::vector<uint8_t> encodedRecords(const std::vector<Record>& table, std::size_t count) {
    const std::size_t n = std::min(count, table.size());
    std::vector<uint8_t> out(n * Record::kSize);
    for (std::size_t i = 0; i < n; ++i)
        table[i].encode(out.data() + i * Record::kSize);
    return out;
}

}  // namespace

std::vector<uint8_t> TrackTables::encodedLaps() const { return encodedRecords(m_dbLap, m_dbTrain.cLapCnts); }

std::vector<uint8_t> TrackTables::encodedPoints() const { return encodedRecords(m_tp, m_dbTrain.wTotalPoint); }

// A summary that follows its points is read in a second pass, before them.
bool ReadGpxTrackTables(const std::string& path, TrackTables& tables, const TrackDistance& distance, bool logSteps) {
    tables.clear();
    try {
        Reader reader(tables, distance, logSteps, nullptr);
        Reader::Outcome outcome = reader.read(path);
        if (outcome == Reader::SummaryLate) {
            tables.clear();
            outcome = Reader(tables, distance, logSteps, &reader.summary()).read(path);
        }
        if (outcome == Reader::Read) return true;
    } catch (const std::exception&) {
    }
    tables.clear();
    return false;
}
