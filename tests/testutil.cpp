/*
 * Builds the files that tests feed to the program, runs commands on them and reads back the
 * results. TempDir owns the directories, while field and le16 supply the pieces that msgfile and
 * mailsys join into fixed binary layouts. runfardel passes through runbuilt, which assembles a
 * shell line, to runsh, which collects output, error and status; the time and zip helpers use
 * runsh too. InBase and ArcBase change the current directory of the test process, and ArcBase also
 * its settings, so enter needs a matching leave.
 */
#include "tests/testutil.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bundles/bundles.h"
#include "config/config.h"
#include "inbound/inbound.h"
#include "msgbase/msgbase.h"
#include "outbound/outbound.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace fardeltest {

namespace {
std::atomic<unsigned> counter{0};
}

// The clock stamp and the counter form the name. create_directory returns false without an error
// when the directory already exists, so the loop tries the next number; a real error throws, or
// the loop would never end.
TempDir::TempDir() {
    auto base = fs::temp_directory_path();
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        fs::path p = base / ("fardeltest-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path = p.string();
            return;
        }
        if (ec) throw std::runtime_error("cannot create " + p.string());
    }
}

// Passes an error code because a destructor must not throw; a failed removal is ignored.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void writefile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as empty, which runsh and waitfor rely on; use fileexists to tell the two
// apart.
std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Looks at the link itself, so a dangling symbolic link counts as existing.
bool fileexists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void makedirs(const std::string& path) { fs::create_directories(path); }

// Sorting makes the result comparable, since directory order is unspecified. It goes by character,
// so 17.msg comes before 5.MSG. A directory that cannot be opened gives an empty list.
std::vector<std::string> listdir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Only a single quote is special inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it.
std::string shquote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

void settime(const std::string& path, const std::string& when) {
    RunResult r = runsh("touch -m -d " + shquote(when) + " " + shquote(path));
    if (r.status != 0) throw std::runtime_error("touch failed: " + r.err);
}

void makeexec(const std::string& path) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// The parentheses run the command in a subshell, so an exit or exec inside it still lets the outer
// shell write the status to rc. The files must be read before io goes out of scope and removes
// them.
RunResult runsh(const std::string& cmdline) {
    TempDir io;
    std::string full = "( " + cmdline + " ) >" + shquote(io / "out") + " 2>" + shquote(io / "err") +
                       " </dev/null; echo $? >" + shquote(io / "rc");
    std::string wrapped = "/bin/sh -c " + shquote(full);
    // The status is the one the shell wrote into rc.
    int ignored = std::system(wrapped.c_str());
    (void)ignored;
    RunResult r;
    r.out = readfile(io / "out");
    r.err = readfile(io / "err");
    std::string rc = readfile(io / "rc");
    // An empty rc means the shell ended before it could record a status.
    r.status = rc.empty() ? -1 : std::atoi(rc.c_str());
    return r;
}

RunResult runfardel(const std::vector<std::string>& args, const RunOpts& opts) {
    return runbuilt(FARDEL_BIN, args, opts);
}

// The order matters: inherited variables are removed before opts.env sets its own, and the prefix
// runs in the shell that exec then replaces, so its limits and traps carry over to the program.
RunResult runbuilt(const std::string& program, const std::vector<std::string>& args, const RunOpts& opts) {
    std::string cmd;
    if (!opts.cwd.empty()) cmd += "cd " + shquote(opts.cwd) + " && ";
    cmd += "unset TOVRIK TVCONFIG FARDEL_DRIVES TZ; ";
    // faketime preloads a library, which the address sanitizer's check of the link order would
    // otherwise reject.
    cmd += "export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0; ";
    if (!opts.pathprepend.empty()) cmd += "PATH=" + shquote(opts.pathprepend) + ":\"$PATH\"; export PATH; ";
    for (auto& kv : opts.env) cmd += "export " + kv.first + "=" + shquote(kv.second) + "; ";
    if (!opts.prefix.empty()) cmd += opts.prefix + "; ";
    cmd += "exec ";
    // NO_FAKE_STAT leaves file times as they are while the clock is faked.
    if (!opts.faketime.empty()) cmd += "env NO_FAKE_STAT=1 faketime " + shquote(opts.faketime) + " ";
    cmd += shquote(program);
    for (auto& a : args) cmd += " " + shquote(a);
    return runsh(cmd);
}

// The start directory is saved before the change. Call leave before the object goes, or the
// process would be left in a removed directory.
bool InBase::enter(const std::vector<std::string>& dirs) {
    startdir = fardel::xgetcwd();
    for (const std::string& d : dirs) makedirs(base / d);
    return fardel::xchdir(base.path) == 0;
}

void InBase::leave() { fardel::xchdir(startdir); }

// PATH is saved first, so leave can restore it even when entering fails. The relative directory
// names work because the base is now the current directory.
bool ArcBase::enter() {
    const char* p = std::getenv("PATH");
    oldpath = p ? p : "";
    if (!InBase::enter({"FARDEL", "NETMAIL"})) return false;
    fardel::fardeldir = "FARDEL";
    fardel::netmail = "NETMAIL";
    fardel::ournet = 100;
    fardel::ournode = 5;
    fardel::arccount = 1;
    fardel::default_arc = 0;
    fardel::default_extension = 0;
    return true;
}

void ArcBase::leave() {
    ::setenv("PATH", oldpath.c_str(), 1);
    InBase::leave();
}

