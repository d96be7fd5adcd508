#pragma once
// The rule for what a script member lets through to the page. A script error is the
// framework's own word to the page (an argument that does not convert, a page call that
// failed) and goes on as the call's exception, with its text. Anything else a member's
// work lets through ends in the member's failure answer and a log line: no other
// exception may reach the browser's call.
#include <exception>

#include "framework/ScriptError.h"

namespace FB {

// A failure is logged as "** <member> failed: <text>", or without the text for an exception
// that has none.
void LogMemberFailure(const char* member, const char* what);

template <class R, class Work>
R GuardMember(R failure, const char* member, Work&& work) {
    try {
        return work();
    } catch (const script_error&) {
        throw;
    } catch (const std::exception& e) {
        LogMemberFailure(member, e.what());
    } catch (...) {
        LogMemberFailure(member, nullptr);
    }
    return failure;
}

}  // namespace FB
