#pragma once
// The job behind SPDR_saveFile: fetches one training from the cycling computer and writes
// it as a GPX file into the system folder. The page hears 14 during the call, 15 from the
// worker, then 16 or 18; the busy flag, taken by the caller, goes free right after the
// page's handler of that last report has returned.
#include <atomic>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "framework/BusyHold.h"
#include "framework/JSObject.h"

class CSaveFileService : public boost::enable_shared_from_this<CSaveFileService> {
public:
    // A job is shared with its worker, which keeps it alive until it ends; the module's
    // thread registry releases it afterwards, never on the worker itself.
    static boost::shared_ptr<CSaveFileService> Create();

    CSaveFileService();
    virtual ~CSaveFileService();

    // name: the device file name of the training; cri: the busy flag, already taken.
    // Answers 0 once the worker runs; 18 (flag released, 18 reported) if none could start.
    long SaveFile(const std::string& name, std::atomic<int>* cri, const boost::shared_ptr<FB::JSObject>& callback);

    // The worker.
    void SaveFileCallback(const std::string& name, const boost::shared_ptr<FB::JSObject>& callback);

private:
    // The busy flag as this job holds it, set before the worker starts.
    boost::shared_ptr<FB::JobHold> m_busy;
};
