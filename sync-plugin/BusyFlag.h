#pragma once
#include <atomic>

// The device's busy flag (0 free, 1 taken) as every holder uses it: the script members,
// the save and upload jobs and the presence watcher. Taking is one indivisible
// test-and-set; releasing one store.

// One attempt: the flag is taken when it was free.
inline bool TryTakeBusyFlag(std::atomic<int>* cri) {
    int expected = 0;
    return cri->compare_exchange_strong(expected, 1);
}

inline void ReleaseBusyFlag(std::atomic<int>* cri) { cri->store(0); }
