// The system's error numbers, from errno in one place.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/errors.h"

namespace fardel {

namespace plat {

errclass classify(int e) {
    switch (e) {
    case 0:
        return errclass::none;
    case ENOENT:
        return errclass::notfound;
    case ENOMEM:
    case E2BIG:
        return errclass::nomem;
    case EAGAIN:
    case EACCES:
        return errclass::busy;
    default:
        return errclass::other;
    }
}

}  // namespace plat

int lasterr() {
    switch (plat::classify(errno)) {
    case plat::errclass::none:
        return ERR_NONE;
    case plat::errclass::notfound:
        return ERR_NOTFOUND;
    case plat::errclass::nomem:
        return ERR_NOMEM;
    default:
        return ERR_OTHER;
    }
}

std::string errtext() { return errtext(errno); }

std::string errtext(int syserr) {
    int e = errno;
    std::string s = std::strerror(syserr);
    errno = e;
    // glibc appends the number; the system's text is just the words.
    if (s.compare(0, 13, "Unknown error") == 0) s = "Unknown error";
    return s;
}

void seterr(int err) {
    switch (err) {
    case ERR_NONE:
        errno = 0;
        break;
    case ERR_NOTFOUND:
        errno = ENOENT;
        break;
    case ERR_NOMEM:
        errno = ENOMEM;
        break;
    case ERR_OTHER:
        // Keep a more telling cause when one is already there.
        if (lasterr() != ERR_OTHER) errno = EINVAL;
        break;
    default:
        errno = err;
        break;
    }
}

void nosyserr() { errno = EINVAL; }

}  // namespace fardel
