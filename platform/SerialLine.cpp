#include "platform/SerialLine.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

int Fail(int fd, SerialLine::OpenStep step, SerialLine::OpenStep* failedStep) {
    if (fd >= 0) {
        ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    if (failedStep) *failedStep = step;
    return -1;
}

}  // namespace

int SerialLine::Open(const char* path, OpenStep* failedStep) {
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(-1, kOpenFailed, failedStep);
    if (ioctl(fd, TIOCEXCL) != 0) return Fail(fd, kExclusiveFailed, failedStep);
    if (fcntl(fd, F_SETFL, 0) != 0) return Fail(fd, kBlockingFailed, failedStep);
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return Fail(fd, kGetAttrFailed, failedStep);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    cfsetspeed(&tio, B57600);
    tio.c_cflag |= CS8;
    // The line speed travels with the attributes below; there is no separate speed request.
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return Fail(fd, kSetAttrFailed, failedStep);
    if (!RequestLowLatency(fd)) return Fail(fd, kLatencyFailed, failedStep);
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

ssize_t SerialLine::Write(int fd, const uint8_t* buf, std::size_t size) {
    return static_cast<ssize_t>(writeAll(fd, buf, size));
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

void SerialLine::Close(int fd) {
    if (fd < 0) return;
    tcdrain(fd);
    Yield();
    // Linux keeps the exclusive flag on the tty itself, not on the descriptor: without
    // this, the next open of the port fails while the device side stays open.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void SerialLine::Yield() { sched_yield(); }
