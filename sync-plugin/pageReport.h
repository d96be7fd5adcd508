#pragma once
// Reports a job's status to the page's callback (a function object called with an empty
// method name and the status as its one argument). An empty callback, a page that is gone
// or a page function that raised is no reason for the job to stop: the report is dropped
// with a log line. An interruption of the wait (the module is being unloaded) is not
// caught here; it ends the job.
#include "JSObject.h"

#include <boost/shared_ptr.hpp>

void ReportJobStatus(const boost::shared_ptr<FB::JSObject>& callback, int status);
