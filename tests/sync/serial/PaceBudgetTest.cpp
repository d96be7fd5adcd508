#include <gtest/gtest.h>

#include "sync/protocol/PaceBudget.h"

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

TEST(PaceBudget, CountsSaturateAtADay) {
    const Clock::time_point t0{};
    const PaceBudget budget({1s, PaceBudget::kPerByte, 1000ms}, t0);
    EXPECT_EQ(budget.deadline(SIZE_MAX, SIZE_MAX), t0 + 1s + 48h);
    EXPECT_EQ(budget.deadline(0, 0), t0 + 1s);
}

}  // namespace
