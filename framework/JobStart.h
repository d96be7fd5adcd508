#pragma once
// Starting a job's worker: the job, made shared, hands itself to the module's thread
// registry, which holds it until its worker has ended (releasing it never on the worker)
// and waits for the worker at unload.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "framework/ModuleThreads.h"

namespace FB {

// False when no worker could start; what the page then hears is the job's own fail path.
// stop and ticket as ModuleThreads::start takes them.
inline bool StartJob(const boost::shared_ptr<void>& job, const boost::function<void()>& body,
                     const boost::function<void()>& stop = {}, ModuleThreads::Ticket* ticket = nullptr) {
    try {
        return ModuleThreads::instance().start(body, job, stop, ticket);
    } catch (...) {
        return false;
    }
}

}  // namespace FB
