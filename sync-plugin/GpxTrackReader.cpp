#include "sync/GpxTrackReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/FirstTexts.h"
#include "common/XmlStream.h"
#include "framework/LogText.h"
#include "sync/protocol/GpxTimeText.h"

namespace {

// A point lacks its position or its time: the file is malformed.
struct MissingNode : std::runtime_error {
    MissingNode() : std::runtime_error("missing node") {}
};

// Real to integer the way a C cast truncates, without undefined behaviour for values
// beyond 64 bits; the caller then cuts to its field's width.
int64_t truncToInt(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return static_cast<int64_t>(v);
}

int64_t roundAway(double v) { return truncToInt(v > 0 ? v + 0.5 : v - 0.5); }

double realOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

long intOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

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

uint32_t saturatedSum(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

// Seconds since the epoch of a calendar record whose year and month are as written. A
// year or month beyond what the calendar can take gives a time of its own, never an
// overflow.
int64_t instantOf(const struct tm& written) {
    struct tm t = written;
    t.tm_year = static_cast<int>(std::max<int64_t>(int64_t{written.tm_year} - 1900, INT_MIN));
    t.tm_mon = static_cast<int>(std::max<int64_t>(int64_t{written.tm_mon} - 1, INT_MIN));
    t.tm_isdst = 0;
    return static_cast<int64_t>(timegm(&t));
}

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

// The running values of one lap.
struct LapState {
    Extreme<int32_t> maxSpeed;
    Extreme<uint8_t> maxHeart;
    Extreme<uint16_t> maxCadence;
    Extreme<int16_t> minAltitude, maxAltitude;
    Average heart, cadence;
    double distanceCm = 0;
    uint32_t time = 0;
};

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
    // source runs the stream; where names the file in log lines.
    Outcome read(const std::function<XmlStream::Result(XmlStream&)>& source, const std::string& where);
    const FirstTexts& summary() const { return m_summaryTexts; }

    void start(const char* name, const XmlStream::Attributes& attributes, int depth) override;
    void text(const char* data, std::size_t size) override;
    void end(int depth) override;

private:
    // A line of the reading's log, when it logs its steps.
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void pointRead();
    void segmentRead();
    void readSummary(const FirstTexts& ext);
    void readPoint(const FirstTexts& pt, LapState& lap, tagDB_LAP& record);
    void closeLap(const LapState& lap, tagDB_LAP& record) const;
    void finish();
    void fillPositions();

    TrackTables& m_t;
    const TrackDistance& m_distance;
    const bool m_logSteps;
    XmlStream* m_stream = nullptr;
    std::string m_where;

    // Where the stream stands.
    bool m_inGpx = false, m_trkSeen = false, m_inTrk = false;
    bool m_summarySeen = false, m_inSummary = false;
    bool m_inSegment = false, m_inPoint = false;
    FirstTexts m_summaryTexts;
    FirstTexts m_pointTexts = pointTexts();
    bool m_haveSummary = false;
    bool m_pointBeforeSummary = false;
    std::size_t m_points = 0, m_laps = 0, m_segmentPoints = 0;
    LapState m_lap;

    Summary m_summary;
    long m_ptIndex = -1;
    double m_distanceCm = 0;
    Average m_heart, m_cadence;
    Extreme<int32_t> m_maxSpeed;
    Extreme<uint8_t> m_maxHeart;
    Extreme<uint16_t> m_maxCadence;
    Extreme<int16_t> m_minAltitude, m_maxAltitude;
    bool m_climbSet = false;
    int m_climbRef = 0;
    uint32_t m_ascent = 0, m_descent = 0;
    bool m_haveStamp = false;
    int64_t m_lastStamp = 0;
};

void Reader::log(const char* format, ...) const {
    if (!m_logSteps) return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

Reader::Outcome Reader::read(const std::function<XmlStream::Result(XmlStream&)>& source, const std::string& where) {
    XmlStream stream(*this);
    m_stream = &stream;
    m_where = where;
    const XmlStream::Result result = source(stream);
    m_stream = nullptr;
    if (result != XmlStream::Complete) return Refused;
    if (!m_summarySeen && !m_haveSummary) {
        log("GetNodeCount - can not get node:%s\n", FB::LogText(where).c_str());
        return Refused;
    }
    if (m_pointBeforeSummary) return SummaryLate;

    finish();
    if (m_t.m_dbTrain.wTotalPoint == 0) return Refused;
    fillPositions();
    return Read;
}

void Reader::start(const char* name, const XmlStream::Attributes& attributes, int depth) {
    if (m_inPoint) {
        m_pointTexts.start(name, attributes);
    } else if (m_inSummary) {
        m_summaryTexts.start(name, attributes);
    } else if (depth == 1) {
        m_inGpx = std::strcmp(name, "gpx") == 0;
    } else if (depth == 2 && m_inGpx && !m_trkSeen) {
        m_inTrk = m_trkSeen = std::strcmp(name, "trk") == 0;
    } else if (depth == 3 && m_inTrk) {
        if (!m_summarySeen && std::strcmp(name, "extensions") == 0) {
            m_inSummary = m_summarySeen = true;
            m_summaryTexts.begin(&attributes);
        } else if (std::strcmp(name, "trkseg") == 0) {
            m_inSegment = true;
            m_segmentPoints = 0;
        }
    } else if (depth == 4 && m_inSegment && std::strcmp(name, "trkpt") == 0) {
        m_inPoint = true;
        m_pointTexts.begin(&attributes);
    }
}

void Reader::text(const char* data, std::size_t size) {
    FirstTexts* texts = m_inPoint ? &m_pointTexts : m_inSummary ? &m_summaryTexts : nullptr;
    if (texts && !texts->text(data, size)) {
        log("** ReadGPXTrack - a value longer than %zu bytes\n", FirstTexts::kTextLimit);
        m_stream->refuse();
    }
}

void Reader::end(int depth) {
    if (m_inPoint && depth == 4) {
        m_inPoint = false;
        pointRead();
    } else if (m_inPoint) {
        m_pointTexts.end();
    } else if (m_inSummary && depth == 3) {
        m_inSummary = false;
        if (!m_haveSummary && !m_pointBeforeSummary) {
            readSummary(m_summaryTexts);
            m_haveSummary = true;
        }
    } else if (m_inSummary) {
        m_summaryTexts.end();
    } else if (m_inSegment && depth == 3) {
        m_inSegment = false;
        segmentRead();
    } else if (m_inTrk && depth == 2) {
        m_inTrk = false;
    }
}

// Segments with points become laps. Nothing is written past the tables, and the counts
// fit their 16-bit fields: a longer track is refused.
void Reader::pointRead() {
    if (m_segmentPoints++ == 0) ++m_laps;
    ++m_points;
    if (m_points > TrackTables::kMaxPoints || m_laps > TrackTables::kLapRoom) {
        log("** ReadGPXTrack - too long: %zu points, %zu laps\n", m_points, m_laps);
        m_stream->refuse();
        return;
    }
    if (!m_haveSummary) m_pointBeforeSummary = true;
    if (m_pointBeforeSummary) return;
    try {
        if (m_segmentPoints == 1) {
            m_t.m_dbTrain.cLapCnts = static_cast<uint16_t>(m_laps);
            m_lap = LapState();
            m_t.m_dbLap[m_laps - 1].wStartPt = static_cast<uint16_t>(m_ptIndex + 1);
        }
        readPoint(m_pointTexts, m_lap, m_t.m_dbLap[m_laps - 1]);
    } catch (const MissingNode&) {
        // Sending the points before the fault and reporting success would lose the rest.
        log("GetNodeCount - can not get node:%s\n", FB::LogText(m_where).c_str());
        m_stream->refuse();
    }
}

void Reader::segmentRead() {
    if (m_segmentPoints > 0 && !m_pointBeforeSummary) closeLap(m_lap, m_t.m_dbLap[m_laps - 1]);
}

void Reader::readSummary(const FirstTexts& ext) {
    tagDB_TRAIN& train = m_t.m_dbTrain;
    if (auto v = ext.find("length")) {
        log("gpx.trk.extensions.length:%s\n", FB::LogText(*v).c_str());
        m_summary.length = static_cast<uint32_t>(intOf(*v));
    }
    if (auto v = ext.find("timelength")) {
        m_summary.timelength = tenthsOf(intOf(*v));
    }
    if (auto v = ext.find("maxspeed")) m_maxSpeed.start(speedOf(*v));
    if (auto v = ext.find("minaltitude")) m_minAltitude.start(static_cast<int16_t>(roundAway(realOf(*v))));
    if (auto v = ext.find("maxaltitude")) m_maxAltitude.start(static_cast<int16_t>(roundAway(realOf(*v))));
    if (auto v = ext.find("totalascent")) m_summary.totalAscent = static_cast<uint16_t>(truncToInt(realOf(*v)));
    if (auto v = ext.find("totaldescent")) m_summary.totalDescent = static_cast<uint16_t>(intOf(*v));
    if (auto v = ext.find("calories")) train.wCalories = static_cast<uint16_t>(intOf(*v));
    if (auto v = ext.find("avgcadence")) m_summary.avgCadence = static_cast<uint16_t>(intOf(*v));
    if (auto v = ext.find("maxcadence")) m_maxCadence.start(static_cast<uint16_t>(intOf(*v)));
    if (auto v = ext.find("avgheartrate")) m_summary.avgHeart = static_cast<uint8_t>(intOf(*v));
    if (auto v = ext.find("maxheartrate")) m_maxHeart.start(static_cast<uint8_t>(intOf(*v)));
}

void Reader::readPoint(const FirstTexts& node, LapState& lap, tagDB_LAP& record) {
    ++m_ptIndex;
    _TrackPoint& p = m_t.m_tp[static_cast<std::size_t>(m_ptIndex)];
    tagDB_TRAIN& train = m_t.m_dbTrain;
    train.wTotalPoint = static_cast<uint16_t>(m_ptIndex + 1);
    record.wEndPt = static_cast<uint16_t>(m_ptIndex);

    const std::string& lat = textAt(node, "<xmlattr>.lat");
    log("<xmlattr>.lat:%s\n", FB::LogText(lat).c_str());
    p.lLatitude = coordinateOf(lat);
    const std::string& lon = textAt(node, "<xmlattr>.lon");
    log("<xmlattr>.lon:%s\n", FB::LogText(lon).c_str());
    p.lLongitude = coordinateOf(lon);

    if (m_ptIndex > 0) {
        const double cm = static_cast<double>(m_distance(m_t.m_tp[static_cast<std::size_t>(m_ptIndex - 1)], p));
        m_distanceCm += cm;
        lap.distanceCm += cm;
    }

    const std::string ele = optionalTextAt(node, "ele");
    if (!ele.empty()) {
        const int alt = static_cast<int16_t>(roundAway(realOf(ele)));
        p.sAltitude = static_cast<int16_t>(alt);
        m_minAltitude.widenDown(p.sAltitude);
        m_maxAltitude.widenUp(p.sAltitude);
        lap.minAltitude.widenDown(p.sAltitude);
        lap.maxAltitude.widenUp(p.sAltitude);
        if (!m_climbSet) {
            m_climbSet = true;
            m_climbRef = alt;
        } else if (alt >= m_climbRef + 10) {
            m_ascent += static_cast<uint32_t>(alt - m_climbRef);
            m_climbRef = alt;
        } else if (alt <= m_climbRef - 10) {
            m_descent += static_cast<uint32_t>(m_climbRef - alt);
            m_climbRef = alt;
        }
    }

    std::string time = textAt(node, "time");
    if (m_ptIndex == 0) m_t.firstTime = time;
    uint32_t interval = 0;
    if (!time.empty()) {
        struct tm tm = {};
        SplitGpxTimeText(time, &tm, false);
        const int64_t stamp = instantOf(tm);
        if (m_ptIndex == 0) {
            train.cYear = static_cast<uint8_t>(int64_t{tm.tm_year} - 2000);
            train.cMonth = static_cast<uint8_t>(tm.tm_mon);
            train.cDay = static_cast<uint8_t>(tm.tm_mday);
            train.cHour = static_cast<uint8_t>(tm.tm_hour);
            train.cMinute = static_cast<uint8_t>(tm.tm_min);
            train.cSecond = static_cast<uint8_t>(tm.tm_sec);
        } else {
            // Without an earlier stamp the gap is unknown: one second, as for an unstamped
            // point. A clock that went back gives no time.
            const int64_t seconds = m_haveStamp ? stamp - m_lastStamp : 1;
            interval = tenthsOf(seconds);
            log("lIntervaltime:%d,ptIndex:%d \n", static_cast<int>(interval), static_cast<int>(m_ptIndex));
        }
        m_haveStamp = true;
        m_lastStamp = stamp;
    } else if (m_ptIndex == 0) {
        const time_t now = ::time(nullptr);
        struct tm utc = {};
        gmtime_r(&now, &utc);
        train.cYear = static_cast<uint8_t>(utc.tm_year % 100);
        train.cMonth = static_cast<uint8_t>(utc.tm_mon + 1);
        train.cDay = static_cast<uint8_t>(utc.tm_mday);
        train.cHour = static_cast<uint8_t>(utc.tm_hour);
        train.cMinute = static_cast<uint8_t>(utc.tm_min);
        train.cSecond = static_cast<uint8_t>(utc.tm_sec);
    } else {
        interval = 10;
    }
    p.lIntervaltime = interval;
    train.lTotalTime = saturatedSum(train.lTotalTime, interval);
    lap.time = saturatedSum(lap.time, interval);
    record.lLapTime = lap.time;

    const std::string speed = optionalTextAt(node, "extensions.speed");
    if (!speed.empty()) {
        p.lSpeed = speedOf(speed);
        m_maxSpeed.widenUp(p.lSpeed);
        lap.maxSpeed.widenUp(p.lSpeed);
        record.lMaxSpeed = lap.maxSpeed.value;
    }

    const std::string cadence = optionalTextAt(node, "extensions.cadence");
    if (!cadence.empty()) {
        p.wCadence = static_cast<uint16_t>(intOf(cadence));
        m_cadence.add(p.wCadence);
        lap.cadence.add(p.wCadence);
        m_maxCadence.widenUp(p.wCadence);
        lap.maxCadence.widenUp(p.wCadence);
        record.wMaxCadence = lap.maxCadence.value;
    }

    const std::string heart = optionalTextAt(node, "extensions.heartrate");
    if (!heart.empty()) {
        p.cHeartRate = static_cast<uint8_t>(intOf(heart));
        m_heart.add(p.cHeartRate);
        lap.heart.add(p.cHeartRate);
        m_maxHeart.widenUp(p.cHeartRate);
        lap.maxHeart.widenUp(p.cHeartRate);
        record.cMaxHeart = lap.maxHeart.value;
    }
    record.sMinAltitude = lap.minAltitude.value;
    record.sMaxAltitude = lap.maxAltitude.value;
}

void Reader::closeLap(const LapState& lap, tagDB_LAP& record) const {
    record.lAccTime = m_t.m_dbTrain.lTotalTime;
    record.lLapTime = lap.time;
    record.cAvgHeart = static_cast<uint8_t>(lap.heart.value());
    record.wAvgCadence = static_cast<uint16_t>(lap.cadence.value());
    record.lLapDist = static_cast<uint32_t>(truncToInt(lap.distanceCm / 100 + 0.5));
}

void Reader::finish() {
    tagDB_TRAIN& train = m_t.m_dbTrain;
    train.lTotalDist =
        m_summary.length ? *m_summary.length : static_cast<uint32_t>(truncToInt(m_distanceCm / 100 + 0.5));
    if (m_summary.timelength) {
        const uint32_t t = *m_summary.timelength;
        if (t > train.lTotalTime && m_ptIndex >= 0) {
            m_t.m_tp[0].lIntervaltime = t - train.lTotalTime;
            log("===m_tp[0]:%d\n", static_cast<int>(m_t.m_tp[0].lIntervaltime));
        }
        train.lTotalTime = t;
    }
    train.wAvgCadence = m_summary.avgCadence ? *m_summary.avgCadence : static_cast<uint16_t>(m_cadence.value());
    train.cAvgHeart = m_summary.avgHeart ? *m_summary.avgHeart : static_cast<uint8_t>(m_heart.value());
    train.wTotalAscent = m_summary.totalAscent ? *m_summary.totalAscent : static_cast<uint16_t>(m_ascent);
    train.wTotalDescent = m_summary.totalDescent ? *m_summary.totalDescent : static_cast<uint16_t>(m_descent);
    train.lMaxSpeed = m_maxSpeed.value;
    train.cMaxHeart = m_maxHeart.value;
    train.wMaxCadence = m_maxCadence.value;
    train.sMinAltitude = m_minAltitude.value;
    train.sMaxAltitude = m_maxAltitude.value;
    train.wTotalPoint = static_cast<uint16_t>(m_ptIndex + 1);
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

std::vector<uint8_t> TrackTables::encodedLaps() const {
    const std::size_t n = std::min<std::size_t>(m_dbTrain.cLapCnts, m_dbLap.size());
    std::vector<uint8_t> out(n * tagDB_LAP::kSize);
    for (std::size_t i = 0; i < n; ++i)
        m_dbLap[i].encode(out.data() + i * tagDB_LAP::kSize);
    return out;
}

std::vector<uint8_t> TrackTables::encodedPoints() const {
    const std::size_t n = std::min<std::size_t>(m_dbTrain.wTotalPoint, m_tp.size());
    std::vector<uint8_t> out(n * _TrackPoint::kSize);
    for (std::size_t i = 0; i < n; ++i)
        m_tp[i].encode(out.data() + i * _TrackPoint::kSize);
    return out;
}

namespace {

// A summary that follows its points is read in a second pass, before them.
bool readTables(const std::function<XmlStream::Result(XmlStream&)>& source, const std::string& where,
                TrackTables& tables, const TrackDistance& distance, bool logSteps) {
    tables.clear();
    try {
        Reader reader(tables, distance, logSteps, nullptr);
        Reader::Outcome outcome = reader.read(source, where);
        if (outcome == Reader::SummaryLate) {
            tables.clear();
            outcome = Reader(tables, distance, logSteps, &reader.summary()).read(source, where);
        }
        if (outcome == Reader::Read) return true;
    } catch (const std::exception&) {
    }
    tables.clear();
    return false;
}

}  // namespace

bool ReadGpxTrackTables(const std::string& path, TrackTables& tables, const TrackDistance& distance, bool logSteps) {
    return readTables([&](XmlStream& stream) { return stream.readFile(path); }, path, tables, distance, logSteps);
}

bool ReadGpxTrackTables(const char* data, std::size_t size, TrackTables& tables, const TrackDistance& distance) {
    return readTables([&](XmlStream& stream) { return stream.readBuffer(data, size); }, "(memory)", tables, distance,
                      true);
}
