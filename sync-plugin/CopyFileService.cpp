#include "sync/CopyFileService.h"

#include <cstdio>
#include <memory>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "common/QuorinStatus.h"
#include "framework/PageReport.h"
#include "sync/DeviceJob.h"
#include "sync/GpxTrackReader.h"
#include "sync/VortanService.h"
#include "sync/protocol/GpxTimeText.h"

boost::shared_ptr<CCopyFileService> CCopyFileService::Create(const CVortanService::Timing& timing) {
    return boost::make_shared<CCopyFileService>(timing);
}

CCopyFileService::CCopyFileService(const CVortanService::Timing& timing) : m_timing(timing) {}

CCopyFileService::~CCopyFileService() = default;

long CCopyFileService::CopyFile(const std::string& path, std::atomic<int>* cri,
                                const boost::shared_ptr<FB::JSObject>& callback) {
    fprintf(stderr, "** copy cri: %d\n", cri->load());
    m_busy = boost::make_shared<FB::JobHold>(cri);
    return StartDeviceJob("CopyFile", shared_from_this(),
                          boost::bind(&CCopyFileService::CopyFileCallback, this, path, callback), m_busy, callback);
}

void CCopyFileService::CopyFileCallback(const std::string& path, const boost::shared_ptr<FB::JSObject>& callback) {
    std::unique_ptr<CVortanService> service;
    std::unique_ptr<TrackTables> tables;
    try {
        FB::ReportStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_START, FB::Undelivered::LogUnlessInterrupted);
        service.reset(new CVortanService(m_timing));
        tables.reset(new TrackTables());
        int status = E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
        if (ReadGPXTrack(path, *tables)) {
            const CVortanService::UploadResult r =
                service->SendTrackFile(tables->encodedTrain(), tables->encodedLaps(), tables->encodedPoints());
            if (r == CVortanService::kUploadDone) status = E_QUORIN_PLUGIN_COPY_FILE_STATUS_SUCCESS;
            // The port is free before the page hears the outcome, as after a download.
            service->ClosePort();
        }
        ReportDeviceJobEnd(callback, status, m_busy);
    } catch (...) {
        // Interrupted at unload, or out of memory: the port and the flag are released all
        // the same.
    }
    if (service) service->ClosePort();  // after an interruption; otherwise it only logs
    m_busy->release();                  // unless the page's handler of the last report has returned already
}

bool CCopyFileService::ReadGPXTrack(const std::string& path, TrackTables& tables) {
    return ReadGpxTrackTables(path, tables, [](const _TrackPoint& a, const _TrackPoint& b) {
        return CVortanService::CountDist_PointCM(a, b);
    });
}

bool CCopyFileService::StrToDateTime(std::string& text, struct tm* tm) { return SplitGpxTimeText(text, tm, false); }
