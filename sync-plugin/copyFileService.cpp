/*
 * Wraps SplitGpxTimeText so upload code can split GPX time text into calendar fields.
 */
#include "copyFileService.h"

#include "gpxTimeText.h"

CCopyFileService::CCopyFileService() {}

CCopyFileService::~CCopyFileService() {}

bool CCopyFileService::StrToDateTime(std::string& text, struct tm* tm)
{
    return SplitGpxTimeText(text, tm, false);
}
