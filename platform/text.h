// Text as the home platform has it: its upper case, and DOS text
// streams (text.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace fardel {

// Upper case as the home platform makes it: ASCII letters only, every other
// byte left as it is. Cannot fail.
std::string upcase(std::string s);

// A configuration, list or listing file read as a DOS text stream: a CR
// just before a LF is dropped and a Ctrl-Z (0x1A) ends the file. The lines
// are then handed out as fgets would hand them out.
struct textfile {
    std::string data;
    size_t pos = 0;
};

// Opens and reads the whole file, a regular one only: a FIFO or a device
// is refused at once, never waited on. Returns false with the error set, and
// `tf` empty, when it cannot be opened or read (a directory, for one).
bool topen(const std::string& syspath, textfile& tf);

// As fgets(buf, n, stream): reads up to n - 1 characters, stopping after a
// line end, which is kept. Returns false, with `line` empty, at the end of
// the file or when n is not positive.
bool tgets(textfile& tf, std::string& line, int n);

// True when every character of the file has been read. Cannot fail.
bool teof(const textfile& tf);

}  // namespace fardel
