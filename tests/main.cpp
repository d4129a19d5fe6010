// The test program. Run as "fardel_tests --hold-lock FILE SECONDS" it is the
// second program of the lock tests: it takes the message base lock byte of
// FILE, says "locked" on standard output, holds it, and ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

int holdlock(const char* file, int seconds) {
    int h = fardel::lockopen(file);
    if (h < 0 || fardel::lockbyte(h) != fardel::LOCK_OK) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    fardel::sleepuntil(fardel::xclock() + seconds);
    fardel::lockclose(h);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--hold-lock") == 0) return holdlock(argv[2], std::atoi(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
