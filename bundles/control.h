// The files a Binkley-style outbound mailer keeps beside our bundles.
#pragma once

#include <string>

namespace fardel {

// True when `ext` (any case) is the extension of one of the mailer's
// control files: flow files, busy files, netmail packets, requests.
bool isctlext(const std::string& ext);

// True when `ext` is a control file's or a bare packet's (PKT): in BSO mode
// no bundle has it, since the mailer or the inbound job would take the
// bundle for something else.
bool isreservedext(const std::string& ext);

// True when, in BSO mode, `name` is one of the mailer's control files or a
// bare packet, and so never a bundle, however much its name looks like one.
bool ismailerfile(const std::string& name);

}  // namespace fardel
