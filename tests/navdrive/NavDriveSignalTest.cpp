/*
 * Checks the SIGINT handling of the device watch that NavDrive::SetDeviceConnect starts. Each case
 * runs in a forked child, so raising SIGINT or changing its disposition never touches the test
 * process. watchInstalled starts the watch and polls until SignalHandler is SIGINT's handler.
 * runChild captures the child's standard error through a pipe and joins every registry thread
 * before exiting. The unload case stops the watch through the registry alone, then starts it
 * again.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ModuleThreads.h"
#include "PageRecorder.h"
#include "UsbTestbed.h"
#include "navdrive.h"

namespace {

// Passing a null new action only reads the current SIGINT disposition; it changes nothing.
bool handlerIs(void (*handler)(int)) {
    struct sigaction now;
    return sigaction(SIGINT, nullptr, &now) == 0 && now.sa_handler == handler;
}

// Starts the watch and waits until its thread has put its handler in place.
bool watchInstalled(NavDrive& drive) {
    drive.SetDeviceConnect(boost::shared_ptr<FB::JSObject>());
    // Polls every 10 ms, up to 1000 times, which gives the watch thread at most 10 s to install
    // the handler.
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
    // In the child, the pipe's write end becomes standard error. _exit skips atexit handlers and
    // stdio flushing, which the copied test process must not run.
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], 2);
        int code = body();
        // As the module's unload would: no thread outlives the child.
        FB::ModuleThreads::instance().joinAll();
        _exit(code);
    }
    // The parent closes its own write end, so read returns 0 once the child's copies are closed.
    close(pipefd[1]);
    Child child;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) child.err.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    waitpid(pid, &child.status, 0);
    return child;
}

// The handler must print "Interrupted." on a line of its own and end the child with status 0.
// Returning 3 would mean raise came back.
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

// SIGINT is ignored before the watch starts. When the drive is destroyed at the end of the block,
// the watch must restore SIG_IGN; 2 means the handler never came, 4 that it was not restored.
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

// Each return code names the step that failed. After joinAll, no registry thread remains, SIG_IGN
// is back and the drive still counts as connected, but no second status was sent. A new
// SetDeviceConnect must then bring a second status 0.
TEST(ModuleUnload, StopsTheWatchLetsTheDeviceGoAndPutsBackTheDisposition) {
    Child child = runChild([] {
        signal(SIGINT, SIG_IGN);
        UsbTestbed bed;
        std::string nav = bed.addUsb("1-2", "1234", "ffff");
        auto page = boost::make_shared<PageRecorder>();
        NavDrive drive(0x1234);
        drive.SetDeviceConnect(page);
        if (!page->waitFor(1) || !handlerIs(SignalHandler)) return 2;

        // What the module's NP_Shutdown does with every thread the module started.
        FB::ModuleThreads::instance().joinAll();
        if (FB::ModuleThreads::instance().count() != 0) return 3;
        if (!handlerIs(SIG_IGN)) return 4;
        if (!drive.isConn()) return 5;  // let go without a report
        if (page->values() != std::vector<int>{0}) return 6;

        // A module initialised again watches again.
        drive.SetDeviceConnect(page);
        if (!page->waitFor(2) || page->values() != std::vector<int>{0, 0}) return 7;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.err;
}

}  // namespace
