// Type-2 packets: the packet header, the packed-message header and the
// string fields, for the writing and the reading side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fardel {

/* Packet header, 58 bytes, 16-bit little-endian words:
 *    0 orignode   2 destnode   4 year   6 month (0..11)   8 day
 *   10 hour      12 minute    14 second 16 baud          18 pkttype (2)
 *   20 orignet   22 destnet   24 reserved, 34 zero bytes
 */
constexpr size_t PKTHDR_SIZE = 58;
constexpr size_t PKT_RESERVED_LEN = 34;

struct pkthdr {
    int16_t orignode;
    int16_t destnode;
    int16_t year;
    int16_t month;
    int16_t day;
    int16_t hour;
    int16_t minute;
    int16_t second;
    int16_t baud;
    int16_t pkttype;
    int16_t orignet;
    int16_t destnet;
    uint8_t reserved[PKT_RESERVED_LEN];
};

/* Packed-message header, 14 bytes:
 *    0 msgtype (2; 0 is the end mark)   2 orignode   4 destnode
 *    6 orignet   8 destnet   10 attr   12 cost
 * followed by the strings date, to, from, subject and text, each ended by
 * one NUL.
 */
constexpr size_t PMSGHDR_SIZE = 14;

struct pmsghdr {
    int16_t msgtype;
    int16_t orignode;
    int16_t destnode;
    int16_t orignet;
    int16_t destnet;
    uint16_t attr;
    int16_t cost;
};

void packpkthdr(const pkthdr& h, uint8_t* out);    // out: PKTHDR_SIZE bytes
void unpackpkthdr(const uint8_t* in, pkthdr& h);   // in: PKTHDR_SIZE bytes
void packpmsghdr(const pmsghdr& h, uint8_t* out);  // out: PMSGHDR_SIZE bytes
void unpackpmsghdr(const uint8_t* in, pmsghdr& h);

// Writes a stored header's text field up to its NUL, then one NUL; a field
// without a NUL gives its first width - 1 bytes, so that the string with
// its NUL never takes more than `width` bytes. Returns 0, or EOF when a
// write failed.
int putstr(FILE* f, const char* field, size_t width);

// Reads one NUL-terminated string into buf, keeping at most size - 1 bytes
// and skipping the rest up to and including its NUL (or the end of the
// file); buf always ends with a NUL. size is at least 2 (1 stores only the
// NUL; 0 or less stores nothing and only skips the string).
void getstr(FILE* f, char* buf, int16_t size);

}  // namespace fardel
