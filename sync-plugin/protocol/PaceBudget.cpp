/*
 * Computes an exchange's deadline from its start, a base allowance, and time earned per byte and
 * per packet, capped by an optional ceiling.
 */
#include "sync/protocol/PaceBudget.h"

#include <algorithm>
#include <cstdint>

namespace {

// A count times an allowance, saturating at a day: no exchange is meant to last longer.
std::chrono::microseconds Times(std::size_t count, std::chrono::microseconds each) {
    constexpr std::chrono::microseconds kDay = std::chrono::hours(24);
    if (each.count() <= 0 || count == 0) return std::chrono::microseconds(0);
    // This avoids overflow. At 1000 µs a byte, most is 86,400,000, and any count at or above that
    // gives exactly one day.
    const auto most = static_cast<std::size_t>(kDay.count() / each.count());
    return count >= most ? kDay : each * static_cast<std::int64_t>(count);
}

}  // namespace

PaceBudget::Clock::time_point PaceBudget::deadline(std::size_t bytes, std::size_t packets) const {
    const Clock::time_point earned =
        m_start + m_allowance.base + Times(bytes, m_allowance.perByte) +
        Times(packets, std::chrono::duration_cast<std::chrono::microseconds>(m_allowance.perPacket));
    // A zero or negative ceiling leaves the earned time uncapped.
    return m_allowance.most.count() > 0 ? std::min(earned, m_start + m_allowance.most) : earned;
}
