// The end of a run (exit.cpp).
#pragma once

namespace fardel {

// The one way the program ends: flushes the standard streams, ends the run
// log (`logend`), then calls
// `exithook` when it is set, else exits with `status`. A fuzzing harness may
// set `exithook`, which must not return (should it return, the process
// exits all the same). Never returns.
extern void (*exithook)(int status);
[[noreturn]] void xexit(int status);

}  // namespace fardel
