#pragma once
// How the save and upload jobs start their worker and end: the module's thread registry
// holds the job until the worker has ended. The busy flag, taken by the caller, belongs to
// the job from here on: it goes free right after the page's handler of the job's last
// report has returned, or when the job ends without that report reaching the page; when no
// worker can start it is released here.
#include <atomic>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "framework/BusyHold.h"
#include "framework/JSObject.h"

// Answers 0 once the worker runs; 18 (flag released, 18 reported) if none could start.
// name names the job in the log line of that failure.
long StartDeviceJob(const char* name, const boost::shared_ptr<void>& job, const boost::function<void()>& body,
                    const boost::shared_ptr<FB::JobHold>& busy, const FB::JSObjectPtr& callback);

// The job's last report, 16 or 18, after which the device is the page's again: the flag is
// released on the main thread as soon as the page's handler has returned. A report that
// cannot be made is logged; an interruption (unload) goes on to the caller.
void ReportDeviceJobEnd(const FB::JSObjectPtr& callback, int status, const boost::shared_ptr<FB::JobHold>& busy);
