// The one door to the operating system.
//
// Everything above this header speaks in the system's own, DOS-style paths:
// backslashes or slashes, drive letters, names in any letter case. The layer
// turns them into native paths at the boundary and gives the rest of the
// program the world it was designed for: names looked up without regard to
// case, directory searches that return upper-case names and packed DOS
// dates, DOS text streams, programs found in the current directory before
// the PATH.
//
// Failures are reported by results, never by exceptions. Where a function
// says "sets the error", the system's error number is left for `errtext`
// and `lasterr`, which is what `error` prints.
//
// Each subject has a header of its own, beside the file that keeps it;
// code above the layer includes only this one.
#pragma once

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "platform/entries.h"
#include "platform/msgwrite.h"
#include "platform/regular.h"
#include "platform/recfiles.h"
#include "platform/drives.h"
#include "platform/search.h"
#include "platform/listings.h"
#include "platform/locks.h"
#include "platform/processes.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/capture.h"
#include "platform/exit.h"
#include "platform/reset.h"
