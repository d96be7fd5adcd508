#pragma once
// What the extraction, copy and move jobs share: how they report to the page and how they
// start their worker.
#include <boost/function.hpp>

#include "JSObject.h"
#include "ModuleThreads.h"
#include "variant_list.h"

// Calls the page's callback with one status; an empty callback is skipped. Throws what
// the call throws (the page gone, its function raised, the wait interrupted).
inline void report(const FB::JSObjectPtr& callback, int status) {
    if (callback)
        callback->Invoke("", FB::variant_list_of(status));
}

// As report, but a report that cannot be made is dropped: the job goes on or ends as it
// would, since nobody is left to tell.
inline void reportOrDrop(const FB::JSObjectPtr& callback, int status) {
    try {
        report(callback, status);
    } catch (...) {
    }
}

// Starts a job's worker through the module's thread registry, which holds the job until
// its worker has ended and waits for it at unload. False when no worker could start.
template <class Job>
bool StartJobWorker(Job* job, const boost::function<void()>& body) {
    try {
        return FB::ModuleThreads::instance().start(body, job->shared_from_this());
    } catch (...) {
        return false;
    }
}
