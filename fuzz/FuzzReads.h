#pragma once
// A serial line that replays fuzz input as a sequence of reads. Each read takes one size
// byte, then the bytes it brings: 0 is a read that found the line silent, 255 brings as
// much as was asked, any other value that many bytes (never more than was asked nor than
// is left). Once the input is spent the line stays silent, so every reading loop ends on
// its budget of empty reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

class FuzzReads {
public:
    static constexpr uint8_t kSilent = 0;
    static constexpr uint8_t kAll = 255;

    FuzzReads(const uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}

    ssize_t read(uint8_t* buf, std::size_t ask) {
        if (m_left == 0) return 0;
        const uint8_t sizeByte = take(1)[0];
        if (sizeByte == kSilent) return 0;
        std::size_t n = sizeByte == kAll ? ask : std::min<std::size_t>(sizeByte, ask);
        n = std::min(n, m_left);
        if (n) std::memcpy(buf, take(n), n);
        return static_cast<ssize_t>(n);
    }

private:
    const uint8_t* take(std::size_t n) {
        const uint8_t* at = m_data;
        m_data += n;
        m_left -= n;
        return at;
    }

    const uint8_t* m_data;
    std::size_t m_left;
};
