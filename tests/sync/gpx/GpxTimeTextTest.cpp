#include "sync/CopyFileService.h"
#include "sync/FileService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

struct Fields {
    int year, mon, mday, hour, min, sec;
};

bool operator==(const Fields& a, const Fields& b) {
    return a.year == b.year && a.mon == b.mon && a.mday == b.mday && a.hour == b.hour && a.min == b.min &&
           a.sec == b.sec;
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << f.year << "-" << f.mon << "-" << f.mday << " " << f.hour << ":" << f.min << ":" << f.sec;
}

// Each expectation was worked out by hand from the six separator steps: '-', '-', 'T' read
// the piece before the separator (the whole rest when it is missing, text kept); ':', ':',
// 'Z' read the piece up to and including it (nothing, that is 0, when it is missing).
struct Case {
    const char* text;
    Fields fields;
    const char* rest;
} const kCases[] = {
    {"2012-05-06T07:08:09Z", {2012, 5, 6, 7, 8, 9}, ""},
    {"2011-05-03T14:07:09Z", {2011, 5, 3, 14, 7, 9}, ""},
    {"2012-12-31T23:59:59Z", {2012, 12, 31, 23, 59, 59}, ""},
    {"2012-05-06T07:08:09.5Z", {2012, 5, 6, 7, 8, 9}, ""},             // fraction dropped
    {"2012-05-06T07:08:09+02:00", {2012, 5, 6, 7, 8, 0}, "09+02:00"},  // no "Z": seconds 0
    {"2012-05-06 07:08:09", {2012, 5, 6, 6, 8, 0}, "09"},              // hour piece "06 07:"
    {"20120506", {20120506, 20120506, 20120506, 0, 0, 0}, "20120506"},
    {"", {0, 0, 0, 0, 0, 0}, ""},
    {"2012-13-45T25:61:99Z", {2012, 13, 45, 25, 61, 99}, ""},  // no range checks
    {" 2012-+5-x6T-7:08:09Z tail", {2012, 5, 0, -7, 8, 9}, " tail"},
    {"99999999999-1-1T0:0:0Z", {2147483647, 1, 1, 0, 0, 0}, ""},  // held at the int limit
};

Fields FieldsOf(const struct tm& t) { return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}; }

// Both members split alike: the file service's (which logs) and the track reader's.
TEST(StrToDateTime, SplitsIntoTheSixFieldsAsWritten) {
    CFileService files;
    CCopyFileService upload;
    for (const Case& c : kCases) {
        std::string logged = c.text, silent = c.text;
        struct tm a = {}, b = {};
        testing::internal::CaptureStderr();
        EXPECT_TRUE(files.StrToDateTime(logged, &a)) << c.text;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(6, std::count(log.begin(), log.end(), '\n')) << log;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(upload.StrToDateTime(silent, &b)) << c.text;
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.fields, FieldsOf(a)) << c.text;
        EXPECT_EQ(c.fields, FieldsOf(b)) << c.text;
        EXPECT_EQ(c.rest, logged) << c.text;
        EXPECT_EQ(c.rest, silent) << c.text;
    }
}

TEST(StrToDateTime, LeavesTheOtherFieldsAsTheCallerSetThem) {
    struct tm t = {};
    t.tm_wday = 4;
    t.tm_yday = 123;
    t.tm_isdst = -1;
    std::string text = "2012-05-06T07:08:09Z";
    ASSERT_TRUE(CCopyFileService().StrToDateTime(text, &t));
    EXPECT_EQ(4, t.tm_wday);
    EXPECT_EQ(123, t.tm_yday);
    EXPECT_EQ(-1, t.tm_isdst);
}

TEST(StrToDateTime, TheFileServiceLogsEachPieceAndTheTextLeft) {
    std::string text = "2012-05-06T07:08:09+02:00";
    struct tm t = {};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(CFileService().StrToDateTime(text, &t));
    EXPECT_EQ(
        "strTmp:2012, value:05-06T07:08:09+02:00\n"
        "strTmp:05, value:06T07:08:09+02:00\n"
        "strTmp:06, value:07:08:09+02:00\n"
        "strTmp:07:, value:08:09+02:00\n"
        "strTmp:08:, value:09+02:00\n"
        "strTmp:, value:09+02:00\n",
        testing::internal::GetCapturedStderr());
}

}  // namespace
