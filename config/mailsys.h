// The MAIL.SYS system record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fardel {

/*
 * The first 174 bytes of MAIL.SYS; words are 16-bit signed, least
 * significant byte first; paths end at a zero byte within their field.
 *
 *   offset  size  field
 *        0     2  node       our node number
 *        2     6  -          other mailer data, not read
 *        8    80  netmail    netmail directory
 *       88    80  files      the mailer's inbound files directory
 *      168     2  net        our net number
 *      170     2  akanode    alias node number
 *      172     2  akanet     alias net number
 */
constexpr size_t SYSRECLEN = 174;
constexpr size_t SYSPATHLEN = 80;

struct sysrec {
    int16_t node = 0;
    char netmail[SYSPATHLEN] = {};
    char files[SYSPATHLEN] = {};
    int16_t net = 0;
    int16_t akanode = 0;
    int16_t akanet = 0;
};

void unpacksys(const uint8_t* b, sysrec& r);
// The bytes not read (offsets 2 to 7) are written as zeros.
void packsys(const sysrec& r, uint8_t* b);

}  // namespace fardel
