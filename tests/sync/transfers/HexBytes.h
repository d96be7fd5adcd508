/*
 * Builds the byte vectors that device-protocol tests compare and feed in, from hex text or a
 * command with its payload.
 */
#pragma once
// Test helper: "02 00 39 90" -> bytes.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> hexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    // Tokens split on white space and parse as base 16; std::stoul throws on a token that is not
    // hex.
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// A device frame: command, big-endian payload length, payload, XOR of length and payload.
inline std::vector<uint8_t> deviceFrame(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(payload.size() + 3);
    f[0] = command;
    f[1] = static_cast<uint8_t>(payload.size() >> 8);
    f[2] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    uint8_t x = 0;
    // Starts at 1, leaving the command out: deviceFrame(0x92, {05 00}) gives 92 00 02 05 00 07.
    for (std::size_t i = 1; i < f.size(); ++i)
        x ^= f[i];
    f.push_back(x);
    return f;
}
