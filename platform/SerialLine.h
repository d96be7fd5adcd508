#pragma once
// The one way the sync plug-in reaches its serial port. Everything that opens, configures,
// reads, writes or closes the cycling computer's port goes through here, so the I/O path
// that the tests drive (a pseudo-terminal with real termios) is the one that runs in the
// browser.
//
// Line settings: 57600 baud, raw 8-bit (cfmakeraw, CS8), VMIN 0 and VTIME 1, so a read
// answers what has arrived, or 0 after 0.1 s without data.
//
// The port is shared with every other program on the machine (other gadgets carry the same
// USB bridge), so it is taken as serial programs take it: an flock() on it and a UUCP lock
// file. A port that another program holds so is left alone: not configured, not flushed.
// Nothing here blocks without a bound: a device that stops taking bytes fails a write, and
// the drain before a close, after their bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>

class UucpLock;

class SerialLine {
public:
    // Where an open stopped. The caller decides what to log for each step.
    enum OpenStep {
        kOpened = 0,
        kOpenFailed,       // open() of the path
        kHeldByOther,      // another program holds the port (flock, UUCP lock file, exclusive use)
        kExclusiveFailed,  // TIOCEXCL
        kBlockingFailed,   // clearing O_NONBLOCK
        kGetAttrFailed,    // tcgetattr
        kSetAttrFailed,    // tcsetattr
        kLatencyFailed,    // receive-latency request
    };

    // Asked while waiting: true gives up at once (the module unloads).
    using StopFn = std::function<bool()>;

    // Opens and configures the port at path, step by step in the order above; any failing
    // step closes what was opened. The locks come before anything that changes the port:
    // flock(LOCK_EX | LOCK_NB) on the descriptor, then the UUCP lock file through `lock`,
    // which holds it until the caller releases it after the close. After configuration the
    // input queue is flushed (the port is ours alone now), so that bytes a device sent late
    // for an earlier exchange are not read as the next reply.
    // Answers the descriptor, or -1 with *failedStep saying which step failed.
    static int Open(const char* path, OpenStep* failedStep, UucpLock& lock);

    // One read of at most size bytes; negative on an error (interrupted reads are retried).
    static ssize_t Read(int fd, uint8_t* buf, std::size_t size);

    // Writes all of the bytes unless the port fails, the bound passes with bytes still
    // unwritten (the device has stopped taking them) or stop says so; answers the number
    // written.
    static ssize_t Write(int fd, const uint8_t* buf, std::size_t size, std::chrono::milliseconds bound,
                         const StopFn& stop = {});

    // Waits up to `milliseconds` for the line to hang up (the device pulled); answers true
    // as soon as it has, false when the time passed with the line still up. Data that
    // arrives meanwhile is left for the next read.
    static bool AwaitHangUp(int fd, int milliseconds);

    // Drops whatever has arrived and not been read yet.
    static void DiscardInput(int fd);

    // Waits until queued output has gone out, for at most kDrainBound or until stop says
    // so, drops what is left, yields, gives up exclusive use and closes (which lets go of
    // the flock).
    static constexpr std::chrono::milliseconds kDrainBound{1000};
    static void Close(int fd, const StopFn& stop = {});

    // A zero-length sleep between reads: lets other threads run, without delay.
    static void Yield();
};
