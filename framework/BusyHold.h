#pragma once
// A device's busy flag (0 free, 1 taken) as every holder uses it: script members, jobs
// and watchers. Taking is one indivisible test-and-set; releasing one store.
#include <atomic>

namespace FB {

// One attempt: the flag is taken when it was free.
inline bool TryTakeBusyFlag(std::atomic<int>* flag) {
    int expected = 0;
    return flag->compare_exchange_strong(expected, 1);
}

inline void ReleaseBusyFlag(std::atomic<int>* flag) { flag->store(0); }

// Holds the flag for the length of a piece of work and releases it on every path, an
// interruption at unload included, unless the work hands it over to a job.
class BusyHold {
public:
    // Up to `attempts` tries, calling `between` after each failed one (when given). A
    // flag that stays taken is given up at once: nobody waits for a job to end. An
    // absent flag is never held.
    explicit BusyHold(std::atomic<int>* flag, int attempts = 1, void (*between)() = nullptr) : m_flag(nullptr) {
        for (int attempt = 0; flag && attempt < attempts; ++attempt) {
            if (TryTakeBusyFlag(flag)) {
                m_flag = flag;
                return;
            }
            if (between) between();
        }
    }
    ~BusyHold() {
        if (m_flag) ReleaseBusyFlag(m_flag);
    }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

    bool held() const { return m_flag != nullptr; }
    // The job that takes the work over releases the flag itself.
    void handOver() { m_flag = nullptr; }

private:
    std::atomic<int>* m_flag;
};

}  // namespace FB
