// main() of the tests that need umockdev's test bed. The test bed only answers for libudev
// when its preload library is in the process, so a run without it starts itself again with
// the library preloaded. Listing the tests needs no test bed, so discovery at build time
// runs the binary as it is. Under AddressSanitizer the preload library comes before the
// sanitizer's runtime, which the runtime must be told to accept.
#include <gtest/gtest.h>

#include "sim/testbed/SerialTestbed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool OnlyListing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OnlyListing(argc, argv) && !RestartWithTestbedPreload(argv)) {
        std::perror("cannot start again with the udev test bed");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
