#pragma once
// The one way the sync plug-in reaches its serial port. Everything that opens, configures,
// reads, writes or closes the cycling computer's port goes through here, so the I/O path
// that the tests drive (a pseudo-terminal with real termios) is the one that runs in the
// browser.
//
// Line settings: 57600 baud, raw 8-bit (cfmakeraw, CS8), VMIN 0 and VTIME 1, so a read
// answers what has arrived, or 0 after 0.1 s without data.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class SerialLine {
public:
    // Where an open stopped. The caller decides what to log for each step.
    enum OpenStep {
        kOpened = 0,
        kOpenFailed,       // open() of the path
        kExclusiveFailed,  // TIOCEXCL
        kBlockingFailed,   // clearing O_NONBLOCK
        kGetAttrFailed,    // tcgetattr
        kSetAttrFailed,    // tcsetattr
        kLatencyFailed,    // receive-latency request
    };

    // Opens and configures the port at path, step by step in the order above; any failing
    // step closes what was opened. After configuration the input queue is flushed, so that
    // bytes a device sent late for an earlier exchange are not read as the next reply.
    // Answers the descriptor, or -1 with *failedStep saying which step failed.
    static int Open(const char* path, OpenStep* failedStep);

    // One read of at most size bytes; negative on an error (interrupted reads are retried).
    static ssize_t Read(int fd, uint8_t* buf, std::size_t size);

    // Writes all of the bytes unless the port fails; answers the number written.
    static ssize_t Write(int fd, const uint8_t* buf, std::size_t size);

    // Waits up to `milliseconds` for the line to hang up (the device pulled); answers true
    // as soon as it has, false when the time passed with the line still up. Data that
    // arrives meanwhile is left for the next read.
    static bool AwaitHangUp(int fd, int milliseconds);

    // Drops whatever has arrived and not been read yet.
    static void DiscardInput(int fd);

    // Waits until queued output has gone out, yields, gives up exclusive use and closes.
    static void Close(int fd);

    // A zero-length sleep between reads: lets other threads run, without delay.
    static void Yield();
};
