// The program's own records (small files of its hidden names), opened
// only as what they claim to be (recfiles.cpp). A record is an entry of
// its directory, never a path; it is reached without following a link,
// never as a FIFO that would block the run, a device or a directory, and
// never read past the size the caller gives.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// What an entry of a record's name is, when it is not a record.
enum class recwhy {
    none,    // a regular file (or nothing)
    link,    // a symbolic link
    dir,     // a directory
    fifo,    // a FIFO
    device,  // a device or a socket
    big,     // a regular file bigger than a record may be
};

enum class recread {
    read,     // the text is the record's
    missing,  // no entry of that name
    unsound,  // something else under its name: `why` says what
    failed,   // it could not be opened or read (the error set)
};

// Reads the record `name` of the directory `dir` (a system path, found in
// any letter case; `name` an entry of it exactly as spelled, no slash in
// it) whole into `text`, when it is a regular file of at most `most`
// bytes.
recread xreadrec(const std::string& dir, const std::string& name, int64_t most, std::string& text, recwhy& why);

// Opens the record `name` of `dir` for appending, made as spelled when it
// is missing, never truncated. The descriptor (write with `xwritefd`,
// close with `xclosefd`), or -1 with the error set; `why` tells when the
// name is taken by something that is no regular file.
int xappendrec(const std::string& dir, const std::string& name, recwhy& why);

// Gives the entry `name` of `dir`, whatever it is (a link as itself), the
// name `to` in the same directory, never replacing anything there. 0, or
// -1 with the error set (EEXIST, ERR_OTHER, when `to` is taken).
int xrenameentry(const std::string& dir, const std::string& name, const std::string& to);

}  // namespace fardel
