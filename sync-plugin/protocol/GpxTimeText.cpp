#include "sync/protocol/GpxTimeText.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// atoi's reading (leading blanks, a sign, digits up to the first other character, 0 without
// digits), but a number beyond int is held at the nearest end instead of being undefined.
int LeadingNumber(const std::string& piece) {
    const long value = std::strtol(piece.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

struct Step {
    char separator;
    bool separatorInPiece;  // the piece runs up to and including the separator
    int tm::*field;
};

const Step kSteps[] = {
    {'-', false, &tm::tm_year}, {'-', false, &tm::tm_mon}, {'T', false, &tm::tm_mday},
    {':', true, &tm::tm_hour},  {':', true, &tm::tm_min},  {'Z', true, &tm::tm_sec},
};

}  // namespace

bool SplitGpxTimeText(std::string& text, struct tm* tm, bool logSteps) {
    try {
        for (const Step& step : kSteps) {
            const std::string::size_type at = text.find(step.separator);
            std::string piece;
            if (at != std::string::npos) {
                piece = text.substr(0, step.separatorInPiece ? at + 1 : at);
                text.erase(0, at + 1);
            } else if (!step.separatorInPiece) {
                piece = text;
            }
            tm->*step.field = LeadingNumber(piece);
            if (logSteps) fprintf(stderr, "strTmp:%s, value:%s\n", piece.c_str(), text.c_str());
        }
        return true;
    } catch (...) {
        return false;
    }
}
