// What every fuzz target shares: the program's state back to its start
// before each input, a run's end caught where the program would exit, and a
// scratch directory that is the current one while an input runs.
#pragma once

#include <algorithm>
#include <cctype>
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

// What a stopped run and a hostile sender leave in the base directory,
// made from the input: the input is the target's own bytes (a message, a
// packet), then any number of files, each after the mark FRAME:
//
//   FRAME <table index> <suffix> '\n' <the file's bytes>
//
// The index (one byte, taken modulo the table) picks one of the program's
// hidden names from LEFTOVERS; the suffix, up to 32 bytes of which all but
// letters, digits, '.', '-' and '_' are dropped, goes after it. A name
// ending in '/' is a directory: the file goes into it under the suffix
// (an empty suffix makes only the directory). A base-directory entry (the
// empty name) is a packet: ".PKT" goes after a suffix that does not end in
// it. A name already there (a file the target made, or a directory) is
// left alone. An input without FRAME is the target's bytes alone, as
// before the leftovers came.
constexpr char FRAME[] = "\x7f" "fzleft" "\x7f";
constexpr size_t FRAMELEN = sizeof FRAME - 1;

constexpr const char* LEFTOVERS[] = {
    ".fardel-packet",           // `to`: a packet handed to the archiver (earlier version)
    ".fardel-packed",           // and its record
    ".fardel-packet-",          // a node's hidden packet: <net><node hex>-<packet's stem>
    ".fardel-packed-",          // and its record
    ".fardel-marked",           // the marks left for the disk, under a boot
    ".fardel-growing",          // a growing bundle's size and name
    "FARDEL/.fardel-grown",     // and its copy
    "FARDEL/",                  // bundles, flow files, busy files
    "netmail/.fardel-attach-",  // the hidden name of an attach message
    "netmail/.fardel-new-",     // a message written without a name
    "",                         // a packet of the base directory
    ".fardel-unpacked-",        // `from`: a packet's record (+ <packet>.rec)
    ".fardel-bundle-",          // a bundle's record (+ <bundle>.rec)
    ".fardel-extract/",         // what a bundle's unarchiver left
    ".fardel-extract.2/",
    ".fardel-extracting",
    "netmail/.fardel-stored-",  // the hidden name of a stored message
    "inbound/",                 // bundles and bare packets
    ".fardel-inbound-lock",     // the runs' locks
    ".fardel-outbound-lock",
};
constexpr size_t NLEFTOVERS = sizeof LEFTOVERS / sizeof LEFTOVERS[0];

struct leftover {
    std::string name;   // relative to the base directory
    std::string bytes;
    bool dir = false;   // only the directory `name`
};

// The target's own bytes; the leftovers framed after them go to `files`.
inline std::string splitinput(const uint8_t* data, size_t size, std::vector<leftover>& files) {
    std::string in(reinterpret_cast<const char*>(data), size);
    files.clear();
    size_t at = in.find(FRAME, 0, FRAMELEN);
    std::string own = in.substr(0, at);
    while (at != std::string::npos) {
        size_t from = at + FRAMELEN;
        at = in.find(FRAME, from, FRAMELEN);
        std::string part = in.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (part.empty()) continue;
        std::string name = LEFTOVERS[static_cast<uint8_t>(part[0]) % NLEFTOVERS];
        size_t nl = part.find('\n', 1);
        std::string raw = part.substr(1, nl == std::string::npos ? std::string::npos : nl - 1);
        std::string suffix;
        for (char c : raw.substr(0, 32))
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') suffix += c;
        leftover f;
        f.bytes = nl == std::string::npos ? std::string() : part.substr(nl + 1);
        if (name.empty()) {
            if (suffix.size() < 4 || !std::equal(suffix.end() - 4, suffix.end(), ".PKT", [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == b;
                }))
                suffix += ".PKT";
        }
        if (!name.empty() && name.back() == '/' && (suffix.empty() || suffix.find_first_not_of('.') == std::string::npos)) {
            f.name = name.substr(0, name.size() - 1);
            f.dir = true;
        } else {
            f.name = name + suffix;
        }
        if (f.name.find_first_not_of('.') == std::string::npos) continue;
        files.push_back(f);
    }
    return own;
}

// Puts the leftovers in place in the current directory.
inline void putleftovers(const std::vector<leftover>& files) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const leftover& f : files) {
        fs::path p(f.name);
        if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
        if (f.dir) {
            fs::create_directories(p, ec);
            continue;
        }
        if (fs::exists(fs::symlink_status(p, ec))) continue;
        put(f.name, f.bytes);
    }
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
