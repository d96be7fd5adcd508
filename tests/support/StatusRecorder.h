#pragma once
// A page function as a plug-in's worker calls it, for tests that drive jobs in-process.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/JSObject.h"
#include "framework/VariantList.h"

// Records the status each call carries (its first argument; -1 for a call without one),
// from any thread, and lets a
// test wait for what it expects. Hooks run inside the call, as a page's handler does:
// `before` ahead of recording (it may stand for an interruption point), `after` once the
// status is recorded (it may raise, as a failing page function does).
class StatusRecorder : public FB::JSObject {
public:
    using Hook = std::function<void(int status)>;

    explicit StatusRecorder(Hook before = {}, Hook after = {})
        : m_before(std::move(before)), m_after(std::move(after)) {}

    FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
        const int status = args.empty() ? -1 : args[0].convert_cast<int>();
        if (m_before) m_before(status);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_statuses.push_back(status);
        }
        m_changed.notify_all();
        if (m_after) m_after(status);
        return FB::variant();
    }

    std::vector<int> statuses() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_statuses;
    }

    using Done = std::function<bool(const std::vector<int>&)>;

    // Waits, at most `limit`, until `done` holds for the statuses; answers them as they
    // were then.
    std::vector<int> waitUntil(const Done& done, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, limit, [&] { return done(m_statuses); });
        return m_statuses;
    }

    // The last status is one of `last`.
    static Done endsWithOneOf(std::vector<int> last) {
        return [last](const std::vector<int>& s) {
            for (int v : last)
                if (!s.empty() && s.back() == v) return true;
            return false;
        };
    }
    // Any of `wanted` has come.
    static Done holdsOneOf(std::vector<int> wanted) {
        return [wanted](const std::vector<int>& s) {
            for (int got : s)
                for (int v : wanted)
                    if (got == v) return true;
            return false;
        };
    }

private:
    const Hook m_before, m_after;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_statuses;
};
