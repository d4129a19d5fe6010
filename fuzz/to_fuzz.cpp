// A whole `to all` over a netmail area that holds one message made of the
// input's bytes after the first, whose bits choose the setting: a gateway,
// the mailer type, a main address in net 0, and the /c and /f switches.
// The archiver is a stand-in inside this process: it checks the packet
// against the message it came from (every string within its limit and
// equal to its field, the date filling its own, the text intact, the
// control lines we add and nothing else, the end mark and nothing after
// it), then moves the packet into the bundle as an archiver would. Afterwards the message must be marked Sent
// or deleted when it was eligible, and untouched otherwise.
//
// After the message, the input may frame files that a stopped run and a
// hostile sender leave (records, hidden packets, growth copies, busy files,
// bundles: see `splitinput`). With any there, the run may act on them, so
// the stand-in archives whatever packet it is given and the oracle asks
// less: whatever the run ends with, the message is untouched, marked Sent
// or (Kill/Sent) deleted, and marked or deleted only when a packet this run
// archived holds it or a record of the leftovers names it (by the checksum
// of its header: then the record's packet stands for it, whatever it holds).
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz/harness.h"

namespace {

using namespace fardelfuzz;

std::string stored;  // the message file of this input
int archived = 0;    // packets the stand-in took
bool leftovers;      // files of a stopped run lie about
bool named;          // and a record among them names the message
std::vector<std::string> packets;  // what the stand-in took, with leftovers

[[noreturn]] void fail(const char* what, const std::string& got = "", const std::string& want = "") {
    failed("to_fuzz", what, got, want);
}

int word(const std::string& b, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

std::string le16(int v) {
    std::string s;
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
    return s;
}

// A header field as it must be packed: up to its NUL, never more than
// width - 1 bytes.
std::string field(size_t at, size_t width) {
    std::string f = stored.substr(at, width);
    size_t nul = f.find('\0');
    return nul == std::string::npos ? f.substr(0, width - 1) : f.substr(0, nul);
}

std::string readall(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The packet that the message must make, given the packet's own clock
// fields (checked for range separately).
std::string expected(const std::string& pkt) {
    using namespace fardel;
    int destnode = word(stored, 166), orignode = word(stored, 168), cost = word(stored, 170);
    int orignet = word(stored, 172), destnet = word(stored, 174);
    int attr = word(stored, 186) & 0xFFFF;
    bool gateway = (unet != 0 || unode != 0) && destnet != ournet;
    std::string p = le16(ournode) + le16(destnode) + pkt.substr(4, 12) + le16(0) + le16(2) + le16(ournet) +
                    le16(destnet) + std::string(34, '\0');
    int packed = attr & 0x7413;
    if ((attr & 0x0010) && !(attr & 0x0100)) packed &= ~0x0010;
    p += le16(2) + le16(gateway ? unode : orignode) + le16(destnode) + le16(gateway ? unet : orignet) +
         le16(destnet) + le16(packed) + le16(cost);
    // The date takes its whole field: 19 characters, a shorter one filled
    // out with blanks, and its NUL.
    std::string date = field(144, 20);
    date.resize(19, ' ');
    p += date + '\0' + field(36, 36) + '\0' + field(0, 36) + '\0' + field(72, 72) + '\0';
    std::string text = stored.substr(190);
    text = text.substr(0, text.find('\0'));
    p += text;
    bool transit = !isus(static_cast<int16_t>(orignet), static_cast<int16_t>(orignode));
    // A control line starts a line of its own.
    if ((gateway || transit) && !text.empty() && text.back() != '\r' && text.back() != '\n') p += '\r';
    if (gateway) p += "\x01" "FMPT " + std::to_string(ournode) + "\r\n";
    if (transit) {
        char via[80];
        if (ournet != 0)
            std::snprintf(via, sizeof via, "\x01Via Node %d/%d", ournet, ournode);
        else
            std::snprintf(via, sizeof via, "\x01Via Node %d", ournode);
        p += via;
        std::snprintf(via, sizeof via, ", %02d:%02d %d/%d Fardel\r\n", word(pkt, 10), word(pkt, 12),
                      word(pkt, 6) + 1, word(pkt, 8));
        p += via;
    }
    p += '\0';
    return p + le16(0);
}

int standin(const std::string& prog, const std::vector<std::string>& args) {
    if (prog != "fuzzarc" || args.size() != 3) fail("archiver run with other words");
    const std::string& bundle = args[1];
    const std::string& packet = args[2];
    std::string pkt = readall(packet);
    if (leftovers) {
        // A packet a stopped run left may be anything, or nothing a file.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(packet, ec)) return 12;
        std::ofstream b(bundle, std::ios::binary | std::ios::app);
        b << pkt;
        b.close();
        if (!b || !std::filesystem::remove(packet, ec)) return 2;
        packets.push_back(pkt);
        ++archived;
        return 0;
    }
    if (pkt.size() < 58) fail("packet shorter than its header");
    int year = word(pkt, 4), mon = word(pkt, 6), day = word(pkt, 8);
    int hour = word(pkt, 10), min = word(pkt, 12), sec = word(pkt, 14);
    if (year < 1980 || mon < 0 || mon > 11 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 ||
        min > 59 || sec < 0 || sec > 60)
        fail("packet header clock out of range");
    std::string want = expected(pkt);
    if (pkt != want) fail("packet differs from its message", pkt, want);
    std::ofstream b(bundle, std::ios::binary | std::ios::app);
    b << pkt;
    b.close();
    std::filesystem::remove(packet);
    ++archived;
    return 0;
}

// With leftovers about: the message is untouched, or marked Sent or
// deleted once a packet that holds it went into a bundle.
void checkleftovers() {
    std::error_code ec;
    bool there = std::filesystem::exists("netmail/1.MSG", ec);
    std::string left = readall("netmail/1.MSG");
    if (there && left == stored) return;
    std::string sent = stored;
    if (sent.size() > 186) sent[186] = static_cast<char>(sent[186] | 0x08);
    bool killed = stored.size() >= 190 && (word(stored, 186) & 0xA8A0) != 0;
    if (there ? left != sent || stored.size() < 190 : !killed)
        fail(there ? "message changed beyond its Sent mark" : "message deleted that has no Kill/Sent", left, stored);
    if (named) return;
    for (const std::string& p : packets) {
        if (p.size() < 60) continue;
        std::string want = expected(p);
        if (p.find(want.substr(58, want.size() - 60)) != std::string::npos) return;
    }
    fail(there ? "message marked Sent that no packet archived holds" : "message deleted that no packet archived holds");
}

// The checksum by which a record of `to` names a message: 64-bit FNV-1a of
// its 190-byte header with the Sent bit clear, in lower-case hexadecimal.
std::string namedby(const std::string& msg) {
    if (msg.size() < 190) return std::string();
    std::string h = msg.substr(0, 190);
    h[186] = static_cast<char>(h[186] & ~0x08);
    uint64_t sum = 0xcbf29ce484222325ULL;
    for (unsigned char c : h) sum = (sum ^ c) * 0x100000001b3ULL;
    char b[24];
    std::snprintf(b, sizeof b, " %016llx ", static_cast<unsigned long long>(sum));
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardel;
    std::vector<leftover> extra;
    std::string own = splitinput(data, size, extra);
    if (own.empty()) return 0;
    uint8_t opts = static_cast<uint8_t>(own[0]);
    data = reinterpret_cast<const uint8_t*>(own.data()) + 1;
    size = own.size() - 1;
    leftovers = !extra.empty();
    named = false;
    std::string sum = namedby(own.substr(1));
    for (const leftover& f : extra)
        if (!sum.empty() && f.bytes.find(sum) != std::string::npos) named = true;
    packets.clear();
    bool gw = opts & 1, net0 = opts & 8, crash = !(opts & 16), files = !(opts & 32);
    int mailer = (opts >> 1) & 3;
    if (mailer == 3) mailer = 0;
    static const char* const mailers[] = {"OLDTVK", "NEWTVK", "QUILLAN"};
    freshdir();
    stored.assign(reinterpret_cast<const char*>(data), size);
    archived = 0;
    std::filesystem::create_directory("netmail");
    put("CONFIG.TVK", std::string(net0 ? "NODE 5\r\n" : "NODE 250/5\r\n") + "AKA 250/50\r\n" +
                          (gw ? "GATEWAY 250/1\r\n" : "") + "MAIL NETMAIL\r\n");
    put("FARDEL.CFG", std::string("MAILER ") + mailers[mailer] +
                          "\r\nARCHIVE FUZZ fuzzarc %A %P\r\nUNARCHIVE FUZZ fuzzunarc %A\r\nDEFAULT FUZZ FUZZ BASE36\r\n");
    put("netmail/1.MSG", data, size);
    putleftovers(extra);
    runhook = standin;
    std::vector<std::string> words = {"fardel", "to", "all"};
    if (crash) words.push_back("/c");
    if (files) words.push_back("/f");
    int status = runmain(words);
    runhook = nullptr;
    if (leftovers) {
        checkleftovers();
        return 0;
    }
    if (status != -1) fail("the run ended through an error");

    bool eligible = false, killed = false;
    if (size >= 190) {
        int destnode = word(stored, 166), destnet = word(stored, 174), attr = word(stored, 186) & 0xFFFF;
        // A destination with a negative half names no node; our own attach
        // messages (a file of the outbound directory) never travel. Whether
        // the folder part is the outbound directory is the file system's
        // question, whatever the spelling ("fardel", "FARDEL/", "./FARDEL"):
        // asked of the directory as it stood during the run, which made it.
        std::string subject = stored.substr(72, 72);
        subject = subject.substr(0, subject.find('\0'));
        if (!subject.empty() && subject[0] == '!') subject.erase(0, 1);
        size_t sep = subject.find_last_of("\\/");
        bool own = false;
        if ((attr & 0x0010) && sep != std::string::npos) {
            std::string folder = sep == 0 ? subject.substr(0, 1) : subject.substr(0, sep);
            xmkdir(fardeldir);
            own = folder == fardeldir || xsamefile(folder, fardeldir);
        }
        eligible = !(attr & 0x8808) && destnet >= 0 && destnode >= 0 && !(destnet == 0 && destnode == 0) &&
                   !isus(static_cast<int16_t>(destnet), static_cast<int16_t>(destnode)) &&
                   (crash || !(attr & 0x0002)) && (files || !(attr & 0x0010)) && !own;
        killed = (attr & 0xA8A0) != 0;
    }
    if (archived != (eligible ? 1 : 0)) fail(eligible ? "eligible message not packed" : "message packed");
    std::string left = readall("netmail/1.MSG");
    if (!eligible) {
        if (left != stored) fail("message left out was changed", left, stored);
    } else if (killed) {
        // It goes once its bundle is announced: the attach message, where
        // the mailer wants one, took the next number before.
        if (!left.empty()) fail("killed message not deleted", left);
        std::string attach = readall("netmail/2.MSG");
        if (mailer == 1 ? !attach.empty() : attach.size() != 192 || word(attach, 186) != 0x0190)
            fail("attach message not where it belongs", attach);
    } else {
        std::string sent = stored;
        sent[186] = static_cast<char>(sent[186] | 0x08);
        if (left != sent) fail("packed message not marked Sent", left, sent);
    }
    return 0;
}