std::string refill(const std::string& dir, const std::vector<std::string>& files, const std::string& bytes) {
    std::string names;
    for (const std::string& f : files) names += f + " ";
    fs::remove_all(dir);
    makedirs(dir);
    for (const std::string& f : files) writefile(dir + "/" + f, bytes);
    return names;
}

std::string binkdpath() {
    RunResult r = runsh("command -v binkd || { test -x /usr/sbin/binkd && echo /usr/sbin/binkd; }");
    return r.out.substr(0, r.out.find('\n'));
}

// Removes TZ as runbuilt does, so both read local time in the same zone.
int64_t epoch(const std::string& local) {
    RunResult r = runsh("unset TZ; date -d " + shquote(local) + " +%s");
    return std::atoll(r.out.c_str());
}

std::vector<std::string> zipnames(const std::string& zip) {
    RunResult r = runsh("unzip -Z1 " + shquote(zip));
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) names.push_back(l);
    return names;
}

std::string zipentry(const std::string& zip, const std::string& entry) {
    return runsh("unzip -p " + shquote(zip) + " " + shquote(entry)).out;
}

std::string tail(const std::string& out, const std::string& from) {
    size_t p = out.find(from);
    return p == std::string::npos ? out : out.substr(p);
}

// Checks 600 times, 50 ms apart, so it gives up after about 30 seconds; a file not yet there just
// counts as lacking the text.
bool waitfor(const std::string& path, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (readfile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string selfexe() { return fs::read_symlink("/proc/self/exe").string(); }

// Low byte first: 300 (0x012C) becomes 2C 01, and -1 becomes FF FF. Bits above the lowest 16 are
// dropped.
std::string le16(int v) {
    std::string s;
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
    return s;
}

// The unsigned casts keep a byte above 0x7F from spreading its sign; the final cast turns FF FF
// back into -1. Both at and at + 1 must lie inside b.
int word(const std::string& b, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

std::string cstr(const std::string& field) { return field.substr(0, field.find('\0')); }

bool ispkt(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".PKT";
}

std::string envor(const char* name, const std::string& dflt) {
    const char* v = std::getenv(name);
    return v && *v ? v : dflt;
}

bool inci() {
    const char* v = std::getenv("CI");
    return v && *v;
}

// Keeps no room for a NUL: text as long as the field fills it completely.
std::string field(const std::string& text, size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, '\0');
    return s;
}

// The strings take 36 + 36 + 72 + 20 = 164 bytes, six words bring that to 176, eight zero bytes to
// 184 and three words to 190, where the text begins.
std::string msgfile(const Msg& m) {
    std::string s = field(m.from, 36) + field(m.to, 36) + field(m.subject, 72) + field(m.datetime, 20);
    s += le16(m.timesread) + le16(m.destnode) + le16(m.orignode) + le16(m.cost) + le16(m.orignet) +
         le16(m.destnet);
    s += std::string(8, '\0');
    s += le16(m.replyto) + le16(m.attr) + le16(m.nextreply);
    s += m.text;
    if (!m.nonul) s += '\0';
    return s;
}

Msg mail(int net, int node, int attr, int orignet, int orignode) {
    Msg m;
    m.destnet = net;
    m.destnode = node;
    m.orignet = orignet;
    m.orignode = orignode;
    m.attr = attr;
    return m;
}

Msg mail(int net, int node, const std::string& subject) {
    Msg m = mail(net, node);
    m.subject = subject;
    return m;
}

// Remainders 0 to 7 go to 250/7 to 250/14, and 8 to 11 to 251/15 to 251/18. For k = 20 that is
// 251/15, subject number 40 and 1 + 6 = 7 lines.
Msg killmail(int k) {
    Msg m = mail(k % 12 < 8 ? 250 : 251, 7 + k % 12);
    m.from = "Sysop";
    m.to = "Node " + std::to_string(k % 12);
    m.subject = "Kill test " + std::to_string(2 * k);
    m.text.clear();
    for (int l = 0; l < 1 + k % 7; ++l)
        m.text += "Line " + std::to_string(l) + " of message " + std::to_string(2 * k) + "\r";
    return m;
}

std::string msgdate(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    char when[32];
    std::strftime(when, sizeof when, "%d %b %y  %H:%M:%S", std::localtime(&tt));
    return when;
}

Msg attachmail(const std::string& subject, int destnet, int destnode, int orignet, int orignode,
               const std::string& datetime) {
    Msg m;
    m.from = m.to = "Sysop";
    m.subject = subject;
    m.datetime = datetime;
    m.destnet = destnet;
    m.destnode = destnode;
    m.orignet = orignet;
    m.orignode = orignode;
    m.attr = 0x0190;
    // With the NUL that msgfile adds, the file ends in two NULs after the header.
    m.text = std::string(1, '\0');
    return m;
}

// Tries every second from t0 to t1, both included, on its own copy of m.
bool datedbetween(const std::string& got, Msg m, int64_t t0, int64_t t1) {
    for (int64_t t = t0; t <= t1; t++) {
        m.datetime = msgdate(t);
        if (got == msgfile(m)) return true;
    }
    return false;
}

std::string mailsys(int node, const std::string& netmail, const std::string& files, int net, int akanode,
                    int akanet, const std::string& other) {
    // 2 + 6 + 80 + 80 + 2 + 2 + 2 = 174 bytes; over-long paths are cut so that later words keep
    // their place.
    return le16(node) + field(other, 6) + field(netmail, 80) + field(files, 80) + le16(net) + le16(akanode) +
           le16(akanet);
}

}  // namespace fardeltest
