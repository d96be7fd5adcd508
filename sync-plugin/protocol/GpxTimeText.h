#ifndef SYNC_PLUGIN_GPXTIMETEXT_H
#define SYNC_PLUGIN_GPXTIMETEXT_H

#include <cstdint>
#include <ctime>
#include <string>

// A GPX time stamp as GPX writers write it (an XML Schema dateTime): 2013-04-05T10:00:05Z,
// with a fraction of a second (…:05.5Z), with an offset from UTC (…:05+02:00), or with
// neither, which counts as UTC as this system's own files write the device's clock. Blanks
// around it are allowed, as XML allows them. Answers the instant it names, in tenths of a
// second since 1970-01-01T00:00:00Z (a finer fraction is dropped), or false when the text is
// no such time stamp: a field missing or out of its range (a 31 April, an hour 24, an
// offset beyond 14 hours) or anything else in the text.
bool ReadGpxTime(const std::string& text, int64_t& tenths);

// The UTC calendar fields of an instant in whole seconds since 1970-01-01T00:00:00Z into the
// six fields of *tm, the year and the month as written (2013, 4), not in the struct tm
// convention; the other fields stay as the caller set them.
void GpxTimeFields(int64_t seconds, struct tm* tm);

// Splits a GPX time text into the UTC calendar fields of the instant it names (ReadGpxTime,
// then GpxTimeFields, whole seconds) and consumes it. With logSteps each of its six pieces
// as written goes to standard error as "strTmp:<piece>, value:<rest>". Answers false, the
// text and *tm left as they were, when the text is no time stamp.
bool SplitGpxTimeText(std::string& text, struct tm* tm, bool logSteps);

#endif
