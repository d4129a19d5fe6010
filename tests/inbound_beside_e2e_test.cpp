// Unarchivers side by side: with ARCHIVERS 4 the unarchivers of later
// bundles run while earlier ones are stored, and the run says, logs and
// stores exactly what a run with ARCHIVERS 1 does: every bundle's lines in
// bundle order (its heading, what its unarchiver printed, its verdict),
// the messages under the same numbers, the /o command at the same points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// What a run said and left, with the base directory's own path (which
// the unarchivers name) and each log line's time and process taken out.
struct Outcome {
    int status = 0;
    std::string out, err, log, command;
    std::vector<std::string> area, inbound, base;
    std::vector<std::string> msgs;
};

std::string unpath(std::string s, const std::string& path) {
    for (size_t at = s.find(path); at != std::string::npos; at = s.find(path, at)) s.replace(at, path.size(), "BASE");
    return s;
}

std::string untimed(const std::string& log) {
    std::string s;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        size_t close = line.find("] ");
        if (line.size() > 2 && close != std::string::npos) line = line.substr(0, 3) + line.substr(close + 2);
        s += line + "\n";
        at = end + 1;
    }
    return s;
}

Outcome fromwith(int archivers, const std::vector<std::string>& args) {
    Node7 b("NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\nLOG fardel.log\r\nARCHIVERS " +
            std::to_string(archivers) +
            "\r\n"
            "ARCHIVE ZIP zip -jmq %A %P\r\n"
            "UNARCHIVE SAY ./say.sh %A\r\n"
            "UNARCHIVE SLOW ./slow.sh %A\r\n"
            "UNARCHIVE FAIL ./fail.sh %A\r\n"
            "DEFAULT ZIP SAY BASE36\r\n"
            "TARGET 250/5 ZIP SLOW DAY\r\n"
            "TARGET 250/6 ZIP FAIL DAY\r\n");
    // The first bundles' unarchiver takes longest, so that those after it
    // end first; each says something on both streams.
    writefile(b.dir / "say.sh",
              "#!/bin/sh\necho \"say ${1##*/}\"\necho \"say-err ${1##*/}\" >&2\nexec unzip -Cjoq \"$1\" '*.PKT'\n");
    writefile(b.dir / "slow.sh",
              "#!/bin/sh\nsleep 1\necho \"slow ${1##*/}\"\necho \"slow-err ${1##*/}\" >&2\n"
              "exec unzip -Cjoq \"$1\" '*.PKT'\n");
    writefile(b.dir / "fail.sh", "#!/bin/sh\necho \"fail ${1##*/}\"\nexit 3\n");
    writefile(b.dir / "cmd.sh", "#!/bin/sh\necho COMMAND\nls netmail >>command\n");
    for (const char* s : {"say.sh", "slow.sh", "fail.sh", "cmd.sh"}) makeexec(b.dir / s);
    auto msgs = [](const std::string& tag, int n) {
        std::vector<PMsg> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)].subject = tag + std::to_string(i);
        return v;
    };
    struct Bundle {
        const char* name;
        const char* when;
    } bundles[] = {
        {"0000fffe.MO0", "2024-03-04 10:00:00"},  // 250/5, slow
        {"0000fffe.TU0", "2024-03-04 10:01:00"},  // 250/5, slow
        {"0000ffff.MO0", "2024-03-04 10:02:00"},  // 250/6, whose unarchiver fails: it stays
        {"00000001.MO0", "2024-03-04 10:03:00"},  // 250/8, no archive: set aside
        {"00000001.TU0", "2024-03-04 10:04:00"},  // 250/8
        {"00000001.WE0", "2024-03-04 10:05:00"},  // 250/8
        {"00000002.MO0", "2024-03-04 10:06:00"},  // 250/9
    };
    b.bundle("0000fffe.MO0", {{"a1.pkt", packet(msgs("a1-", 3))}, {"a2.pkt", packet(msgs("a2-", 2))}});
    b.bundle("0000fffe.TU0", {{"b.pkt", packet(msgs("b-", 4))}});
    b.bundle("0000ffff.MO0", {{"c.pkt", packet(msgs("c-", 2))}});
    writefile(b.dir / "inbound/00000001.MO0", "hello, this is no archive\n");
    b.bundle("00000001.TU0", {{"e.pkt", packet(msgs("e-", 5))}});
    b.bundle("00000001.WE0", {{"f.pkt", packet(msgs("f-", 1))}, {"readme", "x"}});
    b.bundle("00000002.MO0", {{"g.pkt", packet(msgs("g-", 3))}});
    for (const Bundle& x : bundles) settime(b.dir / ("inbound/" + std::string(x.name)), x.when);

    RunResult r = b.run(args);
    Outcome o;
    o.status = r.status;
    o.out = unpath(r.out, b.dir.path);
    o.err = unpath(r.err, b.dir.path);
    o.log = untimed(unpath(readfile(b.dir / "fardel.log"), b.dir.path));
    if (fileexists(b.dir / "command")) o.command = readfile(b.dir / "command");
    o.area = b.area();
    for (const std::string& n : o.area) o.msgs.push_back(readfile(b.dir / ("netmail/" + n)));
    o.inbound = listdir(b.dir / "inbound");
    o.base = listdir(b.dir.path);
    return o;
}

