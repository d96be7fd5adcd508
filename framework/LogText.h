#pragma once
#include <cstddef>
#include <string>

namespace FB {

// A text from outside (a path or URL a page handed over, a page's error message, a value
// read from a file, a device's product text or names, a server's reply) as it goes into a
// log line. A page may hand over hundreds of megabytes; logged whole, a few calls would fill
// the disk. Longer texts keep their head and say how much there was. Its control bytes are
// written as "\xNN" (a line feed would start a forged line of its own, an escape sequence
// would rewrite a terminal), so every log line stays one line.
constexpr std::size_t kLogTextLimit = 4096;

std::string LogText(const std::string& text);

}  // namespace FB
