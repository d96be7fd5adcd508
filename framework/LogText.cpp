/*
 * Fits an outside text to one log line: it keeps at most kLogTextLimit bytes and hex-escapes
 * control bytes.
 */
#include "framework/LogText.h"

#include <algorithm>

namespace FB {

namespace {

void appendEscaped(std::string& out, const std::string& text, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A control byte or DEL becomes four characters; for example, a line feed (0x0a) is
        // written as \x0a. Bytes of 0x80 and above pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string LogText(const std::string& text) {
    std::string out;
    out.reserve(std::min(text.size(), kLogTextLimit) + 16);
    appendEscaped(out, text, std::min(text.size(), kLogTextLimit));
    // A 5000-byte text keeps its first 4096 bytes and ends with "... (cut: 5000 bytes)", which
    // gives the full size, not the size of the dropped part.
    if (text.size() > kLogTextLimit) out += "... (cut: " + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace FB
