/*
 * Turns the first track of a GPX file into the device's training, lap and point tables, and
 * encodes those tables to wire bytes. ReadGpxTrackTables clears the tables, runs one Reader, and
 * clears them again on any failure, so callers see either complete tables or empty ones.
 * Reader::read parses the file into a Boost property tree and sizes the work by counting segments
 * that have points. It then seeds totals and extremes from the track's extensions and reads the
 * points lap by lap. Finally, finish lets summary values override the computed totals, and
 * fillPositions backfills points that have no fix. The caller's distance functor measures each
 * step in centimetres.
 */
#include "gpxTrackReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "DOMDocument.h"
#include "gpxTimeText.h"

using boost::property_tree::ptree;

namespace {

// A point lacks its position or its time: the file is malformed.
struct MissingNode : std::runtime_error {
    MissingNode() : std::runtime_error("missing node") {}
};

// Real to integer the way a C cast truncates, without undefined behaviour for values
// beyond 64 bits; the caller then cuts to its field's width.
int64_t truncToInt(double v)
{
    // NaN, infinity and magnitudes at or above 9.2e18, just below the int64 limit, give 0 instead
    // of an out-of-range conversion.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
        return 0;
    return static_cast<int64_t>(v);
}

int64_t roundAway(double v)
{
    // Adding or subtracting a half before truncating rounds halves away from zero: 2.5 gives 3,
    // and -2.5 gives -3.
    return truncToInt(v > 0 ? v + 0.5 : v - 0.5);
}

double realOf(const std::string& text)
{
    // Text that is not a number reads as 0, and anything after the number is ignored.
    return std::strtod(text.c_str(), nullptr);
}

long intOf(const std::string& text)
{
    // Base 10 only; a decimal such as "12.7" reads as 12.
    return std::strtol(text.c_str(), nullptr, 10);
}

// Degrees to millionths of a degree.
int32_t coordinateOf(const std::string& text)
{
    // An empty attribute gives 0. When both coordinates are 0, fillPositions later treats the
    // point as having no fix.
    if (text.empty())
        return 0;
    // For example, "47.5" becomes 47500000 after scaling and rounding, and is then narrowed to 32
    // bits.
    return static_cast<int32_t>(roundAway(realOf(text) * 1000000.0));
}

// Metres per second to 0.01 km/h.
int32_t speedOf(const std::string& text)
{
    // 1 m/s is 3.6 km/h, which is 360 hundredths. The added half rounds positive speeds to
    // nearest: "2.5" gives 900.5, truncated to 900.
    return static_cast<int32_t>(truncToInt(realOf(text) * 360.0 + 0.5));
}

const std::string& textAt(const ptree& node, const char* path)
{
    boost::optional<const ptree&> child = node.get_child_optional(path);
    // read() catches this exception and turns it into a refused file.
    if (!child)
        throw MissingNode();
    return child->data();
}

// A value the device record holds as 0 when the file does not give it: an absent element
// reads as an empty one.
std::string optionalTextAt(const ptree& node, const char* path)
{
    boost::optional<const ptree&> child = node.get_child_optional(path);
    return child ? child->data() : std::string();
}

// Seconds as tenths of a second in a 32-bit field: held at its ends, never overflowing.
uint32_t tenthsOf(int64_t seconds)
{
    // Zero and negative spans give 0.
    if (seconds <= 0)
        return 0;
    // Above UINT32_MAX / 10 seconds the product would not fit, so the field holds at UINT32_MAX.
    // Otherwise, for example, 10 s gives 100.
    if (seconds > int64_t{UINT32_MAX / 10})
        return UINT32_MAX;
    return static_cast<uint32_t>(seconds * 10);
}

uint32_t saturatedSum(uint32_t a, uint32_t b)
{
    // b exceeds the room left above a exactly when a + b would wrap.
    return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// Seconds since the epoch of a calendar record whose year and month are as written. A
// year or month beyond what the calendar can take gives a time of its own, never an
// overflow.
int64_t instantOf(const struct tm& written)
{
    struct tm t = written;
    // timegm wants years since 1900 and months counted from 0. The subtraction is done in 64 bits
    // and clamped at INT_MIN, so a written value near INT_MIN cannot wrap.
    t.tm_year = static_cast<int>(std::max<int64_t>(int64_t{written.tm_year} - 1900, INT_MIN));
    t.tm_mon = static_cast<int>(std::max<int64_t>(int64_t{written.tm_mon} - 1, INT_MIN));
    t.tm_isdst = 0;
    return static_cast<int64_t>(timegm(&t));
}

// An extreme that starts unset, or from the summary's value, and is widened by the points.
template <class T>
struct Extreme {
    // Stays false until a summary value or a point starts it, so the first value always replaces
    // the default 0.
    bool set = false;
    T value{};
    void start(T v)
    {
        set = true;
        value = v;
    }
    void widenUp(T v)
    {
        if (!set || v > value)
            start(v);
    }
    void widenDown(T v)
    {
        if (!set || v < value)
            start(v);
    }
};

struct Average {
    long sum = 0;
    long count = 0;
    void add(long v)
    {
        // Readings of 0 or below are left out of both the sum and the count.
        if (v > 0) {
            sum += v;
            ++count;
        }
    }
    // Integer division truncates: readings of 70 and 75 give 72, and no readings give 0.
    long value() const { return count ? sum / count : 0; }
};

// The running values of one lap.
struct LapState {
    Extreme<int32_t> maxSpeed;
    Extreme<uint8_t> maxHeart;
    Extreme<uint16_t> maxCadence;
    Extreme<int16_t> minAltitude, maxAltitude;
    Average heart, cadence;
    // Kept in centimetres and rounded to metres only in closeLap.
    double distanceCm = 0;
    uint32_t time = 0;
};

// A summary value that the file may or may not give.
template <class T>
struct Given {
    // Tells a summary value of 0 apart from an absent one, so finish can prefer a given 0 over a
    // computed value.
    bool set = false;
    T value{};
    Given& operator=(T v)
    {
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

class Reader {
public:
    Reader(TrackTables& t, const TrackDistance& distance) : m_t(t), m_distance(distance) {}

    bool read(const std::string& path);

private:
    void readSummary(const ptree& ext);
    void readPoint(const ptree& pt, LapState& lap, tagDB_LAP& record);
    void closeLap(const LapState& lap, tagDB_LAP& record) const;
    void finish();
    void fillPositions();

    TrackTables& m_t;
    const TrackDistance& m_distance;
    Summary m_summary;

    // -1 before the first point. Each readPoint adds one, so the value is the index of the last
    // point written.
    long m_ptIndex = -1;
    double m_distanceCm = 0;
    Average m_heart, m_cadence;
    Extreme<int32_t> m_maxSpeed;
    Extreme<uint8_t> m_maxHeart;
    Extreme<uint16_t> m_maxCadence;
    Extreme<int16_t> m_minAltitude, m_maxAltitude;
    bool m_climbSet = false;
    // A change counts toward ascent or descent only after altitude has moved at least 10 m from
    // this reference. The reference then moves to the new altitude.
    int m_climbRef = 0;
    uint32_t m_ascent = 0, m_descent = 0;
    // Set once any earlier point had a time, so the gap from m_lastStamp can be measured.
    bool m_haveStamp = false;
    int64_t m_lastStamp = 0;
};

bool Reader::read(const std::string& path)
{
    ptree doc;
    // An unreadable file refuses the upload before anything is written.
    if (!DOMDocument::ReadFile(path, doc))
        return false;

    boost::optional<ptree&> trk = doc.get_child_optional("gpx.trk");
    boost::optional<ptree&> ext = trk ? trk->get_child_optional("extensions") : boost::none;
    // The track's extensions block is required even though every value in it is optional.
    if (!ext) {
        fprintf(stderr, "GetNodeCount - can not get node:%s\n", path.c_str());
        return false;
    }

    // Segments with points become laps; count them first so nothing is written past the
    // tables and the counts fit their 16-bit fields.
    std::vector<const ptree*> segments;
    std::size_t points = 0;
    // Only direct trkseg children of the first trk are counted. Empty segments are skipped so they
    // never become laps.
    for (const auto& child : *trk) {
        if (child.first != "trkseg")
            continue;
        const std::size_t n = child.second.count("trkpt");
        if (n == 0)
            continue;
        segments.push_back(&child.second);
        points += n;
    }
    // Both limits are checked before anything is written, so the m_tp and m_dbLap indexes below
    // stay in range.
    if (points > TrackTables::kMaxPoints || segments.size() > TrackTables::kLapRoom) {
        fprintf(stderr, "** ReadGPXTrack - too long: %zu points, %zu laps\n", points, segments.size());
        return false;
    }

    try {
        readSummary(*ext);
        for (std::size_t k = 0; k < segments.size(); ++k) {
            m_t.m_dbTrain.cLapCnts = static_cast<uint16_t>(k + 1);
            tagDB_LAP& record = m_t.m_dbLap[k];
            LapState lap;
            // A lap starts at the index the next point will take. For example, segments of 3 and 2
            // points give laps covering points 0 to 2 and 3 to 4.
            record.wStartPt = static_cast<uint16_t>(m_ptIndex + 1);
            for (const auto& child : *segments[k]) {
                if (child.first == "trkpt")
                    readPoint(child.second, lap, record);
            }
            closeLap(lap, record);
        }
    } catch (const std::exception&) {
        // Sending the points before the fault and reporting success would lose the rest.
        fprintf(stderr, "GetNodeCount - can not get node:%s\n", path.c_str());
        return false;
    }

    // Runs only after every point has been read, because summary values override totals computed
    // from the points.
    finish();
    // A track with no trkpt at all is refused.
    if (m_t.m_dbTrain.wTotalPoint == 0)
        return false;
    // Positions are filled last, after the distances have been measured from the raw coordinates.
    fillPositions();
    return true;
}

void Reader::readSummary(const ptree& ext)
{
    tagDB_TRAIN& train = m_t.m_dbTrain;
    // Each value present in the extensions is kept; finish uses the computed value for any that
    // are absent.
    if (auto v = ext.get_child_optional("length")) {
        fprintf(stderr, "gpx.trk.extensions.length:%s\n", v->data().c_str());
        m_summary.length = static_cast<uint32_t>(intOf(v->data()));
    }
    if (auto v = ext.get_child_optional("timelength")) {
        m_summary.timelength = tenthsOf(intOf(v->data()));
    }
    // Summary maxima and minima start the extremes, so points can widen them but never narrow
    // them.
    if (auto v = ext.get_child_optional("maxspeed"))
        m_maxSpeed.start(speedOf(v->data()));
    if (auto v = ext.get_child_optional("minaltitude"))
        m_minAltitude.start(static_cast<int16_t>(roundAway(realOf(v->data()))));
    if (auto v = ext.get_child_optional("maxaltitude"))
        m_maxAltitude.start(static_cast<int16_t>(roundAway(realOf(v->data()))));
    if (auto v = ext.get_child_optional("totalascent"))
        m_summary.totalAscent = static_cast<uint16_t>(truncToInt(realOf(v->data())));
    if (auto v = ext.get_child_optional("totaldescent"))
        m_summary.totalDescent = static_cast<uint16_t>(intOf(v->data()));
    if (auto v = ext.get_child_optional("calories"))
        train.wCalories = static_cast<uint16_t>(intOf(v->data()));
    if (auto v = ext.get_child_optional("avgcadence"))
        m_summary.avgCadence = static_cast<uint16_t>(intOf(v->data()));
    if (auto v = ext.get_child_optional("maxcadence"))
        m_maxCadence.start(static_cast<uint16_t>(intOf(v->data())));
    if (auto v = ext.get_child_optional("avgheartrate"))
        m_summary.avgHeart = static_cast<uint8_t>(intOf(v->data()));
    if (auto v = ext.get_child_optional("maxheartrate"))
        m_maxHeart.start(static_cast<uint8_t>(intOf(v->data())));
}

void Reader::readPoint(const ptree& node, LapState& lap, tagDB_LAP& record)
{
    ++m_ptIndex;
    // read() has already checked the point total against kMaxPoints.
    _TrackPoint& p = m_t.m_tp[static_cast<std::size_t>(m_ptIndex)];
    tagDB_TRAIN& train = m_t.m_dbTrain;
    // The total and the lap's end point are updated per point, so they stay current even if a
    // later point throws.
    train.wTotalPoint = static_cast<uint16_t>(m_ptIndex + 1);
    record.wEndPt = static_cast<uint16_t>(m_ptIndex);

    // A point missing either lat or lon throws MissingNode.
    const std::string& lat = textAt(node, "<xmlattr>.lat");
    fprintf(stderr, "<xmlattr>.lat:%s\n", lat.c_str());
    p.lLatitude = coordinateOf(lat);
    const std::string& lon = textAt(node, "<xmlattr>.lon");
    fprintf(stderr, "<xmlattr>.lon:%s\n", lon.c_str());
    p.lLongitude = coordinateOf(lon);

    // Each step is measured from the previous point in file order, across lap boundaries. The gap
    // into a new segment is therefore added to the new lap.
    if (m_ptIndex > 0) {
        const double cm = static_cast<double>(m_distance(m_t.m_tp[static_cast<std::size_t>(m_ptIndex - 1)], p));
        m_distanceCm += cm;
        lap.distanceCm += cm;
    }

    // ele is optional: without it the point keeps altitude 0, and neither the extremes nor the
    // climb change.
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

    // The time node is required but may be empty.
    std::string time = textAt(node, "time");
    uint32_t interval = 0;
    if (!time.empty()) {
        struct tm tm = {};
        // Fields the split does not set stay 0 from the zero-initialised struct.
        SplitGpxTimeText(time, &tm, false);
        const int64_t stamp = instantOf(tm);
        if (m_ptIndex == 0) {
            // The record holds the year minus 2000 and the month as written (1 to 12), so a
            // written year of 2000 + n gives n.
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
            fprintf(stderr, "lIntervaltime:%d,ptIndex:%d \n", static_cast<int>(interval), static_cast<int>(m_ptIndex));
        }
        m_haveStamp = true;
        m_lastStamp = stamp;
    } else if (m_ptIndex == 0) {
        // A first point without a time takes the current UTC time as the start. gmtime counts
        // years from 1900 and months from 0, hence the % 100 and + 1.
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
        // A later point without a time counts as one second, which is 10 tenths.
        interval = 10;
    }
    p.lIntervaltime = interval;
    // Saturating sums hold the total and lap time at UINT32_MAX rather than wrapping.
    train.lTotalTime = saturatedSum(train.lTotalTime, interval);
    lap.time = saturatedSum(lap.time, interval);
    record.lLapTime = lap.time;

    const std::string speed = optionalTextAt(node, "extensions.speed");
    // Speed only widens the maxima; it is not averaged.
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
    // Written after every point, so a lap whose points have no ele keeps 0 from its unset
    // extremes.
    record.sMinAltitude = lap.minAltitude.value;
    record.sMaxAltitude = lap.maxAltitude.value;
}

void Reader::closeLap(const LapState& lap, tagDB_LAP& record) const
{
    // The training total at this moment is the time accumulated through the end of this lap.
    record.lAccTime = m_t.m_dbTrain.lTotalTime;
    record.lLapTime = lap.time;
    record.cAvgHeart = static_cast<uint8_t>(lap.heart.value());
    record.wAvgCadence = static_cast<uint16_t>(lap.cadence.value());
    // Centimetres to metres, rounded to nearest: 12345 cm gives 123 m.
    record.lLapDist = static_cast<uint32_t>(truncToInt(lap.distanceCm / 100 + 0.5));
}

void Reader::finish()
{
    tagDB_TRAIN& train = m_t.m_dbTrain;
    // A summary length replaces the measured distance, even when that length is 0.
    train.lTotalDist = m_summary.length ? *m_summary.length
                                        : static_cast<uint32_t>(truncToInt(m_distanceCm / 100 + 0.5));
    if (m_summary.timelength) {
        const uint32_t t = *m_summary.timelength;
        // When the summary time exceeds the sum of the points' intervals, the surplus goes to the
        // first point, whose own interval is 0. For example, 600 tenths of intervals against a
        // timelength of 70 s gives the first point 100.
        if (t > train.lTotalTime && m_ptIndex >= 0) {
            m_t.m_tp[0].lIntervaltime = t - train.lTotalTime;
            fprintf(stderr, "===m_tp[0]:%d\n", static_cast<int>(m_t.m_tp[0].lIntervaltime));
        }
        train.lTotalTime = t;
    }
    // Each summary value, when given, wins over the average or sum computed from the points.
    train.wAvgCadence = m_summary.avgCadence ? *m_summary.avgCadence : static_cast<uint16_t>(m_cadence.value());
    train.cAvgHeart = m_summary.avgHeart ? *m_summary.avgHeart : static_cast<uint8_t>(m_heart.value());
    train.wTotalAscent = m_summary.totalAscent ? *m_summary.totalAscent : static_cast<uint16_t>(m_ascent);
    train.wTotalDescent = m_summary.totalDescent ? *m_summary.totalDescent : static_cast<uint16_t>(m_descent);
    // Extremes take the summary's start value widened by the points, or 0 if neither gave one.
    train.lMaxSpeed = m_maxSpeed.value;
    train.cMaxHeart = m_maxHeart.value;
    train.wMaxCadence = m_maxCadence.value;
    train.sMinAltitude = m_minAltitude.value;
    train.sMaxAltitude = m_maxAltitude.value;
    train.wTotalPoint = static_cast<uint16_t>(m_ptIndex + 1);
    fprintf(stderr, "===m_dbTrain.wTotalPoint:%u\n", static_cast<unsigned>(train.wTotalPoint));
}

// Points without a fix take the position of the next point that has one, or, at the end
// of the track, of the point before them.
void Reader::fillPositions()
{
    std::vector<_TrackPoint>& tp = m_t.m_tp;
    const std::size_t n = m_t.m_dbTrain.wTotalPoint;
    // Exactly 0,0 counts as no fix, which is what coordinateOf gives for empty attributes.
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
        // A run of points with no later fix takes the last point before it, which by then has a
        // position. A track with no fix at all is left at 0,0.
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

void TrackTables::clear()
{
    // Every record returns to its default zero-filled state, reserved bytes included.
    m_dbTrain = tagDB_TRAIN();
    std::fill(m_dbLap.begin(), m_dbLap.end(), tagDB_LAP());
    std::fill(m_tp.begin(), m_tp.end(), _TrackPoint());
}

std::vector<uint8_t> TrackTables::encodedTrain() const
{
    std::vector<uint8_t> out(tagDB_TRAIN::kSize);
    m_dbTrain.encode(out.data());
    return out;
}

std::vector<uint8_t> TrackTables::encodedLaps() const
{
    // Only the laps counted in cLapCnts are encoded, and never more than the table holds.
    const std::size_t n = std::min<std::size_t>(m_dbTrain.cLapCnts, m_dbLap.size());
    std::vector<uint8_t> out(n * tagDB_LAP::kSize);
    for (std::size_t i = 0; i < n; ++i)
        m_dbLap[i].encode(out.data() + i * tagDB_LAP::kSize);
    return out;
}

std::vector<uint8_t> TrackTables::encodedPoints() const
{
    // Only the counted points are encoded, and never more than m_tp holds.
    const std::size_t n = std::min<std::size_t>(m_dbTrain.wTotalPoint, m_tp.size());
    std::vector<uint8_t> out(n * _TrackPoint::kSize);
    for (std::size_t i = 0; i < n; ++i)
        m_tp[i].encode(out.data() + i * _TrackPoint::kSize);
    return out;
}

bool ReadGpxTrackTables(const std::string& path, TrackTables& tables, const TrackDistance& distance)
{
    // Clearing first means a reused TrackTables never mixes old records into a new read.
    tables.clear();
    // Any exception escaping read() counts as a refusal.
    try {
        Reader reader(tables, distance);
        if (reader.read(path))
            return true;
    } catch (const std::exception&) {
    }
    // A refused read leaves the tables empty, so callers never send a partial track.
    tables.clear();
    return false;
}
