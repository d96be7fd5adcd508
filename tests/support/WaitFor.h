#pragma once
// A bounded wait for what another thread or process makes true.
#include <chrono>
#include <thread>

// Asks `done` again every millisecond until it holds or `timeout` has passed; answers
// whether it held.
template <class Done>
bool waitFor(Done&& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
