#pragma once
// umockdev's test bed for a device watch that runs in this process.
//
// The test bed's preload maps descriptors to their paths through buffers that all threads
// share: a change to the bed (libudev and GLib on the test's thread) made while the watch
// is inside libudev on its own thread may leave the watch unable to open the device it was
// just told of. So the bed is changed only while every thread started since the bed was
// made sleeps in poll() with nothing to read, as a watch waiting for the next uevent does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "sim/testbed/UsbTestbed.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/WaitFor.h"

class WatchedBed {
public:
    using Wait = std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds timeout)>;

    // How the test waits: a watch that reports to a page through the browser's main
    // thread comes to rest only while that thread runs its queue.
    void waitWith(Wait wait) { wait_ = std::move(wait); }

    std::string addUsb(const std::string& port, const std::string& vendor, const std::string& product,
                       const char* productText = "Navigator") {
        waitWatchIdle();
        return bed_.addUsb(port, vendor, product, productText);
    }
    std::string addDisk(const std::string& usbSyspath, const std::string& name) {
        waitWatchIdle();
        return bed_.addDisk(usbSyspath, name);
    }
    void unplug(const std::string& syspath) {
        waitWatchIdle();
        bed_.unplug(syspath);
    }

    // For changes made before any watch runs, or that need the bed's own calls.
    UsbTestbed& bed() { return bed_; }

private:
    void waitWatchIdle() {
        const std::set<std::string> started = processThreads::startedSince(threadsBefore_);
        EXPECT_TRUE(wait_([&] { return processThreads::allInPoll(started); }, std::chrono::seconds(10)))
            << "a thread of the test did not come to rest in poll()";
    }

    UsbTestbed bed_;
    // After the bed: the threads it starts for itself never rest in poll().
    const std::set<std::string> threadsBefore_ = processThreads::own();
    Wait wait_ = [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return waitFor(done, timeout);
    };
};
