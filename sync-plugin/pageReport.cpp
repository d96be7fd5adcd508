/*
 * Calls the page callback with the status. Only FB::script_error is caught, so other exceptions
 * reach the job.
 */
#include "pageReport.h"

#include <cstdio>

#include "script_error.h"
#include "variant_list.h"

void ReportJobStatus(const boost::shared_ptr<FB::JSObject>& callback, int status)
{
    // A null callback is skipped without a log line.
    if (!callback)
        return;
    try {
        callback->Invoke("", FB::variant_list_of(status));
    } catch (const FB::script_error& e) {
        fprintf(stderr, "** report %d not delivered: %s\n", status, e.what());
    }
}
