// The progress lines of both jobs: every byte shown once, in order, and
// nothing left pending once they are shown.
#include <gtest/gtest.h>

#include <string>

#include "base/progress.h"

namespace {

TEST(Progress, EveryByteOnceInOrder) {
    fardel::progresslines p;
    ::testing::internal::CaptureStderr();
    fardel::addprogress(p, "Unpacking packet A.PKT\n");  // the first goes out at once
    std::string first = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    fardel::addprogress(p, "  Message #1");
    fardel::addprogress(p, "  \r");
    fardel::showprogress(p);
    fardel::showprogress(p);  // nothing left to show
    fardel::addprogress(p, "Packing message #2\r", true);
    std::string rest = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, "Unpacking packet A.PKT\n");
    EXPECT_EQ(rest, "  Message #1  \rPacking message #2\r");
    EXPECT_TRUE(p.pending.empty());
}

}  // namespace
