#include "framework/NumberText.h"

#include <cstdlib>

namespace FB {

// The "C" locale needs no memory of its own, so making it does not fail in practice; if it
// ever did, numbers would follow the process's locale as before rather than fail.
CNumericLocale::CNumericLocale() : m_c(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (m_c) m_previous = uselocale(m_c);
}

CNumericLocale::~CNumericLocale() {
    if (m_c) {
        uselocale(m_previous);
        freelocale(m_c);
    }
}

double RealOf(const char* text, char** end) {
    CNumericLocale c;
    return std::strtod(text, end);
}

long long IntegerOf(const char* text, char** end) {
    CNumericLocale c;
    return std::strtoll(text, end, 10);
}

}  // namespace FB
