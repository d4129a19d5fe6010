// fardel-post: writes one netmail from our address into the netmail area,
// for fardel to pack.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/record.h"
#include "companions/companions.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

const char usagetext[] = "usage: fardel-post [-f FROM-NAME] [-t TO-NAME] [-s SUBJECT] [-c] [-k] NET/NODE [FILE]";

namespace {

[[noreturn]] void badusage(const std::string& text) {
    complain(text);
    std::fprintf(stderr, "%s\n", usagetext);
    xexit(2);
}

struct request {
    std::string from = "Sysop", to = "Sysop", subject;
    bool crash = false, kill = false;
    int16_t net = 0, node = 0;
    std::string file;  // empty: standard input
};

void readaddress(const std::string& word, request& r) {
    if (!readnetnode(word, r.net, r.node)) badusage(addrproblem(word));
}

void field(const std::string& what, const std::string& text, size_t width) {
    if (text.size() >= width)
        badusage(what + " \"" + text + "\" is longer than " + std::to_string(width - 1) + " characters");
    if (text.find('\0') != std::string::npos) badusage(what + " holds a NUL byte");
}

request readargs(int argc, char** argv) {
    request r;
    std::vector<std::string> operands;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break;
        for (size_t k = 1; k < a.size(); ++k) {
            char o = a[k];
            if (o == 'c') {
                r.crash = true;
            } else if (o == 'k') {
                r.kill = true;
            } else if (o == 'f' || o == 't' || o == 's') {
                std::string value;
                if (k + 1 < a.size())
                    value = a.substr(k + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    badusage(std::string("option -") + o + " needs a value");
                (o == 'f' ? r.from : o == 't' ? r.to : r.subject) = value;
                break;
            } else {
                badusage(std::string("unknown option -") + o);
            }
        }
    }
    for (; i < argc; ++i) operands.push_back(argv[i]);
    if (operands.empty()) badusage("no address given");
    if (operands.size() > 2) badusage("too many arguments");
    readaddress(operands[0], r);
    if (operands.size() == 2 && operands[1] != "-") r.file = operands[1];
    field("FROM-NAME", r.from, FROMNAME_LEN);
    field("TO-NAME", r.to, TONAME_LEN);
    field("SUBJECT", r.subject, SUBJECT_LEN);
    return r;
}

// The text with every line end made a carriage return, as messages keep it.
std::string readtext(const std::string& file) {
    FILE* f = file.empty() ? stdin : xfopen(file, "rb");
    if (!f) giveup("cannot open " + file + ": " + errtext(), 1);
    std::string text;
    char buf[8192];
    size_t n;
    bool aftercr = false;  // the byte before was a carriage return of the input
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t k = 0; k < n; ++k) {
            char c = buf[k];
            if (!(c == '\n' && aftercr)) text += c == '\n' ? '\r' : c;
            aftercr = c == '\r';
        }
    }
    bool bad = std::ferror(f) != 0;
    std::string why = bad ? errtext() : std::string();
    if (f != stdin) std::fclose(f);
    const std::string name = file.empty() ? "standard input" : file;
    if (bad) giveup("cannot read " + name + ": " + why, 1);
    // A NUL ends a message's text: what followed would be lost unseen.
    if (text.find('\0') != std::string::npos) giveup(name + " holds a NUL byte; nothing written", 1);
    return text;
}

}  // namespace

int postmain(int argc, char** argv) {
    request r = readargs(argc, argv);
    // Read before the configuration is: that moves to the base directory,
    // and FILE is named from here.
    std::string text = readtext(r.file);
    companionsetup();
    if (ournet < 0 || (ournet == 0 && ournode == 0))
        giveup("the configuration gives no address of our own (a NODE line); nothing written", 1);
    if (netmail.empty()) giveup("the configuration names no netmail area (a MAIL line); nothing written", 1);
    if (xdirreadable(netmail) != 0)
        giveup("cannot read the netmail area " + shownpath(netmail) + ": " + errtext() + "; nothing written", 1);

    msghdr h{};
    putfield(h.fromname, FROMNAME_LEN, r.from);
    putfield(h.toname, TONAME_LEN, r.to);
    putfield(h.subject, SUBJECT_LEN, r.subject);
    putfield(h.datetime, DATETIME_LEN, msgdate(xclock()));
    h.destnet = r.net;
    h.destnode = r.node;
    h.orignet = ournet;
    h.orignode = ournode;
    h.attr = MSGLOCAL | MSGPRIVATE;
    if (r.crash) h.attr |= MSGCRASH;
    if (r.kill) h.attr |= MSGKILL;
    uint8_t rec[MSGHDR_SIZE];
    packmsghdr(h, rec);
    std::string bytes(reinterpret_cast<const char*>(rec), MSGHDR_SIZE);
    bytes += text;
    bytes += '\0';

    // The number must not race with the messages other programs create.
    // The number printed is a promise: the message is on the disk by then,
    // and a power cut before leaves no empty file under it.
    ylock(netmail);
    newmsg w = writenewmsg(netmail, highestmsg(netmail), bytes, nullptr, true);
    std::string why = errtext();
    yunlock();
    if (w.status == MSG_NO_NUMBER)
        giveup("no message number is left in " + shownpath(netmail) + " (they end at " + std::to_string(MAXMSGNUM) +
                   "); nothing written",
               1);
    if (w.status != MSG_STORED)
        giveup(std::string(w.writefail ? "cannot write " : "cannot create ") + shownpath(w.path) + ": " + why +
                   "; nothing written",
               1);
    std::printf("%d\n", w.num);
    return 0;
}

}  // namespace fardel

int main(int argc, char** argv) {
    fardel::companion = "fardel-post";
    fardel::helpandversion(argc, argv, fardel::usagetext);
    fardel::xexit(fardel::postmain(argc, argv));
}
