#ifndef SYNC_PLUGIN_COPYFILESERVICE_H
#define SYNC_PLUGIN_COPYFILESERVICE_H

#include <ctime>
#include <string>

// The upload of a local GPX track to the cycling computer.
class CCopyFileService
{
public:
    CCopyFileService();
    virtual ~CCopyFileService();

    // Splits a GPX time text into calendar fields, silently (the track reader calls it for
    // every point); the year and month as written. False only when a step failed.
    bool StrToDateTime(std::string& text, struct tm* tm);
};

#endif
