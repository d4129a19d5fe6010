// What a run killed while it wrote a message leaves is a hidden file, never
// a message file; the next run that counts the area sweeps it away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

TEST(SweepNew, OnlyTheHiddenFilesOfMessagesBeingWritten) {
    TempDir t;
    makedirs(t / "Mail");
    writefile(t / "Mail/.fardel-new-123-5.MSG", std::string(100, 'x'));
    writefile(t / "Mail/.fardel-new-9-17.msg", "");
    writefile(t / "Mail/.hidden", "someone else's");
    writefile(t / "Mail/1.MSG", "a message");
    fardel::xsweepnew(t.path + "\\MAIL");
    EXPECT_EQ(listdir(t / "Mail"), (std::vector<std::string>{".hidden", "1.MSG"}));
}

TEST(SweepNew, TheNextRunSweeps) {
    Node7 b;
    writefile(b.dir / "netmail/.fardel-new-4242-1.MSG", std::string(50, 'x'));
    writefile(b.dir / "00000001.PKT", packet({PMsg{}}));
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listdir(b.dir / "netmail"), (std::vector<std::string>{"1.MSG", "LASTREAD"}));
    EXPECT_EQ(b.msg(1), msgfile(stored(PMsg{})));
}

}  // namespace
