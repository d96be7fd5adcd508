// Test main of programs that need the network to themselves (tests/support/PrivateNetwork.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/PrivateNetwork.h"

int main(int argc, char** argv) {
    std::string why;
    if (!enterPrivateNetwork(why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
