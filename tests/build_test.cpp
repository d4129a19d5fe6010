/*
 * Runs the program once with a minimal configuration and expects exit status 0.
 */
#include <gtest/gtest.h>

#include "tests/testutil.h"

using namespace fardeltest;

TEST(Build, ProgramRuns) {
    TempDir base;
    writefile(base / "FARDEL.CFG", "NODE 1/1\n");
    RunResult r = runfardel({}, RunOpts{base.path, {}, "", "", ""});
    EXPECT_EQ(r.status, 0);
}
