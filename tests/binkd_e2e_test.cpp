// A bundle that `fardel to` lists in a flow file crosses a real call: two
// binkd nodes on the loopback address, each with its own port, outbound and
// inbounds; node A polls node B once, B's inbound receives the bundle as it
// left, its packet intact, and `fardel from` on B gives the message back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = "2024-03-05 14:07:33";  // BASE36 67J

// Two free TCP ports on the loopback address, away from binkd's default
// (a system service may be listening there) and from the usual ranges.
bool freeports(int& a, int& b) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    int start = 41000 + static_cast<int>((now / 1000) % 9000) * 2;
    std::string script = "for p in $(seq " + std::to_string(start) + " 2 " + std::to_string(start + 200) +
                         "); do q=$((p+1)); "
                         "if ! ss -ltnH \"( sport = :$p or sport = :$q )\" 2>/dev/null | grep -q .; then "
                         "echo $p $q; exit 0; fi; done; exit 1";
    RunResult r = runsh(script);
    return r.status == 0 && std::sscanf(r.out.c_str(), "%d %d", &a, &b) == 2;
}

void binkdnode(const std::string& dir, const std::string& node, int port, const std::string& peer, int peerport) {
    for (const char* d : {"inbound", "inbound-nonsecure", "temp-inbound", "outbound", "log"})
        makedirs(dir + "/" + d);
    writefile(dir + "/binkd.cfg",
              "log " + dir + "/log/binkd.log\n"
              "loglevel 6\nconlog 0\n"
              "pid-file " + dir + "/binkd.pid\n"
              "domain fidonet " + dir + "/outbound 2\n"
              "address " + node + "@fidonet\n"
              "sysname \"fardel test " + node + "\"\nlocation \"loopback\"\nsysop \"test\"\n"
              "nodeinfo 115200,TCP,BINKP\n"
              "iport " + std::to_string(port) + "\n"
              "listen 127.0.0.1:" + std::to_string(port) + "\n"
              "bindaddr 127.0.0.1\n"
              "connect-timeout 10\ntimeout 30\ncall-delay 1\nrescan-delay 1\n"
              "inbound " + dir + "/inbound\n"
              "inbound-nonsecure " + dir + "/inbound-nonsecure\n"
              "temp-inbound " + dir + "/temp-inbound\n"
              "node " + peer + " 127.0.0.1:" + std::to_string(peerport) + " fardel\n");
}

// B as a server in a process group of its own, A polling it once; both
// stopped by their ids within a bounded time whatever happens.
RunResult call(const std::string& binkd, const std::string& a, const std::string& b, int bport,
              const std::string& scratch) {
    writefile(scratch + "/call.sh",
              "B=" + shquote(b) + "; A=" + shquote(a) + "; K=" + shquote(binkd) + "; P=" + std::to_string(bport) +
                  "\n"
                  "stop() { kill -\"$1\" -- -\"$2\" 2>/dev/null || kill -\"$1\" \"$2\" 2>/dev/null; }\n"
                  "setsid \"$K\" -s \"$B/binkd.cfg\" >\"$B/log/stdout.txt\" 2>&1 </dev/null &\n"
                  "BPID=$!\n"
                  "for i in $(seq 50); do\n"
                  "  ss -ltnH \"sport = :$P\" 2>/dev/null | grep -q . && break\n"
                  "  kill -0 $BPID 2>/dev/null || break; sleep 0.1; done\n"
                  "setsid \"$K\" -p -P 2:250/7 \"$A/binkd.cfg\" >\"$A/log/stdout.txt\" 2>&1 </dev/null &\n"
                  "APID=$!\n"
                  "for i in $(seq 300); do kill -0 $APID 2>/dev/null || break; sleep 0.1; done\n"
                  "kill -0 $APID 2>/dev/null && echo 'A still running after 30 s: stopped'\n"
                  "stop TERM $APID\n"
                  "stop TERM $BPID\n"
                  "for i in $(seq 50); do kill -0 $BPID 2>/dev/null || break; sleep 0.1; done\n"
                  "stop KILL $APID; stop KILL $BPID\n"
                  "wait\n"
                  "cat \"$A/log/binkd.log\"\n");
    // However binkd behaves, the call ends within bounds.
    return runsh("timeout -k 5 60 bash " + shquote(scratch + "/call.sh"));
}

}  // namespace

