// The GPX writer of CVortanService: a downloaded training as a GPX 1.1 file with the summary
// in the extensions of its trk and speed, cadence and heart rate in the extensions of each
// trkpt. The upload reader and the file service read these files back, so the layout is
// fixed byte for byte.
#include "sync/VortanService.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/ByteOrder.h"
#include "framework/NumberText.h"
#include "platform/WriteAll.h"

namespace {

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string& out, const char* format, ...) {
    char piece[256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n > 0) out.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else
        return 0;
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(text[i + k]);
        if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF)) return 0;
    }
    return n;
}

// Text from the device as XML character data that any reader accepts: markup characters
// escaped, control characters that XML cannot carry dropped, and bytes that are not UTF-8
// taken as Latin-1 (the device's own older texts).
std::string XmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n') out += static_cast<char>(c);
            }
            ++i;
        } else if (const std::size_t n = Utf8SequenceLength(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

double Degrees(int32_t millionths) { return millionths / 1000000.0; }

// Metres per second from hundredths of a km/h, in single precision as the device has it.
float MetresPerSecond(int32_t speed) { return static_cast<float>(speed) / 360.0f; }

struct Summary {
    int32_t minLat = 0, maxLat = 0, minLon = 0, maxLon = 0;
    uint8_t minHeart = 0;
};

Summary Summarise(const _TrackPoint* points, std::size_t count) {
    Summary s;
    if (count == 0) return s;
    s.minLat = s.maxLat = points[0].lLatitude;
    s.minLon = s.maxLon = points[0].lLongitude;
    s.minHeart = points[0].cHeartRate;
    for (std::size_t i = 1; i < count; ++i) {
        const _TrackPoint& p = points[i];
        s.minLat = std::min(s.minLat, p.lLatitude);
        s.maxLat = std::max(s.maxLat, p.lLatitude);
        s.minLon = std::min(s.minLon, p.lLongitude);
        s.maxLon = std::max(s.maxLon, p.lLongitude);
        if (p.cHeartRate != 0 && (s.minHeart == 0 || p.cHeartRate < s.minHeart)) s.minHeart = p.cHeartRate;
    }
    return s;
}

void AppendHeader(std::string& out, const tagDB_TRAIN& t, const tagDB_SYSCOMM2& settings, const Summary& s) {
    const std::string start = CVortanService::ConvertToUTC(&t, 0);
    const double avgSpeed = t.lTotalTime ? t.lTotalDist * 10.0 / t.lTotalTime : 0.0;
    const double avgGrade =
        t.lTotalDist ? (static_cast<int>(t.wTotalAscent) - static_cast<int>(t.wTotalDescent)) * 100.0 / t.lTotalDist
                     : 0.0;

    out += "<?xml version=\"1.0\"?>";
    out += "\n<gpx version=\"1.1\" creator=\"" + XmlText(std::string("ZELTO Velta - ") + SPINDRA_PRODUCT_URL) + "\">";
    out += "\n  <metadata>";
    out += "\n    <time>" + start + "</time>";
    out += "\n  </metadata>";
    out += "\n  <trk>";
    Append(out, "\n    <name>%04d%02d%02d%02d%02d%02d</name>", 2000 + t.cYear, t.cMonth, t.cDay, t.cHour, t.cMinute,
           t.cSecond);
    Append(out, "\n    <type>%d</type>", (settings.cSportType() + 2) % 3);
    out += "\n    <desc></desc>";
    out += "\n    <cmt></cmt>";
    out += "\n    <extensions>";
    out += "\n      <profile>" + XmlText(settings.szProfile()) + "</profile>";
    out += "\n      <time>" + start + "</time>";
    Append(out, "\n      <length>%u</length>", static_cast<unsigned>(t.lTotalDist));
    Append(out, "\n      <timelength>%u</timelength>", static_cast<unsigned>(t.lTotalTime / 10));
    Append(out, "\n      <minlat>%.6f</minlat>", Degrees(s.minLat));
    Append(out, "\n      <minlon>%.6f</minlon>", Degrees(s.minLon));
    Append(out, "\n      <maxlat>%.6f</maxlat>", Degrees(s.maxLat));
    Append(out, "\n      <maxlon>%.6f</maxlon>", Degrees(s.maxLon));
    Append(out, "\n      <avgspeed>%.6f</avgspeed>", avgSpeed);
    Append(out, "\n      <maxspeed>%.6f</maxspeed>", MetresPerSecond(t.lMaxSpeed));
    out += "\n      <minacceleration></minacceleration>";
    out += "\n      <maxacceleration></maxacceleration>";
    Append(out, "\n      <minaltitude>%d</minaltitude>", t.sMinAltitude);
    Append(out, "\n      <maxaltitude>%d</maxaltitude>", t.sMaxAltitude);
    Append(out, "\n      <totalascent>%d</totalascent>", t.wTotalAscent);
    Append(out, "\n      <totaldescent>%d</totaldescent>", t.wTotalDescent);
    Append(out, "\n      <calories>%d</calories>", t.wCalories);
    Append(out, "\n      <avggrade>%.6f</avggrade>", avgGrade);
    Append(out, "\n      <avgcadence>%d</avgcadence>", t.wAvgCadence);
    Append(out, "\n      <maxcadence>%d</maxcadence>", t.wMaxCadence);
    Append(out, "\n      <avgheartrate>%d</avgheartrate>", t.cAvgHeart);
    Append(out, "\n      <minheartrate>%d</minheartrate>", s.minHeart);
    Append(out, "\n      <maxheartrate>%d</maxheartrate>", t.cMaxHeart);
    out += "\n    </extensions>";
}

void AppendPoint(std::string& out, const _TrackPoint& p, const std::string& time) {
    Append(out, "\n      <trkpt lat=\"%.6f\" lon=\"%.6f\">", Degrees(p.lLatitude), Degrees(p.lLongitude));
    Append(out, "\n        <ele>%.1f</ele>", static_cast<double>(p.sAltitude));
    out += "\n        <time>" + time + "</time>";
    out += "\n        <extensions>";
    Append(out, "\n          <speed>%.6f</speed>", MetresPerSecond(p.lSpeed));
    out += "\n          <course></course>";
    out += "\n          <acceleration></acceleration>";
    Append(out, "\n          <cadence>%d</cadence>", p.wCadence);
    Append(out, "\n          <heartrate>%d</heartrate>", p.cHeartRate);
    out += "\n        </extensions>";
    out += "\n      </trkpt>";
}

// A trkseg of the points from `next` to `end` (none when end < next), in index order;
// `next` moves past them and `offset` (tenths of a second from the start) with them.
void AppendSegment(std::string& out, const tagDB_TRAIN& t, const _TrackPoint* points, long& next, long end,
                   uint64_t& offset) {
    out += "\n    <trkseg>";
    for (; next <= end; ++next) {
        if (next > 0) offset += points[next].lIntervaltime;
        AppendPoint(out, points[next], CVortanService::ConvertToUTC(&t, offset));
    }
    out += "\n    </trkseg>";
}

// One trkseg per lap, holding the points of its range; a lap that begins where the
// previous one ended does not repeat the shared point. Every point the device sent is
// written once, in index order: points that no lap reaches (before, between or after the
// laps, or all of them when there are none) go into a trkseg of their own at their place.
void AppendSegments(std::string& out, const tagDB_TRAIN& t, const tagDB_LAP* laps, const _TrackPoint* points) {
    const long last = static_cast<long>(t.wTotalPoint) - 1;
    long next = 0;
    uint64_t offset = 0;
    for (unsigned k = 0; k < t.cLapCnts; ++k) {
        const long first = std::max<long>(laps[k].wStartPt, next);
        const long end = std::min<long>(laps[k].wEndPt, last);
        if (first > end) {
            // Nothing of the lap is left to write (its range is inverted, beyond the last
            // point, or written already): an empty trkseg.
            AppendSegment(out, t, points, next, -1, offset);
            continue;
        }
        if (first > next) AppendSegment(out, t, points, next, first - 1, offset);
        AppendSegment(out, t, points, next, end, offset);
    }
    if (next <= last) AppendSegment(out, t, points, next, last, offset);
}

// A point has no fix when both coordinates are 0. A run of such points takes the position of
// the first point after it, or, at the end of the train, of the point before it. Only the two
// coordinates change.
void FillMissingPositions(uint8_t* points, std::size_t count) {
    const auto hasFix = [points](std::size_t i) {
        const uint8_t* p = points + i * _TrackPoint::kSize;
        return getle32(p, 0) != 0 || getle32(p, 4) != 0;
    };
    const auto copyPosition = [points](std::size_t from, std::size_t to) {
        std::copy_n(points + from * _TrackPoint::kSize, 8, points + to * _TrackPoint::kSize);
    };
    for (std::size_t i = 0; i < count;) {
        if (hasFix(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < count && !hasFix(end))
            ++end;
        if (end < count || i > 0) {
            const std::size_t source = end < count ? end : i - 1;
            for (std::size_t k = i; k < end; ++k)
                copyPosition(source, k);
        }
        i = end;
    }
}

// Puts the text at the path through a fresh file of a unique name in the same folder, so
// that a reader never sees half a file, a failure leaves nothing behind, and a symbolic link
// planted at the path is replaced rather than followed.
bool ReplaceFile(const std::string& path, const std::string& text) {
    // The temporary name does not grow with the final one, so any name that fits the
    // folder can be written.
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ static_cast<uint64_t>(getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        snprintf(name, sizeof name, ".gpx-%016llx.part", static_cast<unsigned long long>(random()));
        const std::string temporary = folder + name;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool ok = writeAll(fd, text.data(), text.size()) == text.size() && fsync(fd) == 0;
        ok = (close(fd) == 0) && ok;
        ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok) unlink(temporary.c_str());
        return ok;
    }
    return false;
}

}  // namespace

std::string CVortanService::ConvertToUTC(const tagDB_TRAIN* train, uint64_t offset) {
    int year = 2000 + train->cYear, month = train->cMonth, day = train->cDay;
    int hour = train->cHour, minute = train->cMinute, second = train->cSecond;
    if (offset / 10 > 0) {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        const time_t at = timegm(&t) + static_cast<time_t>(offset / 10);
        struct tm later;
        if (gmtime_r(&at, &later)) {
            year = later.tm_year + 1900;
            month = later.tm_mon + 1;
            day = later.tm_mday;
            hour = later.tm_hour;
            minute = later.tm_min;
            second = later.tm_sec;
        }
    }
    char text[100];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
    return text;
}

int CVortanService::ConvertTrainToGPX11(const char* path, const tagDB_TRAIN* train, const tagDB_LAP* laps,
                                        const _TrackPoint* points, const tagDB_SYSCOMM2* settings) {
    std::string out;
    {
        FB::CNumericLocale numbers;
        out.reserve(1600 + 400 * static_cast<std::size_t>(train->wTotalPoint) + 32 * train->cLapCnts);
        AppendHeader(out, *train, *settings, Summarise(points, train->wTotalPoint));
        AppendSegments(out, *train, laps, points);
        out += "\n  </trk>";
        out += "\n</gpx>\n";
    }
    if (!ReplaceFile(path, out)) return 0;
    fprintf(stderr, "write file end\n");
    return 1;
}

int CVortanService::ConvertTrainToGPX(const std::string& path, const tagDB_SYSCOMM2* settings, uint8_t* records,
                                      std::size_t recordsSize) {
    tagDB_TRAIN train;
    if (!train.decode(records, recordsSize)) return 0;
    std::size_t offset = tagDB_TRAIN::kSize;
    const std::size_t lapsThere = (recordsSize - offset) / tagDB_LAP::kSize;
    train.cLapCnts = static_cast<uint16_t>(std::min<std::size_t>(train.cLapCnts, lapsThere));
    std::vector<tagDB_LAP> laps(train.cLapCnts);
    for (tagDB_LAP& lap : laps) {
        lap.decode(records + offset, recordsSize - offset);
        offset += tagDB_LAP::kSize;
    }
    const std::size_t pointsThere = (recordsSize - offset) / _TrackPoint::kSize;
    train.wTotalPoint = static_cast<uint16_t>(std::min<std::size_t>(train.wTotalPoint, pointsThere));
    uint8_t* pointBytes = records + offset;
    FillMissingPositions(pointBytes, train.wTotalPoint);
    std::vector<_TrackPoint> points(train.wTotalPoint);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i].decode(pointBytes + i * _TrackPoint::kSize, _TrackPoint::kSize);
    return ConvertTrainToGPX11(path.c_str(), &train, laps.data(), points.data(), settings);
}
