/*
 * Keeps one module-wide copy of the browser's function table, which initialize checks and
 * zero-pads and browserFuncs hands out by reference.
 */
#include "framework/npapi/NpapiModule.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace FB {
namespace Npapi {
namespace {
NPNetscapeFuncs g_browserFuncs;  // entries the browser lacks stay null
}

NPError NpapiModule::initialize(const NPNetscapeFuncs* browserFuncs) {
    if (!browserFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((browserFuncs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    std::size_t size = std::min<std::size_t>(browserFuncs->size, sizeof g_browserFuncs);
    // A table that ends before releaseobject is refused; a shorter but sufficient one is copied
    // over a zeroed table, so its missing tail stays null.
    if (size < offsetof(NPNetscapeFuncs, releaseobject) + sizeof browserFuncs->releaseobject)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    std::memset(&g_browserFuncs, 0, sizeof g_browserFuncs);
    std::memcpy(&g_browserFuncs, browserFuncs, size);
    g_browserFuncs.size = static_cast<uint16_t>(size);
    return NPERR_NO_ERROR;
}

const NPNetscapeFuncs& NpapiModule::browserFuncs() { return g_browserFuncs; }

}  // namespace Npapi
}  // namespace FB
