// The platform's error numbers and texts.
#include <gtest/gtest.h>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformErrors, NumbersAndTexts) {
    struct Case {
        int set, want;
        const char* text;
    } cases[] = {
        {ERR_NOTFOUND, ERR_NOTFOUND, "No such file or directory"},
        {ERR_NOMEM, ERR_NOMEM, "Cannot allocate memory"},
        {ERR_NONE, ERR_NONE, "Success"},
        {9999, ERR_OTHER, "Unknown error"},
    };
    for (const Case& c : cases) {
        seterr(c.set);
        EXPECT_EQ(lasterr(), c.want) << c.set;
        EXPECT_EQ(errtext(), c.text) << c.set;
    }
    seterr(ERR_NOTFOUND);
    seterr(ERR_OTHER);
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(errtext(), "Invalid argument");
    // No system cause: an earlier cause of the kind "other" is not kept.
    seterr(9999);
    nosyserr();
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(errtext(), "Invalid argument");
}
