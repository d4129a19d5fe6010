// The one reader and writer of the program's records.
#include "base/recfile.h"

#include <cstdio>
#include <string>

#include "base/base.h"
#include "names/names.h"
#include "platform/platform.h"

namespace fardel {

namespace {

std::string whattext(recwhy why) {
    switch (why) {
    case recwhy::link:
        return "it is a symbolic link, not a record";
    case recwhy::dir:
        return "it is a directory, not a record";
    case recwhy::fifo:
        return "it is a FIFO, not a record";
    case recwhy::device:
        return "it is a device, not a record";
    case recwhy::big:
        return "it is far bigger than a record";
    case recwhy::none:
        break;
    }
    return "it is no record";
}

std::string shown(const std::string& dir, const std::string& name) {
    return shownin(dir, name);
}

// Ends the run: the name holds what is no record, and it stays there.
[[noreturn]] void cannotsetaside(const std::string& dir, const std::string& name, const std::string& because) {
    error("Cannot set aside %s (%s)", shown(dir, name).c_str(), because.c_str());
}

}  // namespace

bool setaside(const std::string& dir, const std::string& name, recwhy why) { return setaside(dir, name, whattext(why)); }

bool setaside(const std::string& dir, const std::string& name, const std::string& because) {
    for (int k = 1; k < 1000; ++k) {
        std::string to = unsoundname(name, k);
        if (to.empty()) {
            seterr(ERR_OTHER);
            return false;
        }
        if (xrenameentry(dir, name, to) == 0) {
            logerrorline();
            std::printf("Set aside %s as %s: %s\n", shown(dir, name).c_str(), to.c_str(), because.c_str());
            std::fflush(stdout);
            return true;
        }
        if (lasterr() != ERR_OTHER || !xtaken(dir == "." ? to : dir + "\\" + to)) return false;
    }
    seterr(ERR_OTHER);
    return false;
}

recstate readrecord(const std::string& dir, const std::string& name, int64_t most, std::string& text) {
    recwhy why = recwhy::none;
    switch (xreadrec(dir, name, most, text, why)) {
    case recread::read:
        return recstate::read;
    case recread::missing:
        return recstate::missing;
    case recread::unsound:
        if (!setaside(dir, name, why)) cannotsetaside(dir, name, whattext(why));
        return recstate::setaside;
    case recread::failed:
        break;
    }
    error("Cannot read %s", shown(dir, name).c_str());
}

bool judgerecord(const std::string& dir, const std::string& name, int64_t most) {
    std::string text;
    return readrecord(dir, name, most, text) == recstate::setaside;
}

int appendrecord(const std::string& dir, const std::string& name) {
    recwhy why = recwhy::none;
    int fd = xappendrec(dir, name, why);
    if (fd >= 0 || why == recwhy::none) return fd;
    if (!setaside(dir, name, why)) cannotsetaside(dir, name, whattext(why));
    return xappendrec(dir, name, why);
}

}  // namespace fardel
