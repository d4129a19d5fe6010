// The mailer's control files: names that look like bundle names once upper
// cased (00fa0007.flo reads as 00FA0007.FLO) but must never be taken, grown
// or listed as bundles.
#include "bundles/control.h"

#include "base/words.h"
#include "config/config.h"

namespace fardel {

namespace {

const char* const ctlexts[] = {"FLO", "CLO", "HLO", "DLO", "ILO", "OUT", "CUT", "HUT",
                               "DUT", "IUT", "BSY", "CSY", "TRY", "HLD", "REQ"};

}  // namespace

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
