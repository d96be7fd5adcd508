/*
 * Prints the failure line for a guarded member to stderr, passing any exception text through
 * LogText first.
 */
#include "framework/MemberGuard.h"

#include <cstdio>

#include "framework/LogText.h"

namespace FB {

void LogMemberFailure(const char* member, const char* what) {
    if (what)
        std::fprintf(stderr, "** %s failed: %s\n", member, LogText(what).c_str());
    else
        std::fprintf(stderr, "** %s failed\n", member);
}

}  // namespace FB
