// Type-2 packets: the packet header and the packed-message header, the
// one layout that packet/writer.h and packet/reader.h write and read.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace fardel
