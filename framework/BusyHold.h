#pragma once
// A device's busy flag (0 free, 1 taken) as every holder uses it: script members, jobs
// and watchers. Taking is one indivisible test-and-set; releasing one store.
#include <atomic>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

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

// The flag as a job holds it once a member handed it over. The job's last report lets it
// go on the main thread right after the page's handler of that report has returned (pass
// releaser() as the report's afterHandler), so that whatever the handler set going, a timer
// of 0 ms or the next member, finds the device free; a member called inside the handler
// still finds it taken. The job also releases it when it ends, which covers every report
// that was never made: no callback, the page gone, the worker interrupted at unload, no
// last report at all. Whichever comes first lets go; the other finds nothing left, so a
// later holder's flag is never released by this job.
class JobHold {
public:
    explicit JobHold(std::atomic<int>* flag) : m_flag(flag) {}
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;

    void release() {
        if (std::atomic<int>* flag = m_flag.exchange(nullptr)) ReleaseBusyFlag(flag);
    }
    // A call of release() that keeps the hold alive for as long as it may still run (on
    // the main thread, possibly after the job's worker has moved on).
    static boost::function<void()> releaser(const boost::shared_ptr<JobHold>& hold) {
        return [hold] { hold->release(); };
    }

private:
    std::atomic<std::atomic<int>*> m_flag;
};

}  // namespace FB
