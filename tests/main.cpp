// The test program. Run as "fardel_tests --hold-lock FILE SECONDS" it is the
// second program of the lock tests: it takes the message base lock byte of
// FILE, says "locked" on standard output, holds it, and ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tests/testutil.h"

namespace {

// Every test starts from the program's state at start, whatever the tests
// before it left.
class FreshState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { fardeltest::resetall(); }
};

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
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
    return RUN_ALL_TESTS();
}
