// Bundle names, made and read in this one place.
#include "bundles/name.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/words.h"
#include "config/config.h"

namespace fardel {

namespace {

const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char days[] = "SUMOTUWETHFRSA";

// The names a BSO outbound holds besides bundles: flow files, netmail
// packets, busy and call files, the try and hold files of one mailer and
// the status files of another (ifcico's .STS), requests, and the
// directories of points (.PNT), which no bundle may be named like.
const char* const ctlexts[] = {"FLO", "CLO", "HLO", "DLO", "ILO", "OUT", "CUT", "HUT", "DUT",
                               "IUT", "BSY", "CSY", "TRY", "HLD", "REQ", "STS", "PNT"};

int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four upper-case hexadecimal digits at s.
bool hex4(const char* s, uint16_t& v) {
    v = 0;
    for (int i = 0; i < 4; i++) {
        int d = hexdigit(s[i]);
        if (d < 0) return false;
        v = static_cast<uint16_t>(v * 16 + d);
    }
    return true;
}

// A name that the directory search gives with a lower-case letter or a
// blank in its extension is some other file's.
bool extchar(char c) { return !(c >= 'a' && c <= 'z') && !std::strchr(" \t\n\v\f\r", c); }

char nextdigit(char c) {
    const char* p = c ? std::strchr(digits, c) : nullptr;
    return p && p[1] ? p[1] : digits[0];
}

}  // namespace

std::string bundlebase(int16_t net, int16_t node) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%04x%04x", static_cast<unsigned>(static_cast<uint16_t>(ournet - net)),
                  static_cast<unsigned>(static_cast<uint16_t>(ournode - node)));
    return buf;
}

std::string bundlename(int16_t net, int16_t node, const std::string& ext) {
    return bundlebase(net, node) + "." + ext;
}

bool parsebundlename(const std::string& name, int16_t& netdiff, int16_t& nodediff) {
    if (name.size() < 10 || name.size() > 12 || name[8] != '.') return false;
    uint16_t a = 0, b = 0;
    if (!hex4(name.c_str(), a) || !hex4(name.c_str() + 4, b)) return false;
    for (size_t i = 9; i < name.size(); i++)
        if (!extchar(name[i])) return false;
    netdiff = static_cast<int16_t>(a);
    nodediff = static_cast<int16_t>(b);
    return true;
}

bool bundleto(const std::string& name, int16_t& net, int16_t& node) {
    int16_t netdiff = 0, nodediff = 0;
    if (!parsebundlename(name, netdiff, nodediff)) return false;
    net = static_cast<int16_t>(ournet - netdiff);
    node = static_cast<int16_t>(ournode - nodediff);
    return true;
}

bool ourbundle(const std::string& name, int16_t& net, int16_t& node) {
    int16_t n = 0, k = 0;
    if (ismailerfile(name) || !bundleto(name, n, k) || n < 0 || k < 0) return false;
    net = n;
    node = k;
    return true;
}

bool bundlefrom(const std::string& name, int16_t& net, int16_t& node) {
    int16_t netdiff = 0, nodediff = 0;
    if (!parsebundlename(name, netdiff, nodediff)) return false;
    net = static_cast<int16_t>(netdiff + ournet);
    node = static_cast<int16_t>(nodediff + ournode);
    return true;
}

std::string asidename(const std::string& native, int k) {
    return native + ".bad" + (k > 0 ? "." + std::to_string(k) : std::string());
}

bool parseasidename(const std::string& native, std::string& bundle) {
    size_t at = native.rfind(".bad");
    if (at == std::string::npos) return false;
    std::string rest = native.substr(at + 4);
    // ".bad" alone, or ".bad." and a number from 1 on, as it was given.
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != '.' || rest[1] == '0' || rest.size() > 10) return false;
        for (size_t i = 1; i < rest.size(); ++i)
            if (rest[i] < '0' || rest[i] > '9') return false;
    }
    std::string name = upcase(native.substr(0, at));
    int16_t netdiff = 0, nodediff = 0;
    if (!parsebundlename(name, netdiff, nodediff) || ismailerfile(name)) return false;
    bundle = name;
    return true;
}

std::string dayext(const localtm& t) {
    std::string ext;
    ext += days[2 * t.wday];
    ext += days[2 * t.wday + 1];
    ext += digits[((60 * t.hour + t.min) / 36) % 36];
    return ext;
}

std::string base36ext(const localtm& t) {
    int n = 1440 * t.mday + 60 * t.hour + t.min;
    std::string ext;
    ext += digits[(n / 1296) % 36];
    ext += digits[(n / 36) % 36];
    ext += digits[n % 36];
    return ext;
}

std::string nextext(const std::string& ext, bool day) {
    std::string e = ext;
    if (day && e.size() == 3) {
        e[2] = nextdigit(e[2]);
        return e;
    }
    for (size_t i = e.size(); i-- > 0;) {
        e[i] = nextdigit(e[i]);
        if (e[i] != digits[0]) break;
    }
    return e;
}

bool isctlext(const std::string& ext) {
    for (const char* c : ctlexts)
        if (sameword(ext, c)) return true;
    return false;
}

bool isreservedext(const std::string& ext) { return isctlext(ext) || sameword(ext, "PKT"); }

bool ismailerfile(const std::string& name) {
    if (!usesflow()) return false;
    size_t dot = name.rfind('.');
    return dot != std::string::npos && isreservedext(name.substr(dot + 1));
}

}  // namespace fardel
