/*
 * Starts a save or upload job's worker, or ends the job on the spot with a failure report; the
 * worker ends through ReportDeviceJobEnd too.
 */
#include "sync/DeviceJob.h"

#include <cstdio>

#include "common/QuorinStatus.h"
#include "framework/JobStart.h"
#include "framework/PageReport.h"

long StartDeviceJob(const char* name, const boost::shared_ptr<void>& job, const boost::function<void()>& body,
                    const boost::shared_ptr<FB::JobHold>& busy, const FB::JSObjectPtr& callback) {
    if (FB::StartJob(job, body)) return 0;
    fprintf(stderr, "** %s: no worker thread\n", name);
    // An interruption at unload is swallowed here, so the flag below is still released.
    try {
        ReportDeviceJobEnd(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL, busy);
    } catch (...) {
    }
    busy->release();
    return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
}

void ReportDeviceJobEnd(const FB::JSObjectPtr& callback, int status, const boost::shared_ptr<FB::JobHold>& busy) {
    // The releaser keeps the device held while the page's handler of this report runs.
    FB::ReportStatus(callback, status, FB::Undelivered::LogUnlessInterrupted, FB::JobHold::releaser(busy));
}
