#pragma once
// Numbers in texts, read and written the same way whatever locale the browser set. GTK and
// Qt browsers call setlocale(LC_ALL, "") at start, and in a locale with a decimal comma
// strtod reads "45.123456" as 45 and printf writes 2.75 as "2,75". Every number that the
// plug-ins read from or write into a text (a GPX file, a script value) goes through here.
#include <locale.h>

namespace FB {

// While it lives, the calling thread reads and writes numbers by the rules of the "C"
// locale: "." as the decimal mark, no grouping. Other threads keep the process's locale.
class CNumericLocale {
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t m_c;
    locale_t m_previous = LC_GLOBAL_LOCALE;
};

// strtod and strtoll (base 10) as the "C" locale reads: blanks skipped, a sign, the digits
// (for a real, with "." and an exponent), up to the first character that does not fit, 0
// when there is none; *end, when given, points past what was read.
double RealOf(const char* text, char** end = nullptr);
long long IntegerOf(const char* text, char** end = nullptr);

}  // namespace FB
