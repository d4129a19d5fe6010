// The clock and local time (clock.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// Removes TZ from the environment and resets the time-zone state, so that
// local time is the machine's own, and programs the system runs inherit the
// environment without TZ. Cannot fail.
void removetz();

// The clock in whole seconds since the epoch. Cannot fail.
int64_t xclock();

struct localtm {
    int year;  // full year, 1992
    int mon;   // 0..11
    int mday;  // 1..31
    int wday;  // 0 = Sunday
    int hour, min, sec;
};

// Local calendar time of a clock reading; 1970-01-01 00:00:00, a Thursday,
// for a reading too far out to break down.
localtm xlocal(int64_t t);

// The text form of a time as the standard library gives it (ctime), with
// its line end; "" for a reading too far out to be written.
std::string xctime(int64_t t);

// A steady clock in milliseconds, for pacing console output; it never
// goes back when the time of day is set. Cannot fail.
int64_t xmsclock();

// When the system last started, in seconds since the epoch on the clock
// `xclock` reads; 0 when the system does not tell. A file last written
// before then was written by no process that still runs. Cannot fail;
// leaves the error number as it was.
int64_t xboottime();

// What tells this start of the system from every other: what was written
// under one boot id and is read back under the same one has been seen by
// no power cut or reboot in between (it is on the disk, or still waiting in
// memory to be written there). "" when the system does not tell. Cannot
// fail; leaves the error number as it was.
std::string xbootid();

// Sleeps until the clock (`xclock`) reads at least `t`; returns at once
// when it does already. Never spins. Cannot fail.
void sleepuntil(int64_t t);

}  // namespace fardel
