#pragma once
// An environment variable set for one scope, for tests of what the code takes from it.
#include <stdlib.h>
#include <time.h>

#include <string>

// Sets (or, for a null value, removes) the variable, and puts back what it was when the
// scope ends. The process's time zone follows TZ at once either way.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const char* value) : m_name(name) {
        const char* old = ::getenv(name.c_str());
        m_had = old != nullptr;
        if (m_had) m_old = old;
        set(value);
    }
    ScopedEnv(const std::string& name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { set(m_had ? m_old.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
        if (value)
            ::setenv(m_name.c_str(), value, 1);
        else
            ::unsetenv(m_name.c_str());
        ::tzset();
    }

    std::string m_name;
    bool m_had;
    std::string m_old;
};
