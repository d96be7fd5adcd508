#pragma once
#include <boost/thread/thread.hpp>
#include <chrono>
#include <vector>

#include "tests/support/StatusRecorder.h"

// A page callback that records the status values it receives. Like a real page function
// called from a worker, its call is an interruption point.
class RecordingCallback : public StatusRecorder {
public:
    RecordingCallback() : StatusRecorder([](int) { boost::this_thread::interruption_point(); }) {}

    // Waits until a status of 9, 10 or 11 arrived; answers all received so far.
    std::vector<int> waitForEnd(std::chrono::seconds limit = std::chrono::seconds(20)) {
        return waitUntil(holdsOneOf({9, 10, 11}), limit);
    }

    std::vector<int> waitFor(int status, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return waitUntil(holdsOneOf({status}), limit);
    }
};
