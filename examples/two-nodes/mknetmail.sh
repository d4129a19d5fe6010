#!/bin/sh
# Writes the example netmail area (netmail/*.MSG) byte by byte: a 190-byte
# stored-message header, then the text and its NUL. Run it from anywhere;
# the files are written beside this script.
set -eu
cd "$(dirname "$0")"
mkdir -p netmail inbound
: >inbound/.keep

# A text field of $2 bytes: the text, then zero bytes to the width.
field() {
    printf '%s' "$1"
    head -c $(($2 - ${#1})) /dev/zero
}

# A 16-bit little-endian word.
word() {
    lo=$(($1 & 255))
    hi=$((($1 >> 8) & 255))
    printf "\\$(printf %03o "$lo")\\$(printf %03o "$hi")"
}

# msg FILE FROM TO SUBJECT DATE FROMNET FROMNODE TONET TONODE ATTR TEXT
msg() {
    {
        field "$2" 36
        field "$3" 36
        field "$4" 72
        field "$5" 20
        word 0        # times read
        word "$9"     # destination node
        word "$7"     # origin node
        word 0        # cost
        word "$6"     # origin net
        word "$8"     # destination net
        head -c 8 /dev/zero
        word 0        # reply to
        word "${10}"  # attributes
        word 0        # next reply
        printf '%b' "${11}"
        head -c 1 /dev/zero
    } >"netmail/$1"
}

# Private, local: packed for 250/7 and marked Sent.
msg 1.MSG "Sysop" "Joe Miller" "Meeting on Friday" "20 Dec 24  18:02:11" 250 5 250 7 0x0101 \
    'Hi Joe,\r\rthe club meets on Friday at eight.\r\r--- Sysop\r'
# Kill when sent: packed for 250/7, then deleted.
msg 2.MSG "Sysop" "Joe Miller" "Re: the new nodelist" "21 Dec 24  09:45:00" 250 5 250 7 0x0180 \
    'Joe,\r\rthe new list is on the board now.\r\r--- Sysop\r'
# Crash mail: waits until a run with /c.
msg 3.MSG "Sysop" "Ann Baker" "Urgent: link down" "21 Dec 24  10:01:30" 250 5 251 1 0x0102 \
    'Ann,\r\rour link to 300/2 is down since this morning.\r'
# Lower-case file name, like the ones other programs write: packed for 251/1.
msg 4.msg "Sysop" "Ann Baker" "Hello" "21 Dec 24  10:03:52" 250 5 251 1 0x0100 \
    'Hello Ann,\r\rhow is the new modem?\r'
# In transit from 300/2 to 250/9: packed with a Via line, then deleted.
msg 5.MSG "Bob Stone" "Eve Carter" "Passing through" "19 Dec 24  22:17:05" 300 2 250 9 0x0020 \
    'Eve,\r\rthis one travels through 250/5.\r'
