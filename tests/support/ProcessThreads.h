#pragma once
// The threads of this process as the kernel lists them, for tests that check what a
// module's worker is doing or whether it is gone, without waiting out its timing.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace processThreads {

inline std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Threads that carry the process's own name: those its code started, not the workers that
// GLib (under the test bed) starts and names when it likes.
inline std::set<std::string> own() {
    const std::string name = firstLine("/proc/self/comm");
    std::set<std::string> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        if (firstLine(entry.path() / "comm") == name) tids.insert(entry.path().filename());
    return tids;
}

// Own threads now that were not in `before`.
inline std::set<std::string> startedSince(const std::set<std::string>& before) {
    std::set<std::string> started;
    for (const std::string& tid : own())
        if (!before.count(tid)) started.insert(tid);
    return started;
}

inline bool anyAlive(const std::set<std::string>& tids) {
    for (const std::string& tid : tids)
        if (std::filesystem::exists("/proc/self/task/" + tid)) return true;
    return false;
}

// Whether the thread sleeps in poll(): the kernel names the call only of a thread that is
// not running, and a thread that has been woken is running, so nothing was waiting for it
// when it went to sleep there. A thread that is gone counts as asleep.
inline bool sleepsInPoll(const std::string& tid) {
    const std::filesystem::path task = "/proc/self/task/" + tid;
    if (!std::filesystem::exists(task)) return true;
    const std::string call = firstLine(task / "syscall");
    return call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0;  // poll, ppoll
}

// Whether every thread in tids sleeps in poll() (or is gone).
inline bool allInPoll(const std::set<std::string>& tids) {
    for (const std::string& tid : tids)
        if (!sleepsInPoll(tid)) return false;
    return true;
}

}  // namespace processThreads
