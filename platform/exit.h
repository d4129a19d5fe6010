// The end of a run (exit.cpp).
#pragma once

namespace fardel {

// Has `xexit` call `fn` at every end of a run, after the standard streams
// are flushed and before the copy of the console ends; the last one given
// is called first. For what a run must not leave behind however it ends (a
// busy file). Each call adds `fn` once more; `xreset` keeps them. A `fn`
// that ends the run itself (through `error`) skips the ones still to
// come. Cannot fail.
void onexit(void (*fn)());

// The one way the program ends: flushes the standard streams, calls what
// `onexit` was given, ends the copy of the console (`captureend`), then calls
// `exithook` when it is set, else exits with `status`. A fuzzing harness may
// set `exithook`, which must not return (should it return, the process
// exits all the same). Never returns.
extern void (*exithook)(int status);
[[noreturn]] void xexit(int status);

// From now on SIGTERM, SIGINT and SIGHUP stop the run (one ignored at the
// start, as under nohup, stays ignored): the programs it started are
// killed at once, and the run ends at its next start or end of a program,
// wait for a lock, or end, whichever comes first (`xstopcheck`): the line
// "Stopped by a signal: " and the signal's name go to standard error as a
// failure, and `xexit` ends the run with status 1. What the run leaves is
// what a kill at that moment would leave. Cannot fail.
void stopsignals();
// Ends the run as above when a stop signal came; else returns at once.
void xstopcheck();
// The signal that stopped the run, or 0.
int xstopped();

}  // namespace fardel
