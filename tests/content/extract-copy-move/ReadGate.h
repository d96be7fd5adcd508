#pragma once
// Catches a job in the middle of its work: every read of one file (by any process) first
// asks the gate, which holds it while `hold` answers true, until the test lets it pass.
// Built on fanotify's permission events, so the test runs as root.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/FileDescriptor.h"

class ReadGate {
public:
    ReadGate(const std::string& file, std::function<bool()> hold);
    ~ReadGate();  // lets everything pass and stops watching
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    bool ok() const { return m_ok; }
    // Waits, at most `limit`, until a read is being held.
    bool waitHeld(std::chrono::milliseconds limit);
    bool holding();
    // Lets the oldest held read go; the reads after it are asked about again.
    void passOne();
    // Lets every read pass from now on.
    void open();

private:
    void watch();
    void allow(int eventFd);

    std::function<bool()> m_hold;
    FileDescriptor m_notify, m_wakeRead, m_wakeWrite;
    bool m_ok = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<int> m_held;  // event descriptors awaiting an answer
    bool m_open = false;
    std::thread m_thread;
};
