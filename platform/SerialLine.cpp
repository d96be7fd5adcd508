#include "platform/SerialLine.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/UucpLock.h"
#include "platform/WriteAll.h"

namespace {

// The port's receive latency as low as the driver allows. A driver without the request
// (a pseudo-terminal answers ENOTTY) counts as success: the port is usable as it is.
bool RequestLowLatency(int fd) {
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return errno == ENOTTY || errno == EINVAL;
    ss.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &ss) != 0) return errno == ENOTTY || errno == EINVAL || errno == EPERM;
    return true;
}

using Clock = std::chrono::steady_clock;

// Waits are cut into slices this long, so that stop is asked often enough for an unload
// not to wait noticeably.
constexpr std::chrono::milliseconds kSlice{50};

// A failed open after the exclusive flag was set: the flag is given up again.
int Fail(int fd, SerialLine::OpenStep step, SerialLine::OpenStep* failedStep, UucpLock& lock) {
    if (fd >= 0) {
        ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    lock.release();
    if (failedStep) *failedStep = step;
    return -1;
}

// A failed open before the exclusive flag was set: another program's flag stays as it is.
int Leave(int fd, SerialLine::OpenStep step, SerialLine::OpenStep* failedStep, UucpLock& lock) {
    ::close(fd);
    lock.release();
    if (failedStep) *failedStep = step;
    return -1;
}

int MillisecondsLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), kSlice.count())));
}

}  // namespace

int SerialLine::Open(const char* path, OpenStep* failedStep, UucpLock& lock) {
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Another program's exclusive use (TIOCEXCL) refuses the open itself.
    if (fd < 0) return Fail(-1, errno == EBUSY ? kHeldByOther : kOpenFailed, failedStep, lock);
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // A file system without flock() gives no sign of another program either way.
    if (locked != 0 && errno == EWOULDBLOCK) return Leave(fd, kHeldByOther, failedStep, lock);
    if (lock.take(path) == UucpLock::kHeldByOther) return Leave(fd, kHeldByOther, failedStep, lock);
    if (ioctl(fd, TIOCEXCL) != 0) return Fail(fd, kExclusiveFailed, failedStep, lock);
    if (fcntl(fd, F_SETFL, 0) != 0) return Fail(fd, kBlockingFailed, failedStep, lock);
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return Fail(fd, kGetAttrFailed, failedStep, lock);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    cfsetspeed(&tio, B57600);
    tio.c_cflag |= CS8;
    // The line speed travels with the attributes below; there is no separate speed request.
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return Fail(fd, kSetAttrFailed, failedStep, lock);
    if (!RequestLowLatency(fd)) return Fail(fd, kLatencyFailed, failedStep, lock);
    tcflush(fd, TCIFLUSH);
    if (failedStep) *failedStep = kOpened;
    return fd;
}

ssize_t SerialLine::Read(int fd, uint8_t* buf, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SerialLine::Write(int fd, const uint8_t* buf, std::size_t size, std::chrono::milliseconds bound,
                          const StopFn& stop) {
    // The reads keep the port blocking (VMIN and VTIME rule them); only the writes wait on
    // poll(), which a device that stops taking bytes leaves waiting until the bound.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    const Clock::time_point until = Clock::now() + bound;
    std::size_t done = 0;
    while (done < size) {
        errno = 0;
        done += writeAll(fd, buf + done, size - done);
        if (done == size || errno != EAGAIN) break;
        if ((stop && stop()) || Clock::now() >= until) break;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, MillisecondsLeft(until)) < 0 && errno != EINTR) break;
    }
    fcntl(fd, F_SETFL, flags);
    return static_cast<ssize_t>(done);
}

bool SerialLine::AwaitHangUp(int fd, int milliseconds) {
    // Asking for no event still reports a hang-up or an error on the line.
    pollfd p{fd, 0, 0};
    int r;
    do {
        r = ::poll(&p, 1, milliseconds);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialLine::DiscardInput(int fd) { tcflush(fd, TCIFLUSH); }

void SerialLine::Close(int fd, const StopFn& stop) {
    if (fd < 0) return;
    // tcdrain() would wait for a device that has stopped reading for as long as it does.
    const Clock::time_point until = Clock::now() + kDrainBound;
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && !(stop && stop()) && Clock::now() < until)
        ::poll(nullptr, 0, 10);
    // What is left would hold the close itself until it had gone out. Only that is dropped:
    // on a pseudo-terminal the flush reaches the bytes the other side has not read yet.
    if (queued > 0) tcflush(fd, TCOFLUSH);
    Yield();
    // Linux keeps the exclusive flag on the tty itself, not on the descriptor: without
    // this, the next open of the port fails while the device side stays open.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void SerialLine::Yield() { sched_yield(); }
