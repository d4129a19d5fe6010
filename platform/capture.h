// The standard streams copied, line by line, to a sink (capture.cpp).
#pragma once

#include <string>

namespace fardel {

// Where the copied lines go. A line is what the terminal shows of it:
// without its line end, without what backspaces took away, without the
// spinner (see `putcp437`); a progress line that ends in a carriage return
// is overwritten by the next one and never handed on, nor is a line of
// nothing but blanks. Nothing printed on the console changes; only a
// failure's line may be handed on with its cause after it
// (`logerrorline(cause)`).
struct linesink {
    // A line completed on standard output (`fd` 1) or standard error (2);
    // `failed` when it reports a failure (`logerrors`, `logerrorline`).
    virtual void line(int fd, const std::string& text, bool failed) = 0;
    // The run ends through `xexit` with `status`, after the streams were
    // flushed and their unfinished lines handed on; the copy stops.
    virtual void end(int status) = 0;

   protected:
    ~linesink() = default;
};

// Makes the standard streams copy what they print to `sink` (installed once
// a process), starting afresh: no line in the making, no line failed. Null
// stops the copy. False when the streams cannot be made: nothing is copied.
bool capture(linesink* sink);

// Every line completed from now on reports a failure.
void logerrors();

// The line that standard output completes next reports a failure: one that
// the run reports and goes on after.
void logerrorline();
// The same, for a failure whose cause the console line does not say: the
// copy of the line gets ": " and `cause` after it (the system's error text,
// mostly), which the console never shows.
void logerrorline(const std::string& cause);

// Between logspin(true) and logspin(false) standard error prints one
// spinner character, which is not copied.
void logspin(bool on);

// Writes `text` to the descriptor of standard output itself, past its
// stream and the copy: for what the sink has to say of itself. Errors of
// the write are not reported.
void rawout(const std::string& text);

// Hands on what the streams still hold and ends the copy with `status`
// (`linesink::end`). Called by `xexit`; nothing without a sink. Before
// that, a console still held (`holdconsole`) prints, in order, every slot
// up to the one it holds in now, and drops the later ones (what the run
// held for later, it never reached); slots that wait for a replay while
// printing is direct are dropped.
void captureend(int status);

// The console held: from holdconsole(slot) (slot >= 0) on, what the
// standard streams print (and the failures `logerrorline` and `logerrors`
// mark among it) is kept in that slot instead of reaching the console and
// the copy, until replayconsole(slot) prints it as if printed then; a
// spinner still shows at once. holdconsole(-1) prints directly again, the
// slots kept. False when the streams cannot be made: printing stays direct.
// What a program the run starts while the console is held prints is held
// too, in its place (see `runprog`); it is printed at the replay on the
// console alone, as a program's output always is, and never copied.
bool holdconsole(int slot);
void replayconsole(int slot);
// Prints every slot, in order, and prints directly again.
void replayheld();
// Prints directly again and forgets every slot.
void dropconsole();
// Whether printing is held now, and in which slot (-1 for none).
bool consoleheld();
int consoleslot();

}  // namespace fardel
