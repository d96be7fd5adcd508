#include "sync/SaveFileService.h"

#include <cstdio>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "common/QuorinStatus.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"
#include "sync/DeviceJob.h"
#include "sync/VortanService.h"

boost::shared_ptr<CSaveFileService> CSaveFileService::Create() { return boost::make_shared<CSaveFileService>(); }

CSaveFileService::CSaveFileService() = default;

CSaveFileService::~CSaveFileService() = default;

long CSaveFileService::SaveFile(const std::string& name, std::atomic<int>* cri,
                                const boost::shared_ptr<FB::JSObject>& callback) {
    fprintf(stderr, "** save cri: %d\n", cri->load());
    m_busy = boost::make_shared<FB::JobHold>(cri);
    try {
        FB::ReportStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_START, FB::Undelivered::LogUnlessInterrupted);
    } catch (...) {
        // Only an interruption gets here; the job still runs and releases the flag.
    }
    return StartDeviceJob("SaveFile", shared_from_this(),
                          boost::bind(&CSaveFileService::SaveFileCallback, this, name, callback), m_busy, callback);
}

void CSaveFileService::SaveFileCallback(const std::string& name, const boost::shared_ptr<FB::JSObject>& callback) {
    try {
        fprintf(stderr, "** SaveFileCallback, src path:%s---: \n", FB::LogText(name).c_str());
        CVortanService service;
        FB::ReportStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_RUNNING, FB::Undelivered::LogUnlessInterrupted);
        const long result = service.SendSaveFileCmd(name, nullptr);
        ReportDeviceJobEnd(
            callback, result == 0 ? E_QUORIN_PLUGIN_COPY_FILE_STATUS_SUCCESS : E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL,
            m_busy);
    } catch (...) {
        // Interrupted at unload, or out of memory: the flag is released all the same.
    }
    m_busy->release();  // unless the page's handler of the last report has returned already
    fprintf(stderr, "end of save file..\n");
}
