#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "UsbTestbed.h"
#include "navdrive.h"

namespace {

bool handlerIs(void (*handler)(int)) {
    struct sigaction now;
    return sigaction(SIGINT, nullptr, &now) == 0 && now.sa_handler == handler;
}

// Starts the watch and waits until its thread has put its handler in place.
bool watchInstalled(NavDrive& drive) {
    drive.SetDeviceConnect(boost::shared_ptr<FB::JSObject>());
    for (int i = 0; i < 1000 && !handlerIs(SignalHandler); ++i) usleep(10000);
    return handlerIs(SignalHandler);
}

struct Child {
    int status = -1;
    std::string err;
};

// Runs `body` in a child whose standard error is captured.
template <class F>
Child runChild(F body) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return Child();
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], 2);
        _exit(body());
    }
    close(pipefd[1]);
    Child child;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) child.err.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    waitpid(pid, &child.status, 0);
    return child;
}

TEST(SignalHandler, AnInterruptEndsTheProcessAtOnceWithStatusZero) {
    Child child = runChild([] {
        UsbTestbed bed;
        NavDrive drive(0x1234);
        if (!watchInstalled(drive)) return 2;
        raise(SIGINT);
        return 3;  // not reached
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_NE(child.err.find("\nInterrupted.\n"), std::string::npos) << child.err;
}

TEST(SignalHandler, StoppingTheWatchPutsBackTheDispositionItFound) {
    Child child = runChild([] {
        signal(SIGINT, SIG_IGN);
        UsbTestbed bed;
        {
            NavDrive drive(0x1234);
            if (!watchInstalled(drive)) return 2;
        }
        return handlerIs(SIG_IGN) ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.err;
}

}  // namespace
