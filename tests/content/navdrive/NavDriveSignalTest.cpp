#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "content/NavDrive.h"
#include "framework/ModuleThreads.h"
#include "sim/testbed/UsbTestbed.h"
#include "tests/content/navdrive/PageRecorder.h"

namespace {

bool handlerIs(void (*handler)(int)) {
    struct sigaction now;
    return sigaction(SIGINT, nullptr, &now) == 0 && now.sa_handler == handler;
}

// Starts the watch and waits until its thread has put its handler in place.
bool watchInstalled(NavDrive& drive) {
    drive.SetDeviceConnect(boost::shared_ptr<FB::JSObject>());
    for (int i = 0; i < 1000 && !handlerIs(SignalHandler); ++i)
        usleep(10000);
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
        int code = body();
        // As the module's unload would: no thread outlives the child.
        FB::ModuleThreads::instance().joinAll();
        _exit(code);
    }
    close(pipefd[1]);
    Child child;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
        child.err.append(buf, static_cast<size_t>(n));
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

// However the watcher goes (the module's unload, or the object's end at the process's
// end with no unload), its worker has been joined through the registry by then: with the
// device attached, with none, and with a report still in flight to a page that never
// answers (as one waiting for the main thread that is the one ending).
TEST(ModuleUnload, TheWorkerIsJoinedWithTheDeviceAttachedAbsentOrBeingReported) {
    enum class Device { Absent, Attached, ReportInFlight };
    struct Case {
        const char* what;
        Device device;
        bool unload;  // the registry stops the module's threads first
    } cases[] = {
        {"absent, unload", Device::Absent, true},
        {"attached, unload", Device::Attached, true},
        {"absent, object ends", Device::Absent, false},
        {"attached, object ends", Device::Attached, false},
        {"report in flight, object ends", Device::ReportInFlight, false},
    };
    for (const Case& c : cases) {
        Child child = runChild([&c] {
            signal(SIGINT, SIG_IGN);
            UsbTestbed bed;
            if (c.device != Device::Absent) bed.addUsb("1-2", "1234", "ffff");
            auto page = boost::make_shared<PageRecorder>();
            std::promise<void> entered;
            boost::mutex lock;
            boost::condition_variable never;
            if (c.device == Device::ReportInFlight) {
                page->setHook([&](int) {
                    entered.set_value();
                    boost::unique_lock<boost::mutex> hold(lock);
                    never.wait(hold, [] { return false; });  // ends only by interruption
                });
            }
            {
                NavDrive drive(0x1234);
                if (c.device == Device::Absent) {
                    if (!watchInstalled(drive)) return 2;
                    drive.SetDeviceConnect(page);
                } else {
                    drive.SetDeviceConnect(page);
                    if (c.device == Device::Attached && !page->waitFor(1)) return 2;
                    if (c.device == Device::ReportInFlight) entered.get_future().wait();
                }
                if (c.unload) FB::ModuleThreads::instance().joinAll();
            }
            if (FB::ModuleThreads::instance().count() != 0) return 3;
            if (!handlerIs(SIG_IGN)) return 4;
            const std::vector<int> heard = page->values();
            if (heard != (c.device == Device::Attached ? std::vector<int>{0} : std::vector<int>{})) return 5;
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
            << c.what << ": status " << child.status << "\n"
            << child.err;
    }
}

}  // namespace
