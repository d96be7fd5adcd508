#pragma once
// Reporting a job's status to the page: the page's callback (a function object) is called
// with an empty method name and the status as its one argument, from whichever thread
// the job runs on. An empty callback is skipped.
#include <boost/function.hpp>

#include "framework/JSObject.h"

namespace FB {

// What becomes of a report that cannot be made: the page is gone (the host shut down),
// its function raised, or the wait for the main thread was interrupted (the module is
// being unloaded).
enum class Undelivered {
    // The caller hears why, as the call threw it.
    Raise,
    // A page that is gone or raised loses the report, with a log line; an interruption
    // still reaches the caller, whose job it ends.
    LogUnlessInterrupted,
    // Nobody is left to tell: the report is lost, and an interrupted worker finds the
    // stop request at its next wait.
    Drop,
};

// True when the page's function was called and returned. afterHandler (which must not
// throw), when given, runs on the main thread right after the page's function has returned
// or raised, before anything else runs there (JSObject::InvokeThen); a report that never
// reached the page may skip it.
bool ReportStatus(const JSObjectPtr& callback, int status, Undelivered policy,
                  const boost::function<void()>& afterHandler = {});

}  // namespace FB
