#include "framework/LogText.h"

namespace FB {

std::string LogText(const std::string& text) {
    if (text.size() <= kLogTextLimit) return text;
    return text.substr(0, kLogTextLimit) + "... (cut: " + std::to_string(text.size()) + " bytes)";
}

}  // namespace FB
