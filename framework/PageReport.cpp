/*
 * Calls the page's status callback with the status as its one argument. A failed delivery is then
 * handled by the caller's policy: rethrown, logged as a lost report, or dropped without a word.
 */
#include "framework/PageReport.h"

#include <cstdio>

#include "framework/LogText.h"
#include "framework/ScriptError.h"
#include "framework/VariantList.h"

namespace FB {

namespace {

void invoke(const JSObjectPtr& callback, int status, const boost::function<void()>& after) {
    callback->InvokeThen("", variant_list_of(status), after);
}

// Only a script_error is caught and logged. Any other exception, such as boost::thread_interrupted
// from an interrupted wait, passes on to the caller.
bool reportLogged(const JSObjectPtr& callback, int status, const boost::function<void()>& after) {
    try {
        invoke(callback, status, after);
        return true;
    } catch (const script_error& e) {
        std::fprintf(stderr, "** report %d not delivered: %s\n", status, LogText(e.what()).c_str());
        return false;
    }
}

// Catches everything, interruption included, so no failure reaches the caller.
bool reportDropped(const JSObjectPtr& callback, int status, const boost::function<void()>& after) {
    try {
        invoke(callback, status, after);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool ReportStatus(const JSObjectPtr& callback, int status, Undelivered policy,
                  const boost::function<void()>& afterHandler) {
    // An empty callback counts as not delivered under every policy, and nothing is called.
    if (!callback) return false;
    switch (policy) {
    case Undelivered::Raise:
        invoke(callback, status, afterHandler);
        return true;
    case Undelivered::LogUnlessInterrupted:
        return reportLogged(callback, status, afterHandler);
    case Undelivered::Drop:
        return reportDropped(callback, status, afterHandler);
    }
    return false;
}

}  // namespace FB
