#pragma once
// The rule for what a script member lets through to the page. A script error is the
// framework's own word to the page (an argument that does not convert, a page call that
// failed) and goes on as the call's exception, with its text. Anything else a member's
// work lets through ends in the member's failure answer and a log line: no other
// exception may reach the browser's call.
#include <exception>

#include "framework/ScriptError.h"

namespace FB {

// logFailure is called with the exception's text, or with nullptr for one that has none.
template <class R, class Work, class Log>
R GuardMember(R failure, Work&& work, Log&& logFailure) {
    try {
        return work();
    } catch (const script_error&) {
        throw;
    } catch (const std::exception& e) {
        logFailure(e.what());
    } catch (...) {
        logFailure(static_cast<const char*>(nullptr));
    }
    return failure;
}

}  // namespace FB
