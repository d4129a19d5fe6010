// The message index: one entry per message number, built from the headers
// of the netmail area so that matching every target walks memory, not files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>

#include "base/base.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

std::vector<mbent> mb;
int16_t mnum = 0;

namespace {

// Entries of 10 bytes each must fit in one 64K segment; the limit is part
// of what the message says to the user.
constexpr long MAXENTRIES = 6553;

}  // namespace

int msgnumber(const std::string& name) {
    size_t i = 0;
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    bool neg = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) neg = name[i++] == '-';
    long v = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
        v = v * 10 + (name[i++] - '0');
        if (v > 32767) return -1;  // stop before the value could grow without bound
    }
    if (neg && v != 0) return -1;
    return static_cast<int>(v);
}

void scan() {
    std::vector<findent> files = xfind(netmail + "\\*.MSG");

    // The numbers that have entries, each once: 1.MSG and 1.msg are two
    // files but one message number.
    std::vector<int> numbers;
    int highest = 0;
    for (const findent& f : files) {
        int k = msgnumber(f.name);
        if (k < 0) continue;
        if (k > highest) highest = k;
        if (k > 0) numbers.push_back(k);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    std::vector<int> indexed;
    for (int k = 1; k <= mnum && static_cast<size_t>(k) < mb.size(); ++k)
        if (mb[static_cast<size_t>(k)].present) indexed.push_back(k);
    int highpresent = indexed.empty() ? 0 : indexed.back();

    // Equal counts and highest numbers alone would also pass an area where
    // one message was replaced by another; the index would then point at a
    // file that is gone and miss the new one.
    if (static_cast<long>(files.size()) == static_cast<long>(indexed.size()) && highest == highpresent &&
        numbers == indexed)
        return;

    std::fflush(stdout);
    std::fputs("Scanning the message base.\n", stderr);

    long entries = static_cast<long>(highest) + tnum + 1;
    bool got = false;
    if (entries <= MAXENTRIES) {
        try {
            mb.assign(static_cast<size_t>(entries), mbent{});
            got = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!got) {
        seterr(ERR_NOMEM);
        error("I can't handle this!  Purge or renumber your messages!");
    }
    mnum = static_cast<int16_t>(highest);

    // The listing already taken serves: a file that appeared since has a
    // number the index may not cover, and must not be marked.
    for (const findent& f : files) {
        int k = msgnumber(f.name);
        if (k >= 0 && k <= mnum) mb[static_cast<size_t>(k)].present = 1;
    }

    for (int k = 1; k <= mnum; ++k) {
        mbent& e = mb[static_cast<size_t>(k)];
        if (!e.present) continue;
        msghdr h{};
        if (readhdr(netmail, static_cast<int16_t>(k), &h)) {
            e.net = h.destnet;
            e.node = h.destnode;
            e.attr = h.attr;
        } else {
            std::printf("Cannot read message #%d\n", k);
        }
    }

    if (files.size() == 1)
        std::printf("One message, number %d\n\n", highest);
    else
        std::printf("%d messages, highest is number %d\n\n", static_cast<int>(files.size()), highest);
}

}  // namespace fardel
