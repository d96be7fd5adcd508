#include "framework/PageReport.h"

#include <cstdio>

#include "framework/LogText.h"
#include "framework/ScriptError.h"
#include "framework/VariantList.h"

namespace FB {

namespace {

void invoke(const JSObjectPtr& callback, int status) { callback->Invoke("", variant_list_of(status)); }

bool reportLogged(const JSObjectPtr& callback, int status) {
    try {
        invoke(callback, status);
        return true;
    } catch (const script_error& e) {
        std::fprintf(stderr, "** report %d not delivered: %s\n", status, LogText(e.what()).c_str());
        return false;
    }
}

bool reportDropped(const JSObjectPtr& callback, int status) {
    try {
        invoke(callback, status);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool ReportStatus(const JSObjectPtr& callback, int status, Undelivered policy) {
    if (!callback) return false;
    switch (policy) {
    case Undelivered::Raise:
        invoke(callback, status);
        return true;
    case Undelivered::LogUnlessInterrupted:
        return reportLogged(callback, status);
    case Undelivered::Drop:
        return reportDropped(callback, status);
    }
    return false;
}

}  // namespace FB
