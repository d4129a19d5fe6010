// The record of a bundle being extracted. Without it, a run killed while
// the unarchiver wrote a packet would leave the packet cut short beside the
// bundle; the next run would unpack what there is of it, then extract the
// bundle again and store those messages a second time.
#include "inbound/mark.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace fardel {

namespace {

// Hidden, so that no directory search takes it for anything.
const char MARK[] = ".fardel-extracting";

}  // namespace

bool readrecord(const std::string& path, std::string& text) {
    FILE* f = xfopen(path, "rb");
    if (!f) return false;
    text.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return true;
}

bool writerecord(const std::string& path, const std::string& text) {
    FILE* f = xfopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) xremove(path);
    return ok;
}

void markextract(const std::string& arc, const std::vector<std::string>& before) {
    std::string text = arc + "\n";
    for (const std::string& p : before) text += p + "\n";
    text += ".\n";  // the end: a record without it is cut short
    // Without the record a later run can only do what it did before it.
    writerecord(MARK, text);
}

void unmarkextract() { xremove(MARK); }

void settleextract() {
    std::string text;
    if (!readrecord(MARK, text)) return;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    // A record cut short may not name every packet that lay here before:
    // nothing is removed then.
    if (lines.size() >= 2 && lines.back() == "." && xexists(lines[0])) {
        for (const findent& p : xfind("*.PKT")) {
            if (std::find(lines.begin() + 1, lines.end() - 1, p.native) != lines.end() - 1) continue;
            xremove(".fardel-unpacked-" + p.native);
            xremove(p.native);
        }
    }
    unmarkextract();
}

}  // namespace fardel
