// One packet file, the input's bytes, lying in the base directory when
// `fardel from all` runs over an empty inbound directory and a netmail area
// that already holds one message. A reader written here from the packet
// rules alone says which messages the packet must give; afterwards the area
// must hold the old message untouched and exactly those messages, each a
// regular file under the next numbers, and the base directory nothing but
// what it held before and the run lock: the packet gone when it read whole
// to its end mark, else there as it was, with its record when it gave
// mail; nothing written anywhere else.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz/harness.h"

namespace {

using namespace fardelfuzz;

const std::string OLD = std::string(190, '\0') + "untouched\r" + '\0';

[[noreturn]] void fail(const char* what, const std::string& got = "", const std::string& want = "") {
    failed("unpack_fuzz", what, got, want);
}

std::string readall(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct reader {
    const std::string& b;
    size_t pos = 0;

    bool atend() const { return pos >= b.size(); }
    int byte() { return atend() ? -1 : static_cast<uint8_t>(b[pos++]); }

    // A string field of `width` bytes: at most width - 1 bytes kept, the
    // rest up to its NUL skipped; the field padded with NULs.
    std::string field(size_t width) {
        std::string s;
        int c = 0;
        while (s.size() < width - 1 && (c = byte()) > 0) s += static_cast<char>(c);
        if (s.size() == width - 1)
            while ((c = byte()) > 0) {
            }
        return s + std::string(width - s.size(), '\0');
    }

    // The date's field, read as `field` reads one; a shorter date that NULs
    // pad to the field's 20 bytes takes them with it.
    std::string date() {
        size_t start = pos;
        std::string s;
        int c = 0;
        while (s.size() < 19 && (c = byte()) > 0) s += static_cast<char>(c);
        if (s.size() == 19)
            while ((c = byte()) > 0) {
            }
        size_t pad = 20 - std::min<size_t>(20, pos - start);
        if (c == 0 && pad > 0 && b.size() - pos >= pad && b.compare(pos, pad, std::string(pad, '\0')) == 0) pos += pad;
        return s + std::string(20 - s.size(), '\0');
    }
};

bool padding(const std::string& s) { return s.find_first_not_of(std::string("\0\x1a", 2)) == std::string::npos; }

int word(const std::string& b, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

std::string le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// The stored messages the packet must give, in packet order; `stays` when
// it does not read whole to its end mark with nothing but padding behind
// (a message cut short by its end is none).
std::vector<std::string> expected(const std::string& pkt, bool& stays) {
    std::vector<std::string> msgs;
    std::string head = pkt.substr(0, 58);
    head.resize(58, '\0');
    stays = true;
    if (word(head, 18) != 2) return msgs;
    reader r{pkt, 58};
    for (;;) {
        if (r.atend()) break;
        std::string ph = pkt.substr(r.pos, 14);
        r.pos += ph.size();
        size_t got = ph.size();
        ph.resize(14, '\0');
        if (word(ph, 0) == 0) {
            stays = !padding(ph.substr(2, got > 2 ? got - 2 : 0)) || !padding(pkt.substr(r.pos));
            break;
        }
        if (got < 14) continue;
        int orignode = word(ph, 2), destnode = word(ph, 4), orignet = word(ph, 6), destnet = word(ph, 8);
        int attr = word(ph, 10) & 0xFEFF, cost = word(ph, 12);
        if (destnet < 0) destnode = 0;
        if (!fardel::isus(static_cast<int16_t>(destnet), static_cast<int16_t>(destnode))) attr |= 0x0020;
        std::string date = r.date(), to = r.field(36), from = r.field(36), subject = r.field(72);
        std::string m = from + to + subject + date + le16(0) + le16(destnode) + le16(orignode) + le16(cost) +
                        le16(orignet) + le16(destnet) + std::string(8, '\0') + le16(0) + le16(attr) + le16(0);
        int c;
        while ((c = r.byte()) > 0) m += static_cast<char>(c);
        if (c < 0) break;
        msgs.push_back(m + '\0');
    }
    return msgs;
}

std::set<std::string> names(const std::string& dir) {
    std::set<std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardel;
    namespace fs = std::filesystem;
    freshdir();
    std::string pkt(reinterpret_cast<const char*>(data), size);
    fs::create_directory("netmail");
    fs::create_directory("inbound");
    put("FARDEL.CFG", "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\nARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\n"
                      "DEFAULT ZIP ZIP BASE36\r\n");
    put("netmail/5.msg", OLD);
    put("00fa0005.PKT", pkt);
    std::set<std::string> before = names(".");
    before.erase("00fa0005.PKT");

    int status = runmain({"fardel", "from", "all"});
    if (status != -1) fail("the run ended through an error");

    // The reader needs the configuration the run read; it is still loaded.
    bool stays = false;
    std::vector<std::string> want = expected(pkt, stays);
    // The lock file that keeps two inbound runs apart is made by every run
    // and left.
    std::set<std::string> after = names(".");
    after.erase(RUNLOCK);
    if (stays) {
        if (!after.count("00fa0005.PKT") || readall("00fa0005.PKT") != pkt) fail("a packet that stays changed");
        after.erase("00fa0005.PKT");
        if (!want.empty() && !after.erase(".fardel-unpacked-00fa0005.PKT.rec")) fail("a packet that stays lost its record");
    }
    if (after != before) fail("the base directory changed (the packet left, or something new)");
    std::set<std::string> area = names("netmail");
    area.erase("LASTREAD");
    std::set<std::string> wantarea = {"5.msg"};
    for (size_t i = 0; i < want.size(); ++i) wantarea.insert(std::to_string(6 + i) + ".MSG");
    if (area != wantarea) fail("the netmail area holds other files than the messages");
    if (readall("netmail/5.msg") != OLD) fail("the message already there was changed");
    for (size_t i = 0; i < want.size(); ++i) {
        std::string path = "netmail/" + std::to_string(6 + i) + ".MSG";
        if (!fs::is_regular_file(fs::symlink_status(path))) fail("a message is no regular file");
        std::string got = readall(path);
        if (got != want[i]) fail("a stored message differs from its packed one", got, want[i]);
    }
    return 0;
}
