// The name of a bundle: eight hexadecimal digits that give the other node's
// address as its difference from ours, a dot and an extension. We name our
// outbound bundles from our side; an inbound bundle was named by its sender
// from the sender's side, so the same digits read the other way round.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace fardel {

// The eight lower-case hexadecimal digits of our bundles for net/node:
// (ournet - net) and (ournode - node), each modulo 65536.
std::string bundlebase(int16_t net, int16_t node);

// The name of our bundle for net/node with extension `ext`.
std::string bundlename(int16_t net, int16_t node, const std::string& ext);

// True when `name` (as the directory search returns it) is a bundle name:
// eight upper-case hexadecimal digits, a dot and a one- to three-character
// extension of no blank and no lower-case letter. Gives the two 16-bit
// differences; on false they are left alone.
bool parsebundlename(const std::string& name, int16_t& netdiff, int16_t& nodediff);

// The node that our bundle `name` is for (what bundlename was given).
bool bundleto(const std::string& name, int16_t& net, int16_t& node);

// The node that our outbound bundle `name` is for, when it is one we may
// grow, list and announce: not a mailer's file (see ismailerfile), and
// for a net and node that can be (neither negative). Other programs' files
// with hexadecimal names, a mailer's status file named by a node's own
// address among them, read as bundles for such nodes otherwise.
bool ourbundle(const std::string& name, int16_t& net, int16_t& node);

// The node that sent the inbound bundle `name`.
bool bundlefrom(const std::string& name, int16_t& net, int16_t& node);

// The name beside it that an inbound bundle which can never give mail is
// set aside under, for the `k`-th try (from 0): its name as stored with
// ".bad" added, then ".bad.1", ".bad.2" and so on, as the tossers name the
// packets they set aside. No such name reads as a bundle's, so that no
// later run takes it.
std::string asidename(const std::string& native, int k);

// True when `native` is a name that `asidename` gives for an inbound
// bundle's name; that name, upper case, goes to `bundle`.
bool parseasidename(const std::string& native, std::string& bundle);

// DAY extension: two letters for the day of the week, then a base-36 digit
// that changes every 36 minutes (wrapping from 21:36 on).
std::string dayext(const localtm& t);

// BASE36 extension: 1440 * day of month + minute of the day in three base-36
// digits. It repeats from month to month.
std::string base36ext(const localtm& t);

// The extension tried after `ext` when a name is taken: a DAY one counts on
// in its third character only (Z wraps to 0), keeping its day; any other in
// all three, as a base-36 number (ZZZ wraps to 000).
std::string nextext(const std::string& ext, bool day);

// True when `ext` (any case) is the extension of one of the mailer's
// control files: flow files, busy files, netmail packets, requests, the
// status files of the mailers that share an outbound, point directories.
bool isctlext(const std::string& ext);

// True when `ext` is a control file's or a bare packet's (PKT): in BSO mode
// no bundle has it, since the mailer or the inbound job would take the
// bundle for something else.
bool isreservedext(const std::string& ext);

// True when, in BSO mode, `name` is one of the mailer's control files or a
// bare packet, and so never a bundle, however much its name looks like one.
bool ismailerfile(const std::string& name);

}  // namespace fardel
