#pragma once
// How the save and upload jobs start their worker: the module's thread registry holds the
// job until the worker has ended. The busy flag, taken by the caller, belongs to the job
// from here on: its worker releases it after the last report, and when no worker can
// start it is released here.
#include <atomic>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "framework/JSObject.h"

// Answers 0 once the worker runs; 18 (flag released, 18 reported) if none could start.
// name names the job in the log line of that failure.
long StartDeviceJob(const char* name, const boost::shared_ptr<void>& job, const boost::function<void()>& body,
                    std::atomic<int>* cri, const FB::JSObjectPtr& callback);
