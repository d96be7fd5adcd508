#pragma once
// Test helper: writes GPX files of this system's dialect into a private temporary folder.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempFolder.h"

// A value of kAbsent leaves its attribute or element out of the file.
const char kAbsent[] = "<none>";

// A point's time is a stamp a training can start at unless a test sets another; points
// left at it lie at one instant.
struct GpxPoint {
    std::string lat = "52.000000", lon = "13.000000", ele = "100.0", time = "2012-05-06T07:08:09Z", speed = "0.000000",
                cadence = "0", heartrate = "0";
    bool extensions = true;  // false: no extensions element at all, as other GPX writers do
};

struct GpxTrack {
    std::vector<std::pair<std::string, std::string>> summary;  // trk/extensions children
    bool withSummary = true;
    std::vector<std::vector<GpxPoint>> segments;
    std::string extraSegmentChild;  // e.g. "<extensions/>" inside every trkseg
};

using test_files::TempFolder;

inline std::string gpxAttribute(const char* name, const std::string& value) {
    return value == kAbsent ? std::string() : std::string(" ") + name + "=\"" + value + "\"";
}

inline std::string gpxElement(const char* name, const std::string& value) {
    return value == kAbsent ? std::string() : "<" + std::string(name) + ">" + value + "</" + name + ">";
}

inline std::string gpxText(const GpxTrack& t) {
    std::string s = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\">\n  <trk>\n";
    if (t.withSummary) {
        s += "    <extensions>\n";
        for (const auto& kv : t.summary)
            s += "      <" + kv.first + ">" + kv.second + "</" + kv.first + ">\n";
        s += "    </extensions>\n";
    }
    for (const auto& seg : t.segments) {
        s += "    <trkseg>" + t.extraSegmentChild + "\n";
        for (const GpxPoint& p : seg) {
            s += "      <trkpt" + gpxAttribute("lat", p.lat) + gpxAttribute("lon", p.lon) + ">";
            s += gpxElement("ele", p.ele) + gpxElement("time", p.time);
            if (p.extensions) {
                s += "<extensions>" + gpxElement("speed", p.speed) + gpxElement("cadence", p.cadence) +
                     gpxElement("heartrate", p.heartrate) + "</extensions>";
            }
            s += "</trkpt>\n";
        }
        s += "    </trkseg>\n";
    }
    s += "  </trk>\n</gpx>\n";
    return s;
}
