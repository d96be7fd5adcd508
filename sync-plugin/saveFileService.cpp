#include "saveFileService.h"

#include <cstdio>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "BusyFlag.h"
#include "ModuleThreads.h"
#include "QuorinStatus.h"
#include "VortanService.h"
#include "pageReport.h"

namespace {
// The busy flag of the save that runs; one save holds it at a time.
std::atomic<int>* sCri = nullptr;
}  // namespace

boost::shared_ptr<CSaveFileService> CSaveFileService::Create()
{
    boost::shared_ptr<CSaveFileService> job = boost::make_shared<CSaveFileService>();
    job->m_self = job;
    return job;
}

CSaveFileService::CSaveFileService() = default;

CSaveFileService::~CSaveFileService() = default;

long CSaveFileService::SaveFile(const std::string& name, std::atomic<int>* cri,
                                const boost::shared_ptr<FB::JSObject>& callback)
{
    fprintf(stderr, "** save cri: %d\n", cri->load());
    sCri = cri;
    try {
        ReportJobStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_START);
    } catch (...) {
        // Only an interruption gets here; the job still runs and releases the flag.
    }
    const bool started = FB::ModuleThreads::instance().start(
        boost::bind(&CSaveFileService::SaveFileCallback, this, name, callback), m_self.lock());
    if (started)
        return 0;
    fprintf(stderr, "** SaveFile: no worker thread\n");
    try {
        ReportJobStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL);
    } catch (...) {
    }
    ReleaseBusyFlag(cri);
    return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
}

void CSaveFileService::SaveFileCallback(const std::string& name, const boost::shared_ptr<FB::JSObject>& callback)
{
    try {
        fprintf(stderr, "** SaveFileCallback, src path:%s---: \n", name.c_str());
        CVortanService service;
        ReportJobStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_RUNNING);
        const long result = service.SendSaveFileCmd(name, nullptr);
        ReportJobStatus(callback, result == 0 ? E_QUORIN_PLUGIN_COPY_FILE_STATUS_SUCCESS
                                              : E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL);
    } catch (...) {
        // Interrupted at unload, or out of memory: the flag is released all the same.
    }
    ReleaseBusyFlag(sCri);
    fprintf(stderr, "end of save file..\n");
}
