// In-process helpers for the driver and configuration tests: every setting
// back to its value at start, a run's end caught as an exception, and a
// fresh current directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/base.h"
#include "config/config.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "tests/testutil.h"

namespace fardeltest {

// Thrown by the exit hook where the program would have ended.
struct exited {
    int status;
};

[[noreturn]] inline void throwexit(int status) { throw exited{status}; }

inline void resetsettings() {
    using namespace fardel;
    initdir.clear();
    basedir.clear();
    netmail.clear();
    netsafer.clear();
    fardeldir.clear();
    ournet = -1;
    ournode = 0;
    akanet.clear();
    akanode.clear();
    naka = 0;
    unet = unode = 0;
    mailer_type = 0;
    arc_cmd_line.clear();
    unarc_cmd_line.clear();
    arccount = unarccount = 0;
    default_arc = default_unarc = -1;
    default_extension = 2;
    for (auto* v : {&his_net, &his_node, &his_arc, &his_unarc, &his_extension}) v->clear();
    nodecount = 0;
    optzero = optcrsh = optfile = optsqdr = 0;
    optsmax = 1048576;
    optgarb.clear();
    optmaxm = optminm = 0;
    optmcmd.clear();
    for (auto* v : {&dnet, &dnode, &tnet, &tnode}) {
        v->clear();
        v->shrink_to_fit();
    }
    dnum = tnum = 0;
    saywho = 0;
    lastnet = 0;
}

// Settings at start, the exit hook set, and a fresh temporary directory as
// the current one for the test's files; all undone afterwards.
class InProcess : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path before;

    void SetUp() override {
        resetsettings();
        fardel::exithook = throwexit;
        before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        // The platform keeps the current directory it last saw; without this
        // a relative name would be looked up in an earlier test's directory
        // whenever the tests share one process.
        fardel::xresetdrives();
    }
    void TearDown() override {
        std::filesystem::current_path(before);
        fardel::xresetdrives();
        fardel::exithook = nullptr;
        resetsettings();
    }
    void write(const std::string& name, const std::string& bytes) { writefile(dir / name, bytes); }
};

// Runs f, expecting the run to end; the status it ends with, -1 if it did
// not end.
template <class F>
int exitstatus(F f) {
    try {
        f();
    } catch (const exited& e) {
        return e.status;
    }
    return -1;
}

}  // namespace fardeltest
