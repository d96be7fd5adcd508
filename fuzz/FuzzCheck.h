#pragma once
// What a fuzz target asserts beyond the sanitizers' own checks: a promise of the code under
// test that an input breaks aborts the run, so that libFuzzer keeps the input as a finding.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzBroken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : fuzzBroken(#condition, __FILE__, __LINE__))
