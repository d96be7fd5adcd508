#include "sync/DeviceJob.h"

#include <cstdio>

#include "common/QuorinStatus.h"
#include "framework/BusyHold.h"
#include "framework/JobStart.h"
#include "framework/PageReport.h"

long StartDeviceJob(const char* name, const boost::shared_ptr<void>& job, const boost::function<void()>& body,
                    std::atomic<int>* cri, const FB::JSObjectPtr& callback) {
    if (FB::StartJob(job, body)) return 0;
    fprintf(stderr, "** %s: no worker thread\n", name);
    try {
        FB::ReportStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL, FB::Undelivered::LogUnlessInterrupted);
    } catch (...) {
    }
    FB::ReleaseBusyFlag(cri);
    return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
}
