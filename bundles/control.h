// The files a Binkley-style outbound mailer keeps beside our bundles.
#pragma once

#include <string>

namespace fardel {

// The mailer type that has the mailer send what its flow files list.
constexpr int MAILER_BSO = 3;

bool bsomode();

// True when `ext` (any case) is the extension of one of the mailer's
// control files: flow files, busy files, netmail packets, requests.
bool isctlext(const std::string& ext);

// True when, in BSO mode, `name` is one of the mailer's control files and
// so never a bundle, however much its name looks like one.
bool ismailerfile(const std::string& name);

}  // namespace fardel
