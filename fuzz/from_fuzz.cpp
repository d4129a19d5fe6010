// A whole `from all` over one packet made of the input's bytes, lying in
// the base directory of node 250/7. The messages it stores are checked
// against the packet read as a byte stream, one call per byte, the way the
// packet format is laid out: every message in order, its header built by
// the rules (Local cleared, In transit for mail that is not ours, no
// destination node for a negative net, each string within its width) and
// its text up to its NUL, then the packet gone.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz/harness.h"
#include "outbound/packet.h"

namespace {

using namespace fardelfuzz;

[[noreturn]] void fail(const char* what, int n = 0) {
    std::fprintf(stderr, "from_fuzz: %s (message %d)\n", what, n);
    std::abort();
}

std::string readall(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The stored messages the packet must give.
std::vector<std::string> expected(const uint8_t* data, size_t size) {
    using namespace fardel;
    std::vector<std::string> out;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return out;
    uint8_t raw[PKTHDR_SIZE] = {};
    std::fread(raw, 1, sizeof raw, f);
    pkthdr ph;
    unpackpkthdr(raw, ph);
    if (ph.pkttype == 2) {
        for (;;) {
            if (std::feof(f)) break;
            uint8_t mraw[PMSGHDR_SIZE] = {};
            size_t got = std::fread(mraw, 1, sizeof mraw, f);
            pmsghdr pm;
            unpackpmsghdr(mraw, pm);
            if (got == 0) continue;
            if (pm.msgtype == 0) break;
            if (got < PMSGHDR_SIZE) continue;
            msghdr h{};
            h.orignet = pm.orignet;
            h.orignode = pm.orignode;
            h.destnet = pm.destnet;
            h.destnode = pm.destnet < 0 ? 0 : pm.destnode;
            h.attr = static_cast<uint16_t>(pm.attr & ~MSGLOCAL);
            if (!isus(h.destnet, h.destnode)) h.attr = static_cast<uint16_t>(h.attr | MSGTRANSIT);
            h.cost = pm.cost;
            getstr(f, h.datetime, DATETIME_LEN);
            getstr(f, h.toname, TONAME_LEN);
            getstr(f, h.fromname, FROMNAME_LEN);
            getstr(f, h.subject, SUBJECT_LEN);
            uint8_t hraw[MSGHDR_SIZE];
            packmsghdr(h, hraw);
            std::string m(reinterpret_cast<const char*>(hraw), MSGHDR_SIZE);
            int c;
            while ((c = std::getc(f)) != EOF && c != '\0') m += static_cast<char>(c);
            m += '\0';
            out.push_back(m);
        }
    }
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardel;
    freshdir();
    std::filesystem::create_directory("netmail");
    put("CONFIG.TVK", "NODE 250/7\r\nAKA 250/70\r\nMAIL NETMAIL\r\n");
    put("FARDEL.CFG", "UNARCHIVE FUZZ fuzzunarc %A\r\n");
    put("00000001.PKT", data, size);
    std::vector<std::string> words = {"fardel", "from", "all"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int status = ended([&] { fardelmain(static_cast<int>(words.size()), argv.data()); });
    if (status != -1) fail("the run ended through an error");
    if (std::filesystem::exists("00000001.PKT")) fail("the packet is still there");

    std::vector<std::string> want = expected(data, size);
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("netmail"))
        if (e.path().filename() != "LASTREAD") ++n;
    if (n != want.size()) fail("a different number of messages", static_cast<int>(n));
    for (size_t i = 0; i < want.size(); ++i)
        if (readall("netmail/" + std::to_string(i + 1) + ".MSG") != want[i]) fail("message differs", static_cast<int>(i + 1));
    return 0;
}
