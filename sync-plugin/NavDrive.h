#pragma once
// The presence watch: the cycling computer sends no notice when it comes or goes, so a
// polling thread greets it every 3 seconds and tells the page when the answer changes
// (0 reachable again, 3 gone). Every probe holds the device's busy flag, so it never meets
// a script member or a job on the port.
#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstddef>

#include "framework/JSAPIAuto.h"
#include "framework/JSObject.h"
#include "platform/UucpLock.h"

class CNavDrive : public FB::JSAPIAuto {
public:
    static constexpr std::chrono::milliseconds kProbePause{3000};

    // pause: between the end of one probe and the next (the module's watcher: 3 seconds).
    explicit CNavDrive(std::chrono::milliseconds pause = kProbePause);
    ~CNavDrive() override;
    CNavDrive(const CNavDrive&) = delete;
    CNavDrive& operator=(const CNavDrive&) = delete;

    // Stores the busy flag's address and the page's callback (replacing an earlier one)
    // and makes sure one polling thread runs; a running thread forgets what it reported,
    // so the new callback hears 0 at the next probe that reaches the device. Answers 1.
    long SetDeviceConnect(std::atomic<int>* cri, FB::JSObjectPtr callback);
    // Ends the polling: the thread leaves at once if it is pausing, else after its probe.
    void StopPolling();
    // Body of the polling thread.
    void CheckIsConn();
    // Cycles the polling has ended since this object was made: each looked at the busy
    // flag and, when it could take it, probed and let it go again.
    std::size_t cycles() const { return m_cycles.load(); }

private:
    enum class Reported { Gone, Reachable };
    void ProbeCycle();
    // Changes the reported state from `from` to its other value; false when it was not
    // `from`. The callback to report to is copied out with the change.
    bool ChangeReported(Reported from, FB::JSObjectPtr* callback);
    void LeaveLoop();

    const std::chrono::milliseconds m_pause;
    std::atomic<std::size_t> m_cycles{0};
    boost::mutex m_lock;  // the watcher's lock: every field below
    boost::condition_variable m_wake;
    bool bUsb;       // run flag of the polling
    bool m_polling;  // a polling thread is in its loop
    Reported m_reported;
    std::atomic<int>* mCri;
    FB::JSObjectPtr gCallback;
};

// The probe: twins of the serial link's open (its scan included), check and handshake that
// take the first matching port (passing over those another program holds), use a 200-byte
// path, and always close the port and let its lock file go before answering.
constexpr std::size_t kProbePathSize = 200;
int OpenPortPC(UucpLock& lock);
bool IsValidCommand(unsigned char cmd, int& len, const unsigned char* buf, std::size_t gathered);
long IsConnectToPC();

// The module's one watcher, defined with the script object and shared by every instance.
extern CNavDrive mDrive;
