#include <gtest/gtest.h>

#include "sync/VortanService.h"

namespace {

_TrackPoint At(double latitude, double longitude) {
    _TrackPoint p;
    p.lLatitude = static_cast<int32_t>(latitude * 1000000 + (latitude < 0 ? -0.5 : 0.5));
    p.lLongitude = static_cast<int32_t>(longitude * 1000000 + (longitude < 0 ? -0.5 : 0.5));
    return p;
}

// Expected values are worked out apart from the code: the step distances by hand from the
// arc formulas (a 0.001-degree step is 1000 * pi / 1800 * R cm, times cos(latitude) along a
// parallel); the diagonal and long distances from the ellipsoid taken at the first point.
TEST(CountDistPointCM, ExactDistances) {
    struct Case {
        const char* what;
        _TrackPoint a, b;
        int64_t cm;
    } cases[] = {
        {"identical points", At(52, 13), At(52, 13), 0},
        {"meridian step north", At(52, 13), At(52.001, 13), 11095},
        {"meridian step south", At(52.001, 13), At(52, 13), 11095},
        {"meridian step at the equator", At(0, 0), At(0.001, 0), 11095},
        {"meridian step, southern and western hemisphere", At(-52, -13), At(-52.001, -13), 11095},
        {"parallel step at the equator", At(0, 13), At(0, 13.001), 11132},
        {"parallel step west at the equator", At(0, 13.001), At(0, 13), 11132},
        {"parallel step at 52 degrees", At(52, 13), At(52, 13.001), 6854},
        {"parallel step at -52 degrees, west", At(-52, -13), At(-52, -13.001), 6854},
        {"diagonal step", At(52, 13), At(52.001, 13.001), 13078},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVortanService::CountDist_PointCM(c.a, c.b), c.cm) << c.what;
}

TEST(CountDistPointCM, LongDistancesFollowTheFirstPoint) {
    int64_t there = CVortanService::CountDist_PointCM(At(10, 10), At(20, 20));
    int64_t back = CVortanService::CountDist_PointCM(At(20, 20), At(10, 10));
    EXPECT_NEAR(static_cast<double>(there), 153770000.0, 10000.0);  // about 1537.7 km
    EXPECT_NEAR(static_cast<double>(back), 153950000.0, 10000.0);   // about 1539.5 km
    EXPECT_GT(back, there);
}

TEST(CountDistPointCM, ExtremeCoordinatesDoNotOverflow) {
    // Differences of coordinates need more than 32 bits.
    int64_t d = CVortanService::CountDist_PointCM(At(-90, 0), At(90, 0));
    EXPECT_NEAR(static_cast<double>(d), 3.141593 * 6356.91 * 100000.0, 2000.0);
    EXPECT_GT(CVortanService::CountDist_PointCM(At(0, -179.9), At(0, 179.9)), 0);
}

}  // namespace
