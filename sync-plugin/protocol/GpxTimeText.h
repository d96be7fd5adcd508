#ifndef SYNC_PLUGIN_GPXTIMETEXT_H
#define SYNC_PLUGIN_GPXTIMETEXT_H

#include <ctime>
#include <string>

// Splits a GPX time text such as 2012-05-06T07:08:09Z into the six calendar fields of *tm,
// the year and the month as written (2012, 5), not in the struct tm convention. The text is
// consumed up to the last separator found. Malformed text is no error: a missing separator
// reads the rest or nothing, as the upload and the device file name have always relied on.
// With logSteps each step writes "strTmp:<piece>, value:<rest>" to standard error.
// Answers false only when a step failed with an exception.
bool SplitGpxTimeText(std::string& text, struct tm* tm, bool logSteps);

#endif
