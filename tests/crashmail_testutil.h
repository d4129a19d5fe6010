// The peer tosser (crashmail, run as a black box) for the tests that hand
// it our bundles or unpack its own: its node set up here, in the test's
// directory, so that nothing outside the repository is needed but the
// program itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/testutil.h"

namespace fardeltest {

inline bool havecrashmail() { return runsh("command -v crashmail && command -v zip && command -v unzip").status == 0; }

// A crashmail node 2:250/5 in `dir`, which knows our node (and the gateway)
// with Info-ZIP as the packer and no passwords.
inline void crashmailnode(const std::string& dir) {
    for (const char* d : {"netmail", "bad", "inbound", "outbound", "tmp", "pkt"}) makedirs(dir + "/" + d);
    std::string zip = runsh("command -v zip").out, unzip = runsh("command -v unzip").out;
    zip = zip.substr(0, zip.find('\n'));
    unzip = unzip.substr(0, unzip.find('\n'));
    std::string prefs =
        "SYSOP \"Local Sysop\"\n"
        "LOGFILE \"" + dir + "/crashmail.log\"\n"
        "LOGLEVEL 3\n"
        "DUPEFILE \"" + dir + "/crashmail.dupes\" 10000\n"
        "DUPEMODE BAD\n"
        "LOOPMODE LOG\n"
        "DEFAULTZONE 2\n"
        "INBOUND \"" + dir + "/inbound\"\n"
        "OUTBOUND \"" + dir + "/outbound\"\n"
        "TEMPDIR \"" + dir + "/tmp\"\n"
        "CREATEPKTDIR \"" + dir + "/pkt\"\n"
        "PACKETDIR \"" + dir + "/outbound\"\n"
        "STATSFILE \"" + dir + "/crashmail.stats\"\n"
        "IMPORTEMPTYNETMAIL\n"
        "ALLOWKILLSENT\n"
        "PACKER \"ZIP\" \"" + zip + " -q -j %a %f\" \"" + unzip + " -qq -o -j %a -d " + dir + "/tmp\" \"PK\"\n"
        "AKA 2:250/5\n"
        "DOMAIN \"FidoNet\"\n"
        "NODE 2:250/7 \"ZIP\" \"\" PACKNETMAIL\n"
        "NODE 2:251/7 \"ZIP\" \"\" PACKNETMAIL\n"
        "NODE 2:251/1 \"ZIP\" \"\" PACKNETMAIL\n"
        "ROUTE \"*:*/*.*\" \"*:*/*.0\" 2:250/5\n"
        "NETMAIL \"NETMAIL\" 2:250/5 MSG \"" + dir + "/netmail\"\n"
        "AREA \"BAD\" 2:250/5 MSG \"" + dir + "/bad\"\n";
    writefile(dir + "/crashmail.prefs", prefs);
}

}  // namespace fardeltest

// Skips the test where the tosser is missing; where CI is set, fails it
// instead, so that the proof against the peer never goes unrun there.
#define NEED_CRASHMAIL()                                                                    \
    do {                                                                                    \
        if (fardeltest::havecrashmail()) break;                                             \
        if (fardeltest::inci()) FAIL() << "crashmail, zip or unzip not found, and CI is set"; \
        GTEST_SKIP() << "crashmail, zip or unzip not found (apt-get install crashmail zip unzip)"; \
    } while (0)
