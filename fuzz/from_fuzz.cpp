// A whole `from all` over one packet made of the input's bytes, lying in
// the base directory of node 250/7. The messages it stores are checked
// against what an oracle of its own reads from the bytes by their offsets:
// every message in order, its header made by the rules (Local cleared, In
// transit for mail that is not ours, no destination node for a negative
// net, each string within its width) and its text up to its NUL, then the
// packet gone; a packet that does not read whole to its end mark gives the
// messages whole before the damage and stays as it was.
//
// After the packet, the input may frame files that a stopped run and a
// hostile sender leave (records, packets, marks of stored messages,
// extraction directories, inbound bundles: see `splitinput`); an
// unarchiver stand-in then puts each bundle's bytes, as one packet, where
// it is run. With any there the run may take them as its own earlier
// work, so the oracle asks less: whatever the run ends with, every message
// of the netmail area is whole (its header, then its text up to the one
// NUL that ends the file), and, when it ended well, the packet is gone.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz/harness.h"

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

// The stored messages the packet must give, worked out from the bytes by
// their offsets alone, without the program's records or readers: a 58-byte
// packet header of type 2 (the word at offset 18), then packed messages of
// 14 bytes (type, origin node, destination node, origin net, destination
// net, attribute, cost) and four NUL-ended strings (date, to, from,
// subject) and a NUL-ended text each, until a type of 0, a header cut
// short or the end of the bytes. What is missing past the end reads as 0.
class oracle {
public:
    oracle(const uint8_t* data, size_t size) : d(data), n(size) {}

    // Whether the packet reads whole to its end mark, with nothing but
    // padding (NUL or Ctrl-Z bytes) behind it; known once `messages` ran.
    // One that does not stays, after giving the messages whole before the
    // damage.
    bool clean = false;

    std::vector<std::string> messages() {
        std::vector<std::string> out;
        clean = false;
        if (word(18) != 2) return out;
        at = 58;
        for (;;) {
            if (at >= n || (word(at) != 0 && at + 14 > n)) return out;  // cut short
            if (word(at) == 0) {
                for (size_t i = at + 2; i < n; ++i)
                    if (d[i] != 0 && d[i] != 0x1A) return out;
                clean = true;
                return out;
            }
            int orignode = sword(at + 2), destnode = sword(at + 4), orignet = sword(at + 6),
                destnet = sword(at + 8), attr = word(at + 10), cost = sword(at + 12);
            at += 14;
            cut = false;
            std::string date = padded(20), to = text(36), from = text(36), subject = text(72);
            if (destnet < 0) destnode = 0;
            attr &= ~0x0100;  // Local belongs to the node that wrote it
            bool ours = (destnet == -1 && destnode == 0) ||
                        (destnet == 250 && (destnode == 7 || destnode == 70));
            if (!ours) attr |= 0x0020;  // In transit
            // The stored header: four fields of 36, 36, 72 and 20 bytes,
            // then times read, destination node, origin node, cost, origin
            // net, destination net, eight bytes, reply, attribute, next
            // reply; the text and a NUL after it.
            std::string m = pad(from, 36) + pad(to, 36) + pad(subject, 72) + pad(date, 20) + le(0) +
                            le(destnode) + le(orignode) + le(cost) + le(orignet) + le(destnet) +
                            std::string(8, '\0') + le(0) + le(attr) + le(0);
            m += text(0);
            m += '\0';
            // A field or the text that the end of the bytes cuts short: no
            // message, and the packet stays.
            if (cut) return out;
            out.push_back(m);
        }
    }

private:
    const uint8_t* d;
    size_t n;
    size_t at = 0;
    bool cut = false;  // a field of the message at hand met the end, not its NUL

    int byte(size_t i) const { return i < n ? d[i] : 0; }
    int word(size_t i) const { return byte(i) | byte(i + 1) << 8; }
    int sword(size_t i) const { return word(i) >= 0x8000 ? word(i) - 0x10000 : word(i); }
    static std::string le(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
    static std::string pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), '\0'); }

    // The bytes up to the next NUL (passed over) or the end; a field keeps
    // at most width - 1 of them, a text (width 0) all.
    // The date: a field of a fixed width, which a shorter string followed
    // by NULs up to that width fills whole; one that the next field
    // follows at once is a string alone.
    std::string padded(size_t width) {
        size_t start = at;
        std::string s = text(width);
        size_t took = at - start;
        if (cut || took >= width) return s;
        size_t pad = width - took;
        if (at + pad > n) return s;
        for (size_t i = 0; i < pad; ++i)
            if (d[at + i] != 0) return s;
        at += pad;
        return s;
    }

    std::string text(size_t width) {
        size_t end = at;
        while (end < n && d[end] != 0) ++end;
        std::string s(reinterpret_cast<const char*>(d) + at, end - at);
        if (end >= n) cut = true;
        at = end < n ? end + 1 : n;
        if (width != 0 && s.size() > width - 1) s.resize(width - 1);
        return s;
    }
};

// The unarchiver, whichever the bundle's kind calls for: the bundle's
// bytes, whatever they are, come out as one packet where it runs.
int unarchiver(const std::string&, const std::vector<std::string>& args) {
    std::error_code ec;
    if (args.size() < 2 || !std::filesystem::is_regular_file(args[1], ec)) return 9;
    put("00000002.PKT", readall(args[1]));
    return 0;
}

void checkleftovers(int status, bool clean) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("netmail", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || name == "LASTREAD") continue;
        std::string m = readall(e.path().string());
        if (m.size() <= 190 || m.find('\0', 190) != m.size() - 1) fail("a message cut short or run on");
    }
    if (status == -1 && clean && std::filesystem::exists("00000001.PKT", ec)) fail("the packet is still there");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardel;
    std::vector<leftover> files;
    std::string own = splitinput(data, size, files);
    data = reinterpret_cast<const uint8_t*>(own.data());
    size = own.size();
    freshdir();
    std::filesystem::create_directory("netmail");
    // With leftovers, bundles arrive in the inbound directory too.
    put("CONFIG.TVK", std::string("NODE 250/7\r\nAKA 250/70\r\nMAIL NETMAIL\r\n") +
                          (files.empty() ? "" : "FILES INBOUND\r\n"));
    put("FARDEL.CFG", "UNARCHIVE FUZZ fuzzunarc %A\r\n");
    put("00000001.PKT", data, size);
    putleftovers(files);
    runhook = files.empty() ? nullptr : unarchiver;
    int status = runmain({"fardel", "from", "all"});
    runhook = nullptr;
    if (!files.empty()) {
        oracle o(data, size);
        o.messages();
        checkleftovers(status, o.clean);
        return 0;
    }
    if (status != -1) fail("the run ended through an error");
    oracle o(data, size);
    std::vector<std::string> want = o.messages();
    if (o.clean && std::filesystem::exists("00000001.PKT")) fail("the packet is still there");
    if (!o.clean && readall("00000001.PKT") != std::string(reinterpret_cast<const char*>(data), size))
        fail("a packet that does not read whole went, or changed");
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("netmail"))
        if (e.path().filename() != "LASTREAD") ++n;
    if (n != want.size()) fail("a different number of messages", static_cast<int>(n));
    for (size_t i = 0; i < want.size(); ++i)
        if (readall("netmail/" + std::to_string(i + 1) + ".MSG") != want[i]) fail("message differs", static_cast<int>(i + 1));
    return 0;
}
