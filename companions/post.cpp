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
#include "names/names.h"
#include "platform/platform.h"

namespace fardel {

const char usagetext[] =
    "usage: fardel-post [-f FROM-NAME] [-t TO-NAME] [-s SUBJECT] [-c] [-k] [-n] [-C CHARSET] NET/NODE [FILE]";

namespace {

[[noreturn]] void badusage(const std::string& text) { fardel::badusage(text, usagetext); }

// The character sets a CHRS line names, with the level it gives each,
// and the other names the system may give them.
struct charset {
    const char* name;
    int level;
    const char* others;  // blank-separated, upper case
};
const charset charsets[] = {
    {"UTF-8", 4, "UTF8"},
    {"LATIN-1", 2, "ISO-8859-1 ISO8859-1 ISO88591 LATIN1"},
    {"LATIN-2", 2, "ISO-8859-2 ISO8859-2 ISO88592 LATIN2"},
    {"LATIN-5", 2, "ISO-8859-9 ISO8859-9 ISO88599 LATIN5"},
    {"LATIN-9", 2, "ISO-8859-15 ISO8859-15 ISO885915 LATIN9"},
    {"CP437", 2, "IBM437 437"},
    {"CP850", 2, "IBM850 850"},
    {"CP852", 2, "IBM852 852"},
    {"CP866", 2, "IBM866 866"},
    {"CP1250", 2, "WINDOWS-1250"},
    {"CP1251", 2, "WINDOWS-1251"},
    {"CP1252", 2, "WINDOWS-1252"},
    {"ASCII", 1, "ANSI_X3.4-1968 US-ASCII"},
};

// The character set of a name, in any letter case; null for one not known.
const charset* findcharset(const std::string& name) {
    std::string up = upcase(name);
    for (const charset& c : charsets) {
        if (up == c.name) return &c;
        std::string others = std::string(" ") + c.others + " ";
        if (!up.empty() && up.find(' ') == std::string::npos && others.find(" " + up + " ") != std::string::npos)
            return &c;
    }
    return nullptr;
}

std::string charsetnames() {
    std::string s;
    for (const charset& c : charsets) s += std::string(s.empty() ? "" : ", ") + c.name;
    return s;
}

struct request {
    std::string from = "Sysop", to = "Sysop", subject;
    bool crash = false, kill = false;
    bool msgid = true;
    const charset* chrs = nullptr;  // -C; null: the locale's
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
    int i = readoptions(argc, argv, "ftsC", usagetext, [&r](char o, const std::string& value) {
        if (o == 'c') {
            r.crash = true;
        } else if (o == 'k') {
            r.kill = true;
        } else if (o == 'n') {
            r.msgid = false;
        } else if (o == 'C') {
            r.chrs = findcharset(value);
            if (!r.chrs) badusage("unknown character set \"" + value + "\" for -C: give one of " + charsetnames());
        } else if (o == 'f' || o == 't' || o == 's') {
            (o == 'f' ? r.from : o == 't' ? r.to : r.subject) = value;
        } else {
            return false;
        }
        return true;
    });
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

bool highbytes(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > 127) return true;
    return false;
}

// Whether `s` is UTF-8: each character in its shortest form, no
// surrogate, none above U+10FFFF.
bool isutf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || s.size() - i <= static_cast<size_t>(more)) return false;
        uint32_t v = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            v = (v << 6) | (d & 0x3F);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (v < least[more] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// The CHRS line of a message whose names or text hold bytes above 127:
// of -C, else of the locale. "" when there is none to write: a warning
// then says why, and the message goes without one.
std::string chrsline(const request& r, const std::string& text) {
    if (!highbytes(text) && !highbytes(r.from) && !highbytes(r.to) && !highbytes(r.subject)) return "";
    const charset* c = r.chrs;
    if (!c) {
        std::string name = xlocalecharset();
        c = findcharset(name);
        if (!c || c->level == 1) {
            complain("the text has bytes above 127, and the locale's character set (" +
                     (name.empty() ? std::string("none") : name) +
                     ") names none for them: no CHRS line written (-C CHARSET gives one)");
            return "";
        }
    }
    if (c->level == 1)
        giveup(std::string("the text has bytes above 127, which ") + c->name + " has not; nothing written", 1);
    if (c->level == 4 && !(isutf8(text) && isutf8(r.from) && isutf8(r.to) && isutf8(r.subject))) {
        if (r.chrs) giveup("the text is not UTF-8; nothing written", 1);
        complain("the text is not UTF-8, which the locale's character set is: no CHRS line written (-C CHARSET "
                 "gives one)");
        return "";
    }
    return std::string("\x01" "CHRS: ") + c->name + " " + std::to_string(c->level) + "\r";
}

// The serial of a new MSGID line, unique to this netmail area for as long
// as the serials last: the clock's reading in seconds (eight hexadecimal
// digits until 2106), or one more than the last serial written when that
// is not below it (several posts within a second, a clock set back). The
// last one is kept in the area's record .fardel-msgid, which is on the disk
// before the message is written: a post killed in between leaves a serial
// unused, never one used twice. Only under the netmail area's lock.
uint32_t nextserial(const std::string& dir) {
    std::string text;
    recwhy why = recwhy::none;
    recread got = xreadrec(dir, MSGIDRECORD, 64, text, why);
    const std::string record = dir + "\\" + MSGIDRECORD;
    if (got == recread::failed) giveup("cannot read " + record + ": " + errtext() + "; nothing written", 1);
    if (got == recread::unsound) giveup(record + " is no regular file; nothing written (-n writes no MSGID)", 1);
    int64_t next = xclock() & 0xFFFFFFFF;
    if (got == recread::read && text.size() == 9 && text[8] == '\n' &&
        text.find_first_not_of("0123456789abcdef") == 8) {
        int64_t last = static_cast<int64_t>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
        if (last + 1 > next && last < 0xFFFFFFFF) next = last + 1;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lx\n", static_cast<unsigned long>(next));
    const std::string fresh = dir + "\\" + MSGIDNEW;
    // A post killed while writing it left the last one.
    xremove(fresh);
    if (xwritenew(fresh, hex, 9, std::string(), true) != NEW_WRITTEN || xreplace(fresh, record) != 0 ||
        xfsyncdir(dir) != 0) {
        std::string e = errtext();
        xremove(fresh);
        giveup("cannot write " + record + ": " + e + "; nothing written (-n writes no MSGID)", 1);
    }
    return static_cast<uint32_t>(next);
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
    if (isus(r.net, r.node))
        complain(std::to_string(r.net) + "/" + std::to_string(r.node) +
                 " is an address of our own: the message is written all the same, and fardel to ALL leaves it");
    std::string chrs = chrsline(r, text);
    uint8_t rec[MSGHDR_SIZE];
    packmsghdr(h, rec);
    std::string bytes(reinterpret_cast<const char*>(rec), MSGHDR_SIZE);

    // The number must not race with the messages other programs create,
    // nor the serial with other posts. The number printed is a promise:
    // the message is on the disk by then, and a power cut before leaves no
    // empty file under it.
    ylock(netmail);
    if (r.msgid) {
        char line[64];
        std::snprintf(line, sizeof line, "\x01MSGID: %d/%d %08lx\r", ournet, ournode,
                      static_cast<unsigned long>(nextserial(netmail)));
        bytes += line;
    }
    bytes += chrs;
    bytes += text;
    bytes += '\0';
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
