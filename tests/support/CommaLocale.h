#pragma once
// The whole test process in a locale whose decimal mark is a comma, as a browser that called
// setlocale(LC_ALL, "") runs under de_DE.UTF-8, for as long as a CommaLocale lives. The
// locale is built into the build tree (tests/support/CMakeLists.txt, comma_locale).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

class CommaLocale {
public:
    CommaLocale() {
        setenv("LOCPATH", COMMA_LOCALE_DIR, 1);
        m_active = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // The locale is in force and writes 1.5 as "1,5", so a test in it shows what it means to.
    bool writesDecimalComma() const {
        char probe[16];
        snprintf(probe, sizeof probe, "%.1f", 1.5);
        return m_active && std::string(probe) == "1,5";
    }

private:
    bool m_active = false;
};
