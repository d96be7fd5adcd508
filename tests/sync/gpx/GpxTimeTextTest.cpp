/*
 * Checks that the file service's StrToDateTime and the upload reader's StrToDateTime accept and
 * reject the same texts and fill a struct tm with the same UTC instant. A table of stamps drives
 * one test that runs both members on its own copy of each text, compares the six date and time
 * fields, counts the file service's log lines and checks what is left of the text. Two smaller
 * tests pin down that no other tm field is touched and the exact log the file service writes for
 * one stamp.
 */
#include "sync/CopyFileService.h"
#include "sync/FileService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

// The six tm fields the parsers set, grouped so that one comparison checks them all and gtest can
// print the whole set when it fails.
struct Fields {
    int year, mon, mday, hour, min, sec;
};

bool operator==(const Fields& a, const Fields& b) {
    return a.year == b.year && a.mon == b.mon && a.mday == b.mday && a.hour == b.hour && a.min == b.min &&
           a.sec == b.sec;
}

// Gives gtest a readable form for Fields in failure messages.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << f.year << "-" << f.mon << "-" << f.mday << " " << f.hour << ":" << f.min << ":" << f.sec;
}

// Each expectation was worked out by hand on the calendar: the UTC instant the stamp names,
// in whole seconds, the year and month as written.
struct Case {
    const char* text;
    // Whether the text must be accepted; every rejected case expects all-zero fields, so a refused
    // text must leave the tm exactly as the caller zeroed it.
    bool stamp;
    // For an offset the wall time is moved back by it, e.g. 01:30 at +05:30 is 20:00 the day
    // before, which here also crosses into 2011.
    Fields fields;
} const kCases[] = {
    {"2012-05-06T07:08:09Z", true, {2012, 5, 6, 7, 8, 9}},
    {"2012-12-31T23:59:59Z", true, {2012, 12, 31, 23, 59, 59}},
    {"2012-05-06T07:08:09.5Z", true, {2012, 5, 6, 7, 8, 9}},  // a fraction is dropped
    {"2012-05-06T07:08:09", true, {2012, 5, 6, 7, 8, 9}},     // no offset: UTC
    {"2012-05-06T07:08:09+02:00", true, {2012, 5, 6, 5, 8, 9}},
    {"2012-01-01T01:30:00+05:30", true, {2011, 12, 31, 20, 0, 0}},
    {"2012-02-28T23:00:00-01:00", true, {2012, 2, 29, 0, 0, 0}},
    {"2000-02-29T00:00:00Z", true, {2000, 2, 29, 0, 0, 0}},
    {"1969-12-31T23:59:59Z", true, {1969, 12, 31, 23, 59, 59}},
    {"9999-12-31T23:59:59-14:00", true, {10000, 1, 1, 13, 59, 59}},
    {" \t2012-05-06T07:08:09Z\r\n", true, {2012, 5, 6, 7, 8, 9}},
    {"", false, {}},
    {"2012-05-06 07:08:09", false, {}},
    {"20120506", false, {}},
    {"2012-13-06T07:08:09Z", false, {}},
    {"1900-02-29T07:08:09Z", false, {}},
    {"2012-04-31T07:08:09Z", false, {}},
    {"2012-05-06T07:60:09Z", false, {}},
    {"2012-05-06T07:08:09+15:00", false, {}},
    {"2012-05-06T07:08:09Zx", false, {}},
    {"+2012-05-06T07:08:09Z", false, {}},
    {"12012-05-06T07:08:09Z", false, {}},
};

// Copies tm_year and tm_mon verbatim, with no 1900 or month origin added, so the comparison sees
// exactly what the parser stored.
Fields FieldsOf(const struct tm& t) { return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}; }

// Both members read alike: the file service's (which logs) and the track reader's. A text
// that is no time stamp is left as it was.
TEST(StrToDateTime, ReadsTheInstantAStampNames) {
    CFileService files;
    CCopyFileService upload;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // Each member gets its own copy because the text is consumed: emptied on success, left as
        // passed on failure, as the last two checks require.
        std::string logged = c.text, silent = c.text;
        // Zeroed so that a refused stamp can be seen to write nothing into either tm.
        struct tm a = {}, b = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.stamp, files.StrToDateTime(logged, &a));
        const std::string log = testing::internal::GetCapturedStderr();
        // Six lines for an accepted stamp, one per piece taken off the text; a refused one logs
        // nothing at all.
        EXPECT_EQ(c.stamp ? 6 : 0, std::count(log.begin(), log.end(), '\n')) << log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.stamp, upload.StrToDateTime(silent, &b));
        // The reader's member must be silent on standard error, whatever the input.
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.fields, FieldsOf(a));
        EXPECT_EQ(c.fields, FieldsOf(b));
        EXPECT_EQ(c.stamp ? "" : c.text, logged);
        EXPECT_EQ(c.stamp ? "" : c.text, silent);
    }
}

// Only the six date and time fields may change; weekday, day of year and the DST flag keep the
// caller's 4, 123 and -1.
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

// Each line pairs the piece just taken with the text still left; the hour and minute pieces keep
// their colon, and the seconds piece takes the whole tail including the offset, leaving nothing.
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
        "strTmp:09+02:00, value:\n",
        testing::internal::GetCapturedStderr());
}

}  // namespace
