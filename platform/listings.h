// The case-folded directory listings behind every lookup, and the change
// notices that keep them exact (listings.cpp).
#pragma once

namespace fardel {

// The lookups keep a case-folded listing of each directory they searched.
// The kernel's change notices keep it exact; where none can be had, a miss
// reads the directory again when its time has changed (or changed so
// recently that a change in the same clock tick could have gone unseen).
// After a child program has run, `runprog` and `runshell` drop every
// listing that no notices keep current. This drops all listings and their
// watches; the notice handle itself stays open, since closing it makes the
// kernel wait for every watch to go (milliseconds each time). Calls that
// do not create (reading, status, removal) try a name as spelled first and
// look it up only when that finds nothing. Cannot fail.
void xforgetdirs();

// Whether listings use the kernel's change notices (the default) or follow
// the directories' times alone; drops all listings (tests of both ways).
// Where notices cannot be had (the system's limit on them reached), the
// times are used whatever this says. Cannot fail.
void xwatchdirs(bool on);

}  // namespace fardel
