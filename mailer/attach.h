// The file-attach messages of the netmail area that announce our bundles.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// Writes the file-attach message for a new bundle (its path as given to
// the archiver, "%s\%s.%s"), unless the mailer type wants none.
void attachmsg(const std::string& bundle, int16_t net, int16_t node);

// True when a waiting file-attach message (File attached, not yet Sent,
// in the netmail area) names the bundle: its subject, a "!" before it or
// not, is the bundle's path in any letter case, or a path to the same file.
// A message is believed only after its header has been read again, so a
// message that the mailer has sent or deleted meanwhile does not count.
bool announced(const std::string& bundle);

// For the mailer types that read file-attach messages: every bundle of the
// outbound directory with content that no waiting attach message names is
// announced now. Such a bundle has not gone out (the mailer empties or
// removes a bundle once it has sent it): a run stopped between its archiver
// and its attach message left it so.
void announceleft();

// This run has put a packet into the bundle, and announced it or found it
// announced: the sweep above need not look at it again.
void dealtwith(const std::string& bundle);

// The path that a file-attach message's subject names: the subject without
// the "!" that a QUILLAN mailer wants before it, whatever the mailer now.
std::string attachedpath(const std::string& subject);

// Forgets what the run has learnt of the netmail area's attach messages
// and numbers, to be learnt afresh at the next bundle (for resetoutbound).
void resetattach();

}  // namespace fardel
