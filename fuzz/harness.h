// What every fuzz target shares: the program's state back to its start
// before each input, a run's end caught where the program would exit, and a
// scratch directory that is the current one while an input runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bundles/bundles.h"
#include "config/config.h"
#include "driver/driver.h"
#include "inbound/inbound.h"
#include "msgbase/msgbase.h"
#include "outbound/outbound.h"
#include "platform/platform.h"

namespace fardelfuzz {

// Thrown by the exit hook where the program would have ended.
struct exited {
    int status;
};

[[noreturn]] inline void throwexit(int status) { throw exited{status}; }

// Every setting and every piece of module state a run can leave behind.
inline void resetstate() {
    fardel::resetall();
    // Closing a change-notice handle that watched directories takes the
    // kernel milliseconds, which would make every input that slow: the
    // listings follow the directories' times instead.
    fardel::xwatchdirs(false);
}

// A scratch directory made once per process and emptied for each input;
// the process works inside it, so corpus paths given to a target must be
// absolute.
inline const std::string& scratch() {
    static std::string dir;
    if (dir.empty()) {
        namespace fs = std::filesystem;
        std::random_device rd;
        for (;;) {
            fs::path p = fs::temp_directory_path() / ("fardelfuzz-" + std::to_string(rd()));
            if (fs::create_directory(p)) {
                dir = p.string();
                break;
            }
        }
        // Gone again when the fuzzer ends normally (a crash keeps it, with
        // the files of the input that crashed).
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        fardel::exithook = throwexit;
    }
    return dir;
}

inline void freshdir() {
    namespace fs = std::filesystem;
    const std::string& dir = scratch();
    fs::current_path(dir);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    resetstate();
}

inline void put(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void put(const std::string& name, const std::string& bytes) {
    put(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Runs f; the status the run ended with, or -1 when it returned.
template <class F>
int ended(F f) {
    try {
        f();
    } catch (const exited& e) {
        return e.status;
    }
    return -1;
}

// Runs the program on the given words, its name first; as `ended`.
inline int runmain(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return ended([&] { fardel::fardelmain(static_cast<int>(words.size()), argv.data()); });
}

// Ends the process on an input that shows a fault: what went wrong, and
// the bytes got and wanted in hex where there are any.
[[noreturn]] inline void failed(const char* target, const char* what, const std::string& got,
                                const std::string& want) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    if (!got.empty() || !want.empty()) {
        std::fprintf(stderr, "got  (%zu bytes):", got.size());
        for (unsigned char c : got) std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\nwant (%zu bytes):", want.size());
        for (unsigned char c : want) std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

}  // namespace fardelfuzz
