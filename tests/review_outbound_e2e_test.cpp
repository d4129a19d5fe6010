// The outbound job against a netmail area where the attach message's
// number is in the way: what stands there is passed over, whatever it is,
// and never written through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

// The next numbers hold a link that leads nowhere, a link to a file
// outside in another letter case, and a directory: the attach message
// takes the first free number after them, the run ends as it should, and
// nothing is created outside the area.
TEST(ReviewOutbound, AttachNumberPassesOverWhatIsInTheWay) {
    Base b;
    TempDir outside;
    b.put(1, mail(250, 7));
    b.put(2, mail(250, 7));
    runsh("cd " + shquote(b.dir / "netmail") + " && ln -s " + shquote(outside / "nowhere") + " 3.MSG && ln -s " +
          shquote(outside / "far") + " 4.msg && mkdir 5.MSG");
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, HEAD + "2 messages, highest is number 2\n\nLooking for mail to node 250/7\n"
                            "Packing mail to node 250/7\n2 messages packed for node 250/7\n\n"
                            "2 messages packed in one archive.\n");
    EXPECT_EQ(r.err.find("Could not"), std::string::npos) << r.err;
    b.expectattach(6, "0000fffe.67J", 250, 7, clockat(epoch(FAKE)));
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]) + packed(b.msgs[2]));
    b.expectsent(1);
    b.expectsent(2);
    EXPECT_TRUE(listdir(outside.path).empty());
}

// Another run that ends removes the default outbound directory when it finds
// it empty, without the message base lock; when that happens just before
// the archiver runs (here the archiver does it itself, once), the directory
// is made again and the packet archived, instead of the run failing with
// its packet left behind.
TEST(ReviewOutbound, OutboundDirectoryRemovedMeanwhileIsMadeAgain) {
    Base b("NODE 250/5\r\nMAIL NETMAIL\r\n",
           "ARCHIVE ZIP ./rmzip %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\nDEFAULT ZIP ZIP BASE36\r\n");
    writefile(b.dir / "rmzip",
              "#!/bin/sh\nif [ ! -e removed ]; then : >removed; rmdir FARDEL; fi\nexec zip -jmq \"$1\" \"$2\"\n");
    makeexec(b.dir / "rmzip");
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(fileexists(b.dir / "removed"));
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
    b.expectsent(1);
}