TEST(InboundBeside, SideBySideSaysAndStoresWhatOneAtATimeDoes) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
    } rows[] = {
        {"every bundle", {"from", "all"}},
        {"with a /o command every few messages", {"from", "all", "/o4,2", "./cmd.sh"}},
        {"two patterns, the second taking what the first left", {"from", "250/5", "250/8", "all"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Outcome one = fromwith(1, row.args);
        Outcome four = fromwith(4, row.args);
        EXPECT_EQ(four.status, one.status);
        EXPECT_EQ(four.out, one.out);
        EXPECT_EQ(four.err, one.err);
        EXPECT_EQ(four.log, one.log);
        EXPECT_EQ(four.command, one.command);
        EXPECT_EQ(four.area, one.area);
        EXPECT_EQ(four.msgs, one.msgs);
        EXPECT_EQ(four.inbound, one.inbound);
        EXPECT_EQ(four.base, one.base);
        // What the run did: the bundle whose unarchiver failed stays, the
        // one that is no archive is set aside, the rest gave their mail.
        EXPECT_EQ(one.inbound, (std::vector<std::string>{"00000001.MO0.bad", "0000ffff.MO0"}));
        EXPECT_EQ(one.area.size(), 18u);
        EXPECT_NE(one.out.find("slow 0000fffe.MO0\n"), std::string::npos);
        EXPECT_NE(one.err.find("say-err 00000002.MO0\n"), std::string::npos);
        // A bundle that went with those before the one that stays (which
        // lets go of them to make room) is not looked for again.
        EXPECT_EQ(one.out.find("Write fail"), std::string::npos);
        EXPECT_EQ(one.status, 7);
        EXPECT_NE(one.log.find("END, exit status 7 (7 bundles, 2 failures)"), std::string::npos);
    }
}

}  // namespace

namespace {

// A bundle that becomes another file after its unarchiver ran early (here
// its unarchiver puts another zip in its place) is extracted again at its
// turn: what was taken out of the file before never counts for the file
// that the record is made for, which would go with the mail of the first
// (the zip listing, which names other packets, would only keep it for a
// later run; an unarchiver of another kind has none).
TEST(InboundBeside, ABundleReplacedSinceItsEarlyExtractionIsExtractedAgain) {
    Node7 b("NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\nARCHIVERS 4\r\n"
            "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE SWAP ./swap.sh %A\r\nDEFAULT ZIP SWAP BASE36\r\n");
    writefile(b.dir / "swap.sh",
              "#!/bin/sh\n"
              "case \"$1\" in *MO0) sleep 1 ;; esac\n"
              "unzip -Cjoq \"$1\" '*.PKT' || exit $?\n"
              "case \"$1\" in *TU0) [ -e ../swapped ] || { touch ../swapped; mv ../new.zip \"$1\"; } ;; esac\n");
    makeexec(b.dir / "swap.sh");
    PMsg a, old, fresh;
    a.subject = "first";
    old.subject = "replaced";
    fresh.subject = "in its place";
    b.bundle("0000fffe.MO0", {{"a.pkt", packet({a})}});
    b.bundle("0000fffe.TU0", {{"b.pkt", packet({old})}});
    b.bundle("new.zip", {{"n.pkt", packet({fresh, fresh})}});
    RunResult mv = runsh("mv " + shquote(b.dir / "inbound/new.zip") + " " + shquote(b.dir / "new.zip"));
    ASSERT_EQ(mv.status, 0);
    settime(b.dir / "inbound/0000fffe.MO0", "2024-03-04 10:00:00");
    settime(b.dir / "inbound/0000fffe.TU0", "2024-03-05 10:00:00");
    settime(b.dir / "new.zip", "2024-03-06 10:00:00");
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + "\n\nUnpacking mail archive 0000FFFE.MO0 from 250/5\n" +
                         "\n\nUnpacking mail archive 0000FFFE.TU0 from 250/5\n\n3 messages unpacked from 2 archives.\n");
    EXPECT_EQ(b.msg(1), msgfile(stored(a)));
    EXPECT_EQ(b.msg(2), msgfile(stored(fresh)));
    EXPECT_EQ(b.msg(3), msgfile(stored(fresh)));
    EXPECT_EQ(b.area().size(), 3u);
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
}

}  // namespace
