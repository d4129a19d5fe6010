// The hidden names of the program, made and read back.
#include "names/names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fardel {

bool startswith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

namespace {

const char PACKETPREFIX[] = ".fardel-packet-";
const char PACKEDPREFIX[] = ".fardel-packed-";
const char EXTRACT[] = ".fardel-extract";
const char UNSOUNDPREFIX[] = ".fardel-unsound-";
const char OURS[] = ".fardel-";
const char REC[] = ".rec";
const char BSY[] = ".bsy.";
const char ARCHIVINGPREFIX[] = ".fardel-archiving-";
const char ARCHIVEDPREFIX[] = ".fardel-archived-";

bool endswith(const std::string& s, const char* p) {
    size_t n = std::strlen(p);
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

bool allof(const std::string& s, const char* set) {
    return !s.empty() && s.find_first_not_of(set) == std::string::npos;
}

// A number as the makers write it: decimal digits, no leading zero, at
// most `most` digits; -1 when it is not one.
long number(const std::string& s, size_t most) {
    if (!allof(s, "0123456789") || s.size() > most || (s.size() > 1 && s[0] == '0')) return -1;
    return std::strtol(s.c_str(), nullptr, 10);
}

// A file name as a directory stores it: not empty, no slash, no NUL.
bool plainfile(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

// A packet's stem: one to eight characters of a DOS name, no dot, no
// separator, no blank or control character.
bool stemok(const std::string& s) {
    if (s.empty() || s.size() > 8) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ' || c == '.' || c == '/' || c == '\\' || c == ':' || c == 0x7F)
            return false;
    return true;
}

const char HEX[] = "0123456789abcdef";

// "-<node>-<stem>" after a packet's or a record's prefix.
bool nodeandstem(const std::string& rest, hiddenname& h) {
    if (rest.size() < 10 || rest[8] != '-') return false;
    std::string node = rest.substr(0, 8), stem = rest.substr(9);
    if (!allof(node, HEX) || !stemok(stem)) return false;
    h.node = node;
    h.stem = stem;
    return true;
}

// "<n>-<token>" after a mark's prefix.
bool numandtoken(const std::string& rest, hiddenname& h) {
    size_t dash = rest.find('-');
    if (dash == std::string::npos) return false;
    long n = number(rest.substr(0, dash), 5);
    std::string token = rest.substr(dash + 1);
    size_t p = token.find('p');
    if (n < 1 || token.size() > 40 || p == std::string::npos || number(token.substr(0, p), 20) < 0 ||
        number(token.substr(p + 1), 10) < 0)
        return false;
    h.n = n;
    h.token = token;
    return true;
}

// "<node>-<stem>-<k>", a round's name, at the start of `rest`; what
// follows it in `after`.
bool roundof(const std::string& rest, hiddenname& h, std::string& after) {
    if (rest.size() < 12 || rest[8] != '-' || !allof(rest.substr(0, 8), HEX)) return false;
    size_t dash = rest.find('-', 9);
    if (dash == std::string::npos || !stemok(rest.substr(9, dash - 9))) return false;
    size_t end = rest.find('-', dash + 1);
    long k = number(rest.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1), 9);
    if (k < 0) return false;
    h.node = rest.substr(0, 8);
    h.stem = rest.substr(9, dash - 9);
    h.n = k;
    after = end == std::string::npos ? std::string() : rest.substr(end);
    return true;
}

hiddenname as(hidden k) {
    hiddenname h;
    h.kind = k;
    return h;
}

hiddenname parseours(const std::string& name) {
    hiddenname h;
    const hiddenname none;
    static const struct {
        const char* name;
        hidden kind;
    } fixed[] = {
        {OLDPACKET, hidden::oldpacket},     {OLDPACKED, hidden::oldpacked},    {MARKEDNOTE, hidden::marked},
        {GROWINGNOTE, hidden::growing},     {GROWNCOPY, hidden::grown},        {EXTRACTING, hidden::extracting},
        {INLOCKNAME, hidden::inlock},       {OUTLOCKNAME, hidden::outlock},    {MSGIDRECORD, hidden::msgid},
        {MSGIDNEW, hidden::msgidnew},
    };
    for (const auto& f : fixed)
        if (name == f.name) return as(f.kind);
    if (name == EXTRACT) {
        h = as(hidden::extract);
        h.n = 1;
        return h;
    }
    if (startswith(name, EXTRACT) && name[std::strlen(EXTRACT)] == '.') {
        long n = number(name.substr(std::strlen(EXTRACT) + 1), 9);
        if (n < 2) return none;
        h = as(hidden::extract);
        h.n = n;
        return h;
    }
    if (startswith(name, BESIDEPREFIX)) {
        long n = number(name.substr(std::strlen(BESIDEPREFIX)), 9);
        if (n < 1) return none;
        h = as(hidden::beside);
        h.n = n;
        return h;
    }
    if (startswith(name, PACKETPREFIX) || startswith(name, PACKEDPREFIX)) {
        h.kind = startswith(name, PACKETPREFIX) ? hidden::packet : hidden::packed;
        return nodeandstem(name.substr(std::strlen(PACKETPREFIX)), h) ? h : none;
    }
    for (const char* p : {BUNDLERECPREFIX, UNPACKEDRECPREFIX}) {
        if (!startswith(name, p)) continue;
        size_t at = std::strlen(p);
        if (!endswith(name, REC) || name.size() <= at + std::strlen(REC)) return none;
        h.kind = p == BUNDLERECPREFIX ? hidden::bundlerec : hidden::unpackedrec;
        h.file = name.substr(at, name.size() - at - std::strlen(REC));
        return plainfile(h.file) ? h : none;
    }
    if (startswith(name, UNSOUNDPREFIX)) {
        std::string rest = name.substr(std::strlen(UNSOUNDPREFIX));
        size_t dash = rest.find('-');
        long k = dash == std::string::npos ? -1 : number(rest.substr(0, dash), 9);
        std::string former = dash == std::string::npos ? std::string() : rest.substr(dash + 1);
        if (k < 1 || !plainfile(former)) return none;
        h = as(hidden::unsound);
        h.n = k;
        h.file = OURS + former;
        return h;
    }
    for (const char* p : {STOREDMARK, ATTACHMARK}) {
        if (!startswith(name, p)) continue;
        h.kind = p == STOREDMARK ? hidden::stored : hidden::attach;
        return numandtoken(name.substr(std::strlen(p)), h) ? h : none;
    }
    if (startswith(name, BUILDINGPREFIX)) {
        std::string after;
        h.kind = hidden::building;
        if (!roundof(name.substr(std::strlen(BUILDINGPREFIX)), h, after) || after.size() < 2) return none;
        h.file = after.substr(1);
        return entryname(h.file) ? h : none;
    }
    for (const char* p : {ARCHIVINGPREFIX, ARCHIVEDPREFIX}) {
        if (!startswith(name, p)) continue;
        std::string after;
        h.kind = p == ARCHIVINGPREFIX ? hidden::archiving : hidden::archived;
        return roundof(name.substr(std::strlen(p)), h, after) && after.empty() ? h : none;
    }
    if (startswith(name, FLAVOURPREFIX)) {
        std::string after = name.substr(std::strlen(FLAVOURPREFIX));
        if (after.size() < 3 || after[0] == 0 || std::strchr("hdci", after[0]) == nullptr || after[1] != '-')
            return none;
        h.kind = hidden::flavour;
        h.token = after.substr(0, 1);
        h.file = after.substr(2);
        return entryname(h.file) ? h : none;
    }
    if (startswith(name, CLAIMPREFIX)) {
        long n = number(name.substr(std::strlen(CLAIMPREFIX)), 5);
        if (n < 1) return none;
        h = as(hidden::claim);
        h.n = n;
        return h;
    }
    if (startswith(name, NEWPREFIX)) {
        std::string rest = name.substr(std::strlen(NEWPREFIX));
        size_t dash = rest.find('-');
        long pid = dash == std::string::npos ? -1 : number(rest.substr(0, dash), 10);
        std::string file = dash == std::string::npos ? std::string() : rest.substr(dash + 1);
        if (pid < 1 || !plainfile(file)) return none;
        h = as(hidden::newfile);
        h.n = pid;
        h.file = file;
        return h;
    }
    return none;
}

}  // namespace

hiddenname parsename(const std::string& name) {
    if (name.size() > NAMEMOST || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return hiddenname();
    if (startswith(name, OURS)) return parseours(name);
    // ".<nnnnnnnn>.bsy.<pid>"
    const size_t pidat = 1 + 8 + std::strlen(BSY);
    if (name.size() > pidat && name[0] == '.' && allof(name.substr(1, 8), HEX) && name.compare(9, 5, BSY) == 0) {
        long pid = number(name.substr(pidat), 10);
        if (pid < 1) return hiddenname();
        hiddenname h = as(hidden::busytemp);
        h.node = name.substr(1, 8);
        h.n = pid;
        return h;
    }
    return hiddenname();
}

bool entryname(const std::string& name) {
    return plainfile(name) && name.size() <= NAMEMOST && name.find_first_of("\\:") == std::string::npos;
}

std::string nodekey(int16_t net, int16_t node) {
    char b[16];
    std::snprintf(b, sizeof b, "%04x%04x", static_cast<unsigned>(static_cast<uint16_t>(net)),
                  static_cast<unsigned>(static_cast<uint16_t>(node)));
    return b;
}

std::string packetstem(const std::string& packet) { return packet.substr(0, packet.find('.')); }

std::string packetname(int16_t net, int16_t node, const std::string& packet) {
    return PACKETPREFIX + nodekey(net, node) + "-" + packetstem(packet);
}

std::string packedname(int16_t net, int16_t node, const std::string& packet) {
    return PACKEDPREFIX + nodekey(net, node) + "-" + packetstem(packet);
}

std::string roundname(int16_t net, int16_t node, const std::string& packet, int k) {
    return nodekey(net, node) + "-" + packetstem(packet) + "-" + std::to_string(k);
}

std::string buildingname(const std::string& round, const std::string& bundle) {
    return BUILDINGPREFIX + round + "-" + bundle;
}

std::string archivingname(const std::string& round) { return ARCHIVINGPREFIX + round; }

std::string archivedname(const std::string& round) { return ARCHIVEDPREFIX + round; }

std::string claimname(int n) { return CLAIMPREFIX + std::to_string(n); }

std::string flavourname(char f, const std::string& bundle) { return FLAVOURPREFIX + std::string(1, f) + "-" + bundle; }

namespace {

std::string recname(const char* prefix, const std::string& file) {
    if (!plainfile(file) || std::strlen(prefix) + file.size() + std::strlen(REC) > NAMEMOST) return std::string();
    return prefix + file + REC;
}

}  // namespace

std::string bundlerecname(const std::string& bundle) { return recname(BUNDLERECPREFIX, bundle); }

std::string unpackedrecname(const std::string& packet) { return recname(UNPACKEDRECPREFIX, packet); }

std::string extractname(int n) { return n <= 1 ? std::string(EXTRACT) : EXTRACT + ("." + std::to_string(n)); }

std::string besidename(int n) { return BESIDEPREFIX + std::to_string(n); }

std::string unsoundname(const std::string& former, int k) {
    if (!startswith(former, OURS) || !plainfile(former.substr(std::strlen(OURS)))) return std::string();
    std::string name = UNSOUNDPREFIX + std::to_string(k) + "-" + former.substr(std::strlen(OURS));
    if (name.size() > NAMEMOST) name.resize(NAMEMOST);
    return name;
}

std::string busytempname(const std::string& busy, long pid) { return "." + busy + "." + std::to_string(pid); }

std::string markname(const char* mark, int n, const std::string& token) {
    return mark + std::to_string(n) + "-" + token;
}

std::string newfilename(long pid, const std::string& file) {
    return NEWPREFIX + std::to_string(pid) + "-" + file;
}

}  // namespace fardel
