#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sync/VortanService.h"
#include "sync/protocol/PaceBudget.h"
#include "sync/protocol/VortanFrame.h"

namespace {

using namespace std::chrono_literals;
using Clock = PaceBudget::Clock;

// The time at which a device that brings one byte every `pace` is given up: the first byte
// count at which its arrival passes the deadline.
Clock::duration GivenUpAfter(const PaceBudget& budget, Clock::time_point start, Clock::duration pace) {
    for (std::size_t n = 0;; ++n)
        if (budget.spent(start + pace * static_cast<int>(n), n)) return pace * static_cast<int>(n);
}

TEST(PaceBudget, ATricklerSpendsTheBaseWhileTheLinesPaceNeverDoes) {
    const Clock::time_point t0{};
    const PaceBudget download({10s, PaceBudget::kPerByte, 250ms}, t0);
    struct Case {
        Clock::duration pace;
        Clock::duration atMost;
    } cases[] = {{20ms, 10560ms}, {90ms, 10170ms}, {2ms, 20010ms}};
    for (const Case& c : cases) {
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(GivenUpAfter(download, t0, c.pace));
        EXPECT_GE(after.count(), 10000);
        EXPECT_LE(after.count(), std::chrono::duration_cast<std::chrono::milliseconds>(c.atMost).count());
    }
    // 57,600 baud: 5,760 bytes a second, a megabyte in three minutes, never spent.
    EXPECT_FALSE(download.spent(t0 + 182s, 1048576));
    // A packet that moved the download on buys a quarter second.
    EXPECT_TRUE(download.spent(t0 + 10s + 500ms, 0, 1));
    EXPECT_FALSE(download.spent(t0 + 10s + 500ms, 0, 3));
}

// A question against devices of every pace, on a clock that each read moves on by the time
// the device takes to send what the read brings: however many bytes a device sends without
// a reply among them, the question is given up by its ceiling, while the longest reply a
// device can send, at the line's pace, is read to its end.
TEST(PaceBudget, AQuestionEndsByItsCeilingWhateverTheDeviceSends) {
    struct Case {
        const char* what;
        std::size_t perRead;          // bytes a read brings
        Clock::duration each;         // how long the device takes to send them
        std::vector<uint8_t> stream;  // what it sends; empty: 0xFF without end, which begins no frame
    } cases[] = {
        {"a byte every 20 ms", 1, 20ms, {}},
        {"a byte every 90 ms", 1, 90ms, {}},
        {"the line's pace, a USB packet a read", 64, 11ms, {}},
        {"a hundred bytes every 99 ms", 100, 99ms, {}},
        {"4,096 bytes every 99 ms", 4096, 99ms, {}},
        {"a list reply of 65,539 bytes at the line's pace", 64, 11ms, std::vector<uint8_t>(65539, 0x11)},
    };
    std::vector<uint8_t>& longest = cases[5].stream;
    longest[0] = 0x78;
    longest[1] = longest[2] = 0xFF;
    const int reads = CVortanService::kCommandReads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point t0{};
        Clock::time_point now = t0;
        const PaceBudget budget(CVortanService::ReplyAllowance(reads), t0);
        std::size_t sent = 0;
        const auto read = [&](uint8_t* at, std::size_t size) -> ssize_t {
            const bool endless = c.stream.empty();
            const std::size_t n = std::min({size, c.perRead, endless ? SIZE_MAX : c.stream.size() - sent});
            now += n > 0 ? c.each : Clock::duration(CVortanService::kReadWindow);
            for (std::size_t i = 0; i < n; ++i)
                at[i] = endless ? 0xFF : c.stream[sent + i];
            sent += n;
            return static_cast<ssize_t>(n);
        };
        std::vector<uint8_t> buf(VortanFrame::kReplyBufferSize, 0);
        const VortanFrame::Gathered g =
            VortanFrame::Gather(read, buf.data(), buf.size(), reads, 0x78,
                                [&](std::size_t received) { return budget.spent(now, received); });
        using std::chrono::milliseconds;
        EXPECT_LE(std::chrono::duration_cast<milliseconds>(now - t0).count(),
                  std::chrono::duration_cast<milliseconds>(CVortanService::kReplyMost + c.each).count());
        EXPECT_EQ(c.stream.empty(), g.stopped);
        EXPECT_EQ(c.stream.size(), c.stream.empty() ? 0 : g.received);
    }
}

TEST(PaceBudget, CountsSaturateAtADay) {
    const Clock::time_point t0{};
    const PaceBudget budget({1s, PaceBudget::kPerByte, 1000ms}, t0);
    EXPECT_EQ(budget.deadline(SIZE_MAX, SIZE_MAX), t0 + 1s + 48h);
    EXPECT_EQ(budget.deadline(0, 0), t0 + 1s);
}

}  // namespace
