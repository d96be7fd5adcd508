#pragma once
// Test rig for the transfer jobs: a simulated cycling computer behind a pseudo-terminal,
// announced to the port scan through umockdev's test bed, a private folder as TMPDIR, and
// a page callback that records what it is told.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "tests/support/StatusRecorder.h"
#include "tests/support/WaitFor.h"
#include "tests/sync/transfers/GpxFixture.h"

// A page function: records every status, and the busy flag as the page would see it while
// its handler runs.
class PageCallback : public StatusRecorder {
public:
    explicit PageCallback(const std::atomic<int>* cri = nullptr)
        : StatusRecorder([this, cri](int) {
              std::lock_guard<std::mutex> lk(m_mutex);
              m_criSeen.push_back(cri ? cri->load() : -1);
          }) {}

    // Waits, bounded, until the job has reported 16 or 18.
    bool waitForEnd(std::chrono::milliseconds timeout) {
        const Done ended = endsWithOneOf({16, 18});
        return ended(waitUntil(ended, timeout));
    }

    std::vector<int> criSeen() const {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_criSeen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_criSeen;
};

// Records as the device's bytes, so that two lists of them compare field by field at once.
template <class R>
std::vector<uint8_t> bytesOf(const std::vector<R>& records) {
    std::vector<uint8_t> out(records.size() * R::kSize);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].encode(out.data() + i * R::kSize);
    return out;
}

// Waits, bounded, until the busy flag is free again.
inline bool waitForFree(const std::atomic<int>& cri, std::chrono::milliseconds timeout) {
    return waitFor([&] { return cri.load() == 0; }, timeout);
}

// Runs one job to its end as its member does: the busy flag `cri` taken, the job started
// by `start` with the page's callback (the member's answer, 0 once started), its last
// report awaited and the flag freed after it. The page's handler of the last report ran
// while the flag was still taken. Answers the statuses the page heard.
template <class Start>
std::vector<int> runJob(std::atomic<int>& cri, std::chrono::milliseconds timeout, Start start) {
    cri = 1;
    auto page = boost::make_shared<PageCallback>(&cri);
    EXPECT_EQ(0, start(page));
    EXPECT_TRUE(page->waitForEnd(timeout));
    EXPECT_TRUE(waitForFree(cri, std::chrono::seconds(5)));
    const std::vector<int> seen = page->criSeen();
    EXPECT_EQ(1, seen.empty() ? -1 : seen.back());
    return page->statuses();
}

struct DeviceRig {
    DeviceRig() {
        setenv("TMPDIR", (folder.path() + "/").c_str(), 1);
        sim.setDeviceId("SIM-100");
        sim.setSysComm2(CyclingSim::MakeSysComm2("Rider", 0));
        port = sim.start();
        bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), port);
    }

    std::vector<CyclingSim::Frame> framesOf(uint8_t command) const {
        std::vector<CyclingSim::Frame> out;
        for (const CyclingSim::Frame& f : sim.received())
            if (f.command == command) out.push_back(f);
        return out;
    }

    // A device that sends every download packet a byte at a time, `pace` apart, and answers
    // everything else as usual.
    void trickleDownloadPackets(std::chrono::milliseconds pace) {
        CyclingSim::Misbehaviour m;
        m.fault = CyclingSim::Fault::Trickle;
        m.command = 0x80;
        m.times = -1;
        m.gap = pace;
        sim.misbehave(m);
    }

    // The device has taken the last frame of an upload once it lists the training.
    bool waitForTrainings(std::size_t count, std::chrono::milliseconds timeout) const {
        return waitFor([&] { return sim.trainings().size() >= count; }, timeout);
    }

    SerialTestbed bed;
    CyclingSim sim;
    TempFolder folder;
    std::string port;
};
