#pragma once
// How long one exchange with the device may take, counted in time and grown by what the
// device brings. Silence alone is bounded by the read budgets, but a device that keeps the
// line just short of silent (a byte every 20 to 90 ms) would pass every such budget and
// hold the plug-in for hours. So each exchange also has a deadline: a base allowance from
// its start, extended for every byte that arrives and for every packet that moves it on.
//
// The allowance per byte is set far below the line's own pace (57,600 baud brings about
// 5.7 bytes a millisecond), so an honest device always earns more time than it uses, while
// a device that brings less than one byte a millisecond spends the base and is given up
// after about base x pace / (pace - allowance): 1.05 times the base at 20 ms a byte.
// A device that brings more than a byte a millisecond earns time faster than it spends it;
// where what it brings need not move the exchange on (bytes that a question drops), a
// ceiling ends the exchange all the same.
//
// Without I/O or a clock of its own: the caller says what has come and what time it is.
#include <chrono>
#include <cstddef>

class PaceBudget {
public:
    using Clock = std::chrono::steady_clock;

    struct Allowance {
        std::chrono::milliseconds base{0};
        std::chrono::microseconds perByte{0};
        std::chrono::milliseconds perPacket{0};
        // However much comes, the exchange is given up this long after its start (zero:
        // no ceiling).
        std::chrono::milliseconds most{0};
    };

    // A millisecond a byte: about a sixth of the line's rate.
    static constexpr std::chrono::microseconds kPerByte{1000};

    PaceBudget(const Allowance& allowance, Clock::time_point start) : m_allowance(allowance), m_start(start) {}

    // The moment the exchange is given up, once `bytes` bytes and `packets` packets that
    // moved it on have arrived.
    Clock::time_point deadline(std::size_t bytes, std::size_t packets = 0) const;
    bool spent(Clock::time_point now, std::size_t bytes, std::size_t packets = 0) const {
        return now >= deadline(bytes, packets);
    }

private:
    Allowance m_allowance;
    Clock::time_point m_start;
};
