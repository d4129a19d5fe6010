// MAIL.SYS: our address, one alias and the netmail directory.
#include "config/mailsys.h"

#include <cstdio>

#include "base/record.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

namespace {

void getpath(const uint8_t* b, char* field) {
    for (size_t i = 0; i < SYSPATHLEN; i++) field[i] = static_cast<char>(b[i]);
}

void putpath(const char* field, uint8_t* b) {
    for (size_t i = 0; i < SYSPATHLEN; i++) b[i] = static_cast<uint8_t>(field[i]);
}

}  // namespace

void unpacksys(const uint8_t* b, sysrec& r) {
    r.node = gets16le(b + 0);
    getpath(b + 8, r.netmail);
    getpath(b + 88, r.files);
    r.net = gets16le(b + 168);
    r.akanode = gets16le(b + 170);
    r.akanet = gets16le(b + 172);
}

void packsys(const sysrec& r, uint8_t* b) {
    for (size_t i = 0; i < SYSRECLEN; i++) b[i] = 0;
    put16le(b + 0, static_cast<uint16_t>(r.node));
    putpath(r.netmail, b + 8);
    putpath(r.files, b + 88);
    put16le(b + 168, static_cast<uint16_t>(r.net));
    put16le(b + 170, static_cast<uint16_t>(r.akanode));
    put16le(b + 172, static_cast<uint16_t>(r.akanet));
}

int readsys() {
    FILE* f = xfopen("MAIL.SYS", "rb");
    if (!f) return 0;
    // A file cut short reads as if the missing bytes were zeros, so that no
    // field is ever taken from beyond the end of what is there.
    uint8_t b[SYSRECLEN] = {};
    bool bad = std::fread(b, 1, SYSRECLEN, f) < SYSRECLEN && std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return 0;
    sysrec r;
    unpacksys(b, r);
    ournet = r.net;
    ournode = r.node;
    akanet.assign(1, r.akanet);
    akanode.assign(1, r.akanode);
    naka = 1;
    netmail = fieldtext(r.netmail, SYSPATHLEN);
    while (!netmail.empty() && netmail.back() == '\\') netmail.pop_back();
    if (cfgwatcher) {
        cfgwatcher->setting("MAIL.SYS", 0, "NODE");
        cfgwatcher->setting("MAIL.SYS", 0, "MAIL");
    }
    return 1;
}

}  // namespace fardel
