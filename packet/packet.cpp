// The two packet records, shared by the packet builder and the unpacker.
#include "packet/packet.h"

#include "base/record.h"

namespace fardel {

namespace {

// The cast keeps all 16 bits as they are, so a negative word can be stored too: -1 goes out as FF
// FF.
void put(uint8_t* out, size_t at, int16_t v) { put16le(out + at, static_cast<uint16_t>(v)); }

}  // namespace

// Each word is placed at its own offset instead of copying the struct whole, so padding never
// reaches the packet: year 1992 (0x07C8) lands as C8 07 at offsets 4 and 5.
void packpkthdr(const pkthdr& h, uint8_t* out) {
    put(out, 0, h.orignode);
    put(out, 2, h.destnode);
    put(out, 4, h.year);
    put(out, 6, h.month);
    put(out, 8, h.day);
    put(out, 10, h.hour);
    put(out, 12, h.minute);
    put(out, 14, h.second);
    put(out, 16, h.baud);
    put(out, 18, h.pkttype);
    put(out, 20, h.orignet);
    put(out, 22, h.destnet);
    // These bytes are copied, not zeroed here, so the caller must have filled h.reserved; 24 + 34
    // ends the record at 58.
    for (size_t i = 0; i < PKT_RESERVED_LEN; ++i) out[24 + i] = h.reserved[i];
}

void unpackpkthdr(const uint8_t* in, pkthdr& h) {
    h.orignode = gets16le(in + 0);
    h.destnode = gets16le(in + 2);
    h.year = gets16le(in + 4);
    h.month = gets16le(in + 6);
    h.day = gets16le(in + 8);
    h.hour = gets16le(in + 10);
    h.minute = gets16le(in + 12);
    h.second = gets16le(in + 14);
    h.baud = gets16le(in + 16);
    h.pkttype = gets16le(in + 18);
    h.orignet = gets16le(in + 20);
    h.destnet = gets16le(in + 22);
    for (size_t i = 0; i < PKT_RESERVED_LEN; ++i) h.reserved[i] = in[24 + i];
}

void packpmsghdr(const pmsghdr& h, uint8_t* out) {
    put(out, 0, h.msgtype);
    put(out, 2, h.orignode);
    put(out, 4, h.destnode);
    put(out, 6, h.orignet);
    put(out, 8, h.destnet);
    put16le(out + 10, h.attr);
    put(out, 12, h.cost);
}

// All 14 bytes are read whatever msgtype holds, so the buffer must be full length even when the
// word is the end mark 0.
void unpackpmsghdr(const uint8_t* in, pmsghdr& h) {
    h.msgtype = gets16le(in + 0);
    h.orignode = gets16le(in + 2);
    h.destnode = gets16le(in + 4);
    h.orignet = gets16le(in + 6);
    h.destnet = gets16le(in + 8);
    h.attr = get16le(in + 10);
    h.cost = gets16le(in + 12);
}

}  // namespace fardel
