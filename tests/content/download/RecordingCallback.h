#pragma once
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "framework/JSObject.h"
#include "framework/VariantList.h"

// A page callback that records the status values it receives. Like a real page function
// called from a worker, its call is an interruption point.
class RecordingCallback : public FB::JSObject {
public:
    FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
        boost::this_thread::interruption_point();
        std::lock_guard<std::mutex> lock(m_lock);
        m_statuses.push_back(args.at(0).convert_cast<int>());
        m_changed.notify_all();
        return FB::variant();
    }

    std::vector<int> statuses() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_statuses;
    }

    // Waits until a status of 9, 10 or 11 arrived; answers all received so far.
    std::vector<int> waitForEnd(std::chrono::seconds limit = std::chrono::seconds(20)) {
        return waitUntil([](const std::vector<int>& s) {
            for (int v : s)
                if (v == 9 || v == 10 || v == 11)
                    return true;
            return false;
        }, limit);
    }

    std::vector<int> waitFor(int status, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return waitUntil([status](const std::vector<int>& s) {
            for (int v : s)
                if (v == status)
                    return true;
            return false;
        }, limit);
    }

private:
    template <class Pred>
    std::vector<int> waitUntil(Pred done, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, limit, [&] { return done(m_statuses); });
        return m_statuses;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_statuses;
};
