/*
 * Parses a GPX dateTime stamp into tenths of a second since 1970 and turns whole seconds back into
 * UTC calendar fields. It does its own Gregorian day arithmetic, so neither the process time zone
 * nor libc's range limits enter. ReadGpxTime trims the text, walks it field by field with a
 * Cursor, checks each range, reads an optional fraction and offset, and combines them through
 * daysFromCivil. GpxTimeFields floors seconds into days and time of day and maps the days back
 * with civilFromDays. SplitGpxTimeText chains the two, optionally logs the pieces, and clears the
 * text only after a successful parse.
 */
#include "sync/protocol/GpxTimeText.h"

#include <cstdio>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text without the blanks around it, as XML allows them around a value.
std::string trimmed(const std::string& text) {
    // Text that is all blanks ends with from == to and gives an empty string, which the parser
    // rejects at its first number read.
    std::size_t from = 0, to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// The characters of a stamp in turn; every read moves on only when it matched.
class Cursor {
public:
    Cursor(const std::string& text, std::size_t from, std::size_t to) : m_text(text), m_at(from), m_end(to) {}

    // Exactly `count` digits.
    bool number(int count, int& out) {
        // The length check comes first, so a short tail fails before any character past m_end is
        // read.
        if (m_end - m_at < static_cast<std::size_t>(count)) return false;
        int value = 0;
        for (int i = 0; i < count; ++i, ++m_at) {
            if (!isDigit(m_text[m_at])) return false;
            // Digits accumulate left to right: "2013" gives 2, 20, 201, 2013.
            value = value * 10 + (m_text[m_at] - '0');
        }
        out = value;
        return true;
    }
    bool skip(char c) {
        if (m_at == m_end || m_text[m_at] != c) return false;
        ++m_at;
        return true;
    }
    bool atEnd() const { return m_at == m_end; }
    // Answering NUL at the end lets callers test the result with isDigit without a separate atEnd
    // check.
    char peek() const { return m_at == m_end ? '\0' : m_text[m_at]; }

private:
    const std::string& m_text;
    std::size_t m_at, m_end;
};

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // ReadGpxTime checks month against 1..12 before calling this. 2000 is a leap year (divisible
    // by 400), but 1900 is not.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back: the civil
// calendar's algorithms in 400-year eras, without the process's time zone or libc limits.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // January and February are shifted into the previous year, so the leap day falls at the end of
    // the counted year and day-of-year needs no leap test.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // doy counts from March 1: March gives (153*0+2)/5 = 0, January gives (153*10+2)/5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097 + 135080 = 719468,
    // so the result is 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    // Floor division, so day counts before 0000-03-01 land in the previous era.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Adding back a year for January and February undoes the March-based shift.
    y = yoe + era * 400 + (m <= 2);
}

// C++ division truncates toward zero, but this rounds down: floorDiv(-1, 86400) is -1, so one
// second before 1970 becomes 1969-12-31 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The offset from UTC after the seconds: "Z", "+hh:mm" or "-hh:mm" (at most 14 hours), or
// nothing; in minutes east of UTC.
bool readOffset(Cursor& c, int& minutes) {
    minutes = 0;
    // Without an offset the time counts as UTC. After Z nothing may follow.
    if (c.atEnd()) return true;
    if (c.skip('Z')) return c.atEnd();
    const int sign = c.skip('+') ? 1 : c.skip('-') ? -1 : 0;
    int hours = 0, mins = 0;
    if (!sign || !c.number(2, hours) || !c.skip(':') || !c.number(2, mins) || !c.atEnd()) return false;
    // +14:00 passes, but +14:01 and +05:60 fail.
    if (mins > 59 || hours * 60 + mins > 14 * 60) return false;
    minutes = sign * (hours * 60 + mins);
    return true;
}

// The six pieces of a stamp as the file writes them, each with the text after it.
void logPieces(const std::string& text) {
    // The stamp has already passed ReadGpxTime, so each separator is present, in this order.
    static const char kSeparators[] = {'-', '-', 'T', ':', ':'};
    std::size_t at = 0;
    for (char separator : kSeparators) {
        const std::size_t next = text.find(separator, at);
        const bool inPiece = separator == ':';
        fprintf(stderr, "strTmp:%s, value:%s\n", text.substr(at, next - at + (inPiece ? 1 : 0)).c_str(),
                text.substr(next + 1).c_str());
        at = next + 1;
    }
    fprintf(stderr, "strTmp:%s, value:\n", text.substr(at).c_str());
}

}  // namespace

bool ReadGpxTime(const std::string& text, int64_t& tenths) {
    const std::string stamp = trimmed(text);
    Cursor c(stamp, 0, stamp.size());
    int year, month, day, hour, minute, second;
    if (!(c.number(4, year) && c.skip('-') && c.number(2, month) && c.skip('-') && c.number(2, day) && c.skip('T') &&
          c.number(2, hour) && c.skip(':') && c.number(2, minute) && c.skip(':') && c.number(2, second)))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    // Only the first fraction digit is kept. ".59" gives 5, not 6, and the remaining digits are
    // consumed.
    int tenth = 0;
    if (c.skip('.')) {
        // A dot needs at least one digit after it, so "05.Z" fails.
        if (!isDigit(c.peek())) return false;
        int digit = 0;
        c.number(1, digit);
        tenth = digit;
        while (isDigit(c.peek()))
            c.number(1, digit);
    }
    int offset = 0;
    if (!readOffset(c, offset)) return false;
    // The offset is subtracted to reach UTC: 10:00:05+02:00 becomes 08:00:05Z. For example,
    // 1970-01-02T00:00:01Z gives 86401.
    const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
    // The fraction always moves forward in time. For -1 s and .5, this gives -10 + 5 = -5, and
    // floorDiv(-5, 10) recovers -1.
    tenths = seconds * 10 + tenth;
    return true;
}

void GpxTimeFields(int64_t seconds, struct tm* tm) {
    // Flooring keeps inDay within 0..86399, even for instants before 1970.
    const int64_t days = floorDiv(seconds, 86400);
    const int64_t inDay = seconds - days * 86400;
    int64_t year;
    civilFromDays(days, year, tm->tm_mon, tm->tm_mday);
    tm->tm_year = static_cast<int>(year);
    tm->tm_hour = static_cast<int>(inDay / 3600);
    tm->tm_min = static_cast<int>(inDay / 60 % 60);
    tm->tm_sec = static_cast<int>(inDay % 60);
}

bool SplitGpxTimeText(std::string& text, struct tm* tm, bool logSteps) {
    int64_t tenths = 0;
    if (!ReadGpxTime(text, tenths)) return false;
    // Logging runs only after a successful parse, so logPieces never sees a malformed stamp.
    if (logSteps) logPieces(trimmed(text));
    GpxTimeFields(floorDiv(tenths, 10), tm);
    // The text is cleared last, so a failed parse returns before changing it.
    text.clear();
    return true;
}
