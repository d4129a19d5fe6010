// In-process helpers for the tests that call the program's parts directly:
// a run's end caught as an exception, and a fresh current directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/testutil.h"

namespace fardeltest {

// Thrown by the exit hook where the program would have ended.
struct exited {
    int status;
};

[[noreturn]] inline void throwexit(int status) { throw exited{status}; }

// The exit hook set, and a fresh temporary directory as the current one for
// the test's files; both undone afterwards.
class InProcess : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path before;

    void SetUp() override {
        fardel::exithook = throwexit;
        before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
    }
    void TearDown() override {
        std::filesystem::current_path(before);
        fardel::exithook = nullptr;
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
