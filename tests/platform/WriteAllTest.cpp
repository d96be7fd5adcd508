#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/WriteAll.h"

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end) {
        if (fd[end] >= 0) ::close(fd[end]);
        fd[end] = -1;
    }
};

void interrupted(int) {}

std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

// Many times a pipe's room, read in small pieces while the writer is signalled again and
// again by a handler that does not restart calls: every write comes back short or with
// EINTR, and every byte still arrives, once and in order.
TEST(WriteAll, GoesOnAfterShortAndInterruptedWritesUntilEveryByteIsOut) {
    struct sigaction action {
    }, before{};
    action.sa_handler = interrupted;  // no SA_RESTART
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);

    const std::string data = pattern(4 << 20);
    Pipe pipe;
    std::atomic<bool> done{false};
    std::size_t written = 0;
    std::thread writer([&] {
        written = writeAll(pipe.fd[1], data.data(), data.size());
        done = true;
        pipe.closeEnd(1);  // the reader sees the end, whatever went out
    });
    std::string got;
    char buf[1000];
    const pthread_t target = writer.native_handle();
    for (;;) {
        if (!done) pthread_kill(target, SIGUSR1);
        const ssize_t n = ::read(pipe.fd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    writer.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(got == data);
}

// A reader that has gone ends the write with EPIPE: over a socket without the SIGPIPE
// that would end the process, over a pipe with the signal ignored here.
TEST(WriteAll, AReaderThatIsGoneEndsTheWriteWithEpipe) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
    Pipe pipe;
    pipe.closeEnd(0);
    errno = 0;
    EXPECT_EQ(writeAll(pipe.fd[1], "abc", 3), 0u);
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &before, nullptr);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    errno = 0;
    EXPECT_EQ(sendAll(pair[0], "abc", 3), 0u);  // SIGPIPE's default would end the test here
    EXPECT_EQ(errno, EPIPE);
    ::close(pair[0]);
}

TEST(WriteAll, NothingToWriteIsDoneAtOnceAndABadDescriptorWritesNothing) {
    EXPECT_EQ(writeAll(-1, "", 0), 0u);
    errno = 0;
    EXPECT_EQ(writeAll(-1, "abc", 3), 0u);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
