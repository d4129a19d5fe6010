// The inbound job's crash records. Without the extraction record, a run
// killed while the unarchiver wrote a packet would leave the packet cut
// short beside the bundle; the next run would unpack what there is of it,
// then extract the bundle again and store those messages a second time.
// Without the unpacking record, a run killed inside a packet would leave
// the next run to store its first messages again.
#include "inbound/journal.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace fardel {

namespace {

// Hidden, so that no directory search takes them for anything.
const char MARK[] = ".fardel-extracting";
const char UNPACKED[] = ".fardel-unpacked-";  // + the packet's name

// A small record file of work in progress, read whole (false when there is
// none) and written whole (false when it could not be, and then there is
// none).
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

}  // namespace

// ------------------------------------------------------------ extraction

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
            xremove(UNPACKED + p.native);
            xremove(p.native);
        }
    }
    unmarkextract();
}

// ------------------------------------------------------------- unpacking

namespace {

// The file says `count` messages; false when it could not be written, and
// then it says no more than before.
bool jwrite(journal& j, long count) {
    if (j.f) {
        std::fclose(j.f);
        j.f = nullptr;
    }
    if (!writerecord(j.path, j.head + std::string(static_cast<size_t>(count), '.'))) return false;
    j.done = count;
    return true;
}

}  // namespace

void jopen(journal& j, const findent& p) {
    jclose(j);
    j = journal();
    j.path = UNPACKED + p.native;
    j.head = std::to_string(p.size) + "\n";
    std::string text;
    if (!readrecord(j.path, text)) return;
    if (text.compare(0, j.head.size(), j.head) == 0) j.done = static_cast<long>(text.size() - j.head.size());
}

void jadd(journal& j) {
    if (!j.f) {
        if (j.done == 0) {
            if (!jwrite(j, 0)) return;
        }
        j.f = xfopen(j.path, "ab");
        if (!j.f) return;
        std::setvbuf(j.f, nullptr, _IONBF, 0);
    }
    if (std::fputc('.', j.f) != EOF) ++j.done;
}

void jlower(journal& j, long n) {
    if (n <= 0) return;
    long want = j.done - n;
    if (want < 0) want = 0;
    if (!jwrite(j, want)) {
        xremove(j.path);
        j.done = 0;
    }
}

void jclose(journal& j) {
    if (j.f) std::fclose(j.f);
    j.f = nullptr;
}

void jremove(journal& j) {
    jclose(j);
    xremove(j.path);
}

}  // namespace fardel
