// Finding the bundles of a directory, handed out one name per call in a
// fixed order: grouped by address difference, the oldest of each group first.
#include <string>
#include <vector>

#include "base/record.h"
#include "bundles/bundles.h"
#include "bundles/name.h"
#include "platform/platform.h"

namespace fardel {

namespace {

constexpr size_t BUNDLENAME_LEN = 14;

struct bundlerec {
    char name[BUNDLENAME_LEN];
    uint16_t date;
    uint16_t time;
    int16_t netdiff;
    int16_t nodediff;
    std::string native;
};

// The pass in progress: its records in the order they are handed out, and
// the position of the one handed out last.
bool inpass = false;
std::vector<bundlerec> recs;
size_t recpos = 0;

bool before(const bundlerec& j, const bundlerec& i) {
    if (j.netdiff != i.netdiff) return j.netdiff > i.netdiff;
    if (j.nodediff != i.nodediff) return j.nodediff > i.nodediff;
    if (j.date != i.date) return j.date < i.date;
    return j.time < i.time;
}

void endpass() {
    recs.clear();
    recs.shrink_to_fit();
    inpass = false;
}

}  // namespace

bool arcpeek(size_t k, std::string& name, std::string& native) {
    if (!inpass || recpos + k >= recs.size()) return false;
    const bundlerec& r = recs[recpos + k];
    name = r.name;
    native = r.native;
    return true;
}

const char* arcnative() { return inpass && recpos < recs.size() ? recs[recpos].native.c_str() : nullptr; }

void resetbundles() {
    endpass();
    recpos = 0;
}

const char* arcfind(const char* dir) {
    if (inpass) {
        if (++recpos < recs.size()) return recs[recpos].name;
        endpass();
        return nullptr;
    }
    if (!dir) return nullptr;
    inpass = true;
    for (const findent& f : xfind(std::string(dir) + "\\*.*")) {
        bundlerec r{};
        if (f.name.size() >= BUNDLENAME_LEN || !parsebundlename(f.name, r.netdiff, r.nodediff)) continue;
        if (ismailerfile(f.name)) continue;
        putfield(r.name, BUNDLENAME_LEN, f.name);
        r.native = f.native;
        r.date = f.date;
        r.time = f.time;
        recs.push_back(r);
    }
    // The exchange sort is not stable: bundles equal in every key do not
    // keep their search order (two of them behind one that sorts before
    // both come out reversed). The order is still fixed for a given
    // directory, since the search order is.
    for (size_t i = 0; i + 1 < recs.size(); i++) {
        for (size_t j = i + 1; j < recs.size(); j++) {
            if (before(recs[j], recs[i])) std::swap(recs[i], recs[j]);
        }
    }
    recpos = 0;
    if (recs.empty()) {
        endpass();
        return nullptr;
    }
    return recs[0].name;
}

}  // namespace fardel
