// MAILER BSO against runs that end at the worst moment: the busy file a run
// takes must never be left empty, since an empty one names no process and
// would keep the node busy for the mailer and for us for ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = "2024-03-05 14:07:33";  // BASE36 67J

Msg mail(int node, const std::string& text) {
    Msg m;
    m.destnet = 250;
    m.destnode = node;
    m.orignet = 250;
    m.orignode = 5;
    m.attr = 0x0100;
    m.text = text;
    return m;
}

}  // namespace

// A run killed just after it has made the node's busy file, or the file
// it writes the busy file's contents into: the next run must find the node
// free (the mailer would skip it as long as a busy file names no process
// that has ended), list its bundle in the flow file and leave no busy file.
TEST(ReviewBso, KilledRunLeavesNoBusyFileThatNamesNobody) {
    for (const char* at : {"00fa0007.bsy", ".00fa0007.bsy*"}) {
        SCOPED_TRACE(at);
        TempDir dir;
        writefile(dir / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        writefile(dir / "FARDEL.CFG",
                  "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\n"
                  "DEFAULT ZIP ZIP BASE36\r\nMAILER BSO\r\nFARDEL OUT\r\n");
        makedirs(dir / "netmail");
        makedirs(dir / "OUT");
        writefile(dir / "netmail/1.MSG", msgfile(mail(7, "First\r")));
        runfardel({"to", "250/7"},
                  RunOpts{dir.path, {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_CREATE", at}}, FAKE, "", ""});

        writefile(dir / "netmail/2.MSG", msgfile(mail(7, "Second\r")));
        RunResult r = runfardel({"to", "250/7"}, RunOpts{dir.path, {}, "2024-03-05 14:09:10", "", ""});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out.find("busy"), std::string::npos) << r.out;
        EXPECT_FALSE(fileexists(dir / "OUT/00fa0007.bsy"));
        std::string flo = fileexists(dir / "OUT/00fa0007.flo") ? readfile(dir / "OUT/00fa0007.flo") : "";
        std::string real = std::filesystem::canonical(dir.path).string() + "/OUT/";
        int bundles = 0;
        for (const std::string& f : listdir(dir / "OUT")) {
            if (f.size() != 12 || f.substr(0, 9) != "0000fffe.") continue;
            ++bundles;
            EXPECT_NE(flo.find("^" + real + f + "\n"), std::string::npos) << f << " not listed:\n" << flo;
        }
        EXPECT_GE(bundles, 1);
    }
}
