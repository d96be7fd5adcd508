#include "sync/NavDrive.h"

#include <boost/bind/bind.hpp>
#include <cstdio>
#include <vector>

#include "common/QuorinStatus.h"
#include "framework/BusyHold.h"
#include "framework/ModuleThreads.h"
#include "framework/PageReport.h"
#include "platform/SerialLine.h"
#include "sync/VortanService.h"
#include "sync/protocol/VortanCommand.h"
#include "sync/protocol/VortanFrame.h"

namespace {

// What the probe's open logs for the step it stopped at.
const char* OpenStepText(SerialLine::OpenStep step) {
    switch (step) {
    case SerialLine::kOpened:
        return "sucess";
    case SerialLine::kOpenFailed:
        return "-1";
    case SerialLine::kHeldByOther:
        return "locked";
    case SerialLine::kExclusiveFailed:
        return "TIOCEXCL";
    case SerialLine::kBlockingFailed:
        return "F_SETFL";
    case SerialLine::kGetAttrFailed:
        return "tcgetattr";
    case SerialLine::kSetAttrFailed:
        return "TCSANOW";
    case SerialLine::kLatencyFailed:
        return "err";
    }
    return "err";
}

}  // namespace

int OpenPortPC(UucpLock& lock) {
    char path[kProbePathSize] = {};
    int count = 0;  // the probe's own: the device operations' port and count stay as they are
    SerialLine::OpenStep step = SerialLine::kOpened;
    int fd = CVortanService::OpenChosenPort(path, sizeof path, CVortanService::kFirstMatch, count, lock, &step);
    fprintf(stderr, "**Open return fals: %s \n", OpenStepText(step));
    return step == SerialLine::kOpened ? fd : -1;
}

bool IsValidCommand(unsigned char cmd, int& len, const unsigned char* buf, std::size_t gathered) {
    return CVortanService::CheckReply(cmd, len, buf, gathered, CVortanService::kLogCheckByte);
}

long IsConnectToPC() {
    UucpLock lock;
    int fd = OpenPortPC(lock);
    if (fd == -1) return 0;
    std::vector<uint8_t> handshake = VortanFrame::BuildHandshake();
    std::vector<uint8_t> reply(VortanFrame::kReplyBufferSize, 0);
    VortanFrame::Gathered g;
    // A port that takes no greeting answers none; an unload ends the wait for the answer.
    if (CVortanService::SendFrame(fd, handshake.data(), handshake.size()))
        g = VortanFrame::Gather(CVortanService::PortReader(fd), reply.data(), reply.size(),
                                CVortanService::kHandshakeReads, VortanCommand::kHandshake,
                                CVortanService::ReplyDeadline(CVortanService::kHandshakeReads));
    SerialLine::Close(fd, &CVortanService::Unloading);
    lock.release();
    if (g.count == 0) return 0;
    int len = 0;
    return IsValidCommand(VortanCommand::kHandshake, len, reply.data(), g.count) ? 1 : 0;
}

CNavDrive::CNavDrive(std::chrono::milliseconds pause)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"),
      m_pause(pause),
      bUsb(true),
      m_polling(false),
      m_reported(Reported::Gone),
      mCri(nullptr) {}

CNavDrive::~CNavDrive() {
    // The module's thread registry joins the polling thread at unload, before this object
    // goes; this only makes sure that nothing would start it again.
    StopPolling();
}

long CNavDrive::SetDeviceConnect(std::atomic<int>* cri, FB::JSObjectPtr callback) {
    bool start = false;
    {
        boost::lock_guard<boost::mutex> lock(m_lock);
        gCallback = callback;
        mCri = cri;
        if (bUsb)
            fprintf(stderr, "first new obj.");
        else
            bUsb = true;
        m_reported = Reported::Gone;
        // The running thread decides to leave under this same lock, so a registration
        // either keeps it or starts a new one, never neither.
        if (!m_polling) start = m_polling = true;
    }
    if (start) {
        auto started = FB::ModuleThreads::instance().start(boost::bind(&CNavDrive::CheckIsConn, this), {},
                                                           boost::bind(&CNavDrive::StopPolling, this));
        if (started == decltype(started){}) {
            fprintf(stderr, "** presence watch: no thread could be started\n");
            boost::lock_guard<boost::mutex> lock(m_lock);
            m_polling = false;
        }
    }
    return 1;
}

void CNavDrive::StopPolling() {
    boost::lock_guard<boost::mutex> lock(m_lock);
    bUsb = false;
    m_wake.notify_all();
}

void CNavDrive::LeaveLoop() {
    boost::lock_guard<boost::mutex> lock(m_lock);
    m_polling = false;
}

void CNavDrive::CheckIsConn() {
    // Whatever ends the loop (the run flag, or an interruption at unload), a later
    // registration must see that no thread polls any more.
    struct Leave {
        CNavDrive* self;
        bool done = false;
        ~Leave() {
            if (!done) self->LeaveLoop();
        }
    } leave{this};

    for (;;) {
        std::atomic<int>* cri;
        {
            boost::lock_guard<boost::mutex> lock(m_lock);
            if (!bUsb) {
                m_polling = false;
                leave.done = true;
                return;
            }
            cri = mCri;
        }
        {
            // Held for one probe and let go on every path, an interruption at unload included.
            FB::BusyHold busy(cri);
            if (busy.held()) ProbeCycle();
        }
        ++m_cycles;
        boost::unique_lock<boost::mutex> lock(m_lock);
        m_wake.timed_wait(lock, boost::posix_time::milliseconds(m_pause.count()), [this] { return !bUsb; });
    }
}

void CNavDrive::ProbeCycle() {
    FB::JSObjectPtr callback;
    if (IsConnectToPC() == 1) {
        if (ChangeReported(Reported::Gone, &callback))
            FB::ReportStatus(callback, E_QUORIN_PLUGIN_DEVICE_STATUS_CONNECT, FB::Undelivered::LogUnlessInterrupted);
        return;
    }
    // One failed greeting is not yet a device gone: ask once more at once, unless the
    // module is unloading.
    if (CVortanService::Unloading()) return;
    if (IsConnectToPC() == 0 && ChangeReported(Reported::Reachable, &callback))
        FB::ReportStatus(callback, E_QUORIN_PLUGIN_DEVICE_STATUS_DISCONNECT, FB::Undelivered::LogUnlessInterrupted);
}

bool CNavDrive::ChangeReported(Reported from, FB::JSObjectPtr* callback) {
    boost::lock_guard<boost::mutex> lock(m_lock);
    if (m_reported != from) return false;
    m_reported = from == Reported::Gone ? Reported::Reachable : Reported::Gone;
    *callback = gCallback;
    return true;
}
