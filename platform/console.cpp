// The console's code page 437 characters.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/capture.h"
#include "platform/text.h"

namespace fardel {

namespace {

bool utf8locale() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (!v || !*v) continue;
        std::string s = upcase(v);
        return s.find("UTF-8") != std::string::npos || s.find("UTF8") != std::string::npos;
    }
    return false;
}

}  // namespace

void putcp437(unsigned char c) {
    const char* u = nullptr;
    if ((c == 0xB0 || c == 0xB1 || c == 0xB2 || c == 0xDB) && ::isatty(2) && utf8locale()) {
        switch (c) {
        case 0xB0:
            u = "\u2591";
            break;
        case 0xB1:
            u = "\u2592";
            break;
        case 0xB2:
            u = "\u2593";
            break;
        case 0xDB:
            u = "\u2588";
            break;
        default:
            break;
        }
    }
    logspin(true);
    if (u)
        std::fputs(u, stderr);
    else
        std::fputc(c, stderr);
    logspin(false);
}

std::string xlocalecharset() {
    const char* was = std::setlocale(LC_CTYPE, nullptr);
    std::string keep = was ? was : "C";
    std::string name;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* c = ::nl_langinfo(CODESET);
        if (c) name = c;
    }
    std::setlocale(LC_CTYPE, keep.c_str());
    if (!name.empty()) return name;
    // A locale the system has not installed still names its character
    // set: "de_DE.ISO-8859-1@euro".
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (!v || !*v) continue;
        std::string s = v;
        size_t dot = s.find('.');
        if (dot == std::string::npos) return "";
        size_t at = s.find('@', dot);
        return s.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    }
    return "";
}

}  // namespace fardel
