// The files a Binkley-style outbound mailer keeps beside our bundles.
#pragma once

namespace fardel {

// The mailer type that has the mailer send what its flow files list.
constexpr int MAILER_BSO = 3;

bool bsomode();

}  // namespace fardel
