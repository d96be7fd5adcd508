#pragma once
// The job behind SPDR_copyFile: reads a local GPX track into the device's records and
// uploads them to the cycling computer. The page hears 14 from the worker, then 16 or 18;
// the port is closed before that last report, and the busy flag, taken by the caller, goes
// free right after the page's handler of it has returned.
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "framework/BusyHold.h"
#include "framework/JSObject.h"
#include "sync/VortanService.h"

struct TrackTables;

class CCopyFileService : public boost::enable_shared_from_this<CCopyFileService> {
public:
    // A job is shared with its worker, which keeps it alive until it ends; the module's
    // thread registry releases it afterwards, never on the worker itself.
    // timing: how long the device's exchanges wait (the device's own pace by default).
    static boost::shared_ptr<CCopyFileService> Create(const CVortanService::Timing& timing = {});

    explicit CCopyFileService(const CVortanService::Timing& timing = {});
    virtual ~CCopyFileService();

    // path: the local GPX file; cri: the busy flag, already taken. Answers 0 once the
    // worker runs; 18 (flag released, 18 reported) if none could start.
    long CopyFile(const std::string& path, std::atomic<int>* cri, const boost::shared_ptr<FB::JSObject>& callback);

    // The worker.
    void CopyFileCallback(const std::string& path, const boost::shared_ptr<FB::JSObject>& callback);

    // Fills the tables from the GPX file; false when there is nothing that may be sent.
    static bool ReadGPXTrack(const std::string& path, TrackTables& tables);

    // Splits a GPX time text into calendar fields, the year and month as written.
    static bool StrToDateTime(std::string& text, struct tm* tm);

private:
    CVortanService::Timing m_timing;
    // The busy flag as this job holds it, set before the worker starts.
    boost::shared_ptr<FB::JobHold> m_busy;
};