// A crash bundle, listed in the crash flow file, crosses the call the same
// way: the mailer reads each flavour's flow file.
TEST(BinkdE2e, BundleCrossesACall) {
    std::string binkd = binkdpath();
    if (binkd.empty()) GTEST_SKIP() << "binkd cannot be found (Debian package binkd): no call between two nodes";
    struct Row {
        const char* name;
        int attr;
        std::vector<std::string> switches;
        const char* flow;
    };
    const std::vector<Row> rows = {
        {"normal", 0x0100, {}, "00fa0007.flo"},          // Local
        {"crash", 0x0102, {"/c"}, "00fa0007.clo"},       // Local, Crash
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int aport = 0, bport = 0;
        ASSERT_TRUE(freeports(aport, bport)) << "no two free ports on 127.0.0.1";

        TempDir t;
        std::string root = std::filesystem::canonical(t.path).string();
        std::string a = root + "/A", b = root + "/B", base = root + "/A/fido";
        binkdnode(a, "2:250/5", aport, "2:250/7", bport);
        binkdnode(b, "2:250/7", bport, "2:250/5", aport);

        makedirs(base + "/netmail");
        writefile(base + "/CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        writefile(base + "/FARDEL.CFG",
                  "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
                  "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
                  "DEFAULT   ZIP  ZIP  BASE36\r\n"
                  "MAILER    BSO\r\n"
                  "FARDEL    " + a + "/outbound\r\n");
        Msg m = mail(250, 7, "Across the wire");
        m.attr = row.attr;
        m.text = "Sent by binkd\r";
        writefile(base + "/netmail/2.MSG", msgfile(m));

        std::vector<std::string> args{"to", "250/7"};
        args.insert(args.end(), row.switches.begin(), row.switches.end());
        RunResult r = runfardel(args, RunOpts{base, {}, FAKE, "", ""});
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        const std::string bundle = a + "/outbound/0000fffe.67J";
        ASSERT_EQ(listdir(a + "/outbound"), (std::vector<std::string>{"0000fffe.67J", row.flow}));
        ASSERT_EQ(readfile(a + "/outbound/" + row.flow), "^" + bundle + "\n");
        const std::string sent = readfile(bundle);
        ASSERT_FALSE(sent.empty());

        RunResult c = call(binkd, a, b, bport, root);
        EXPECT_NE(c.out.find("done (to 2:250/7@fidonet, OK"), std::string::npos) << c.out;
        EXPECT_EQ(c.out.find("still running"), std::string::npos) << c.out;

        // Received whole, under its own name; sent and forgotten on A's side.
        const std::string got = b + "/inbound/0000fffe.67J";
        EXPECT_EQ(readfile(got), sent);
        EXPECT_EQ(listdir(b + "/inbound"), std::vector<std::string>{"0000fffe.67J"});
        EXPECT_TRUE(listdir(a + "/outbound").empty());

        // The packet inside: ours to 250/7, with the message as it was
        // written (Crash travels, Local does not).
        std::vector<std::string> names = zipnames(got);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].substr(8), ".PKT");
        std::string pkt = runsh("unzip -p " + shquote(got) + " " + shquote(names[0])).out;
        ASSERT_GT(pkt.size(), 58u);
        EXPECT_EQ(pkt.substr(0, 4), le16(5) + le16(7));
        EXPECT_EQ(pkt.substr(18, 2), le16(2));
        EXPECT_EQ(pkt.substr(20, 4), le16(250) + le16(250));
        std::string packed = le16(2) + le16(5) + le16(7) + le16(250) + le16(250) + le16(row.attr & 0x7413) + le16(0) +
                             m.datetime + '\0' + m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
        EXPECT_EQ(pkt.substr(58), packed + std::string(2, '\0'));

        // B unpacks what binkd received: the message as A's sysop wrote it,
        // without the Local bit, which stays with the system it was written on.
        const std::string bbase = b + "/fido";
        makedirs(bbase + "/netmail");
        writefile(bbase + "/FARDEL.CFG",
                  "NODE      250/7\r\nMAIL      netmail\r\nFILES     " + b + "/inbound\r\n"
                  "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
                  "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
                  "DEFAULT   ZIP  ZIP  BASE36\r\n"
                  "MAILER    BSO\r\n"
                  "FARDEL    " + b + "/outbound\r\n");
        r = runfardel({"from", "250/5"}, RunOpts{bbase, {}, "", "", ""});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(listdir(b + "/inbound").empty());
        Msg w = m;
        w.attr = row.attr & ~0x0100;
        EXPECT_EQ(readfile(bbase + "/netmail/1.MSG"), msgfile(w));
        EXPECT_FALSE(fileexists(bbase + "/netmail/2.MSG"));
    }
}
