#!/bin/sh
# Writes a small music library of mixed files into FOLDER: the kinds a real
# one holds, for the demo. Usage: make-library.sh FOLDER
#
#   Album/01 Mislabelled.mp3    laid out as ID3v2.3, stamped 2.4: to repair to 3
#   Album/02 Genuine v2.4.mp3   laid out as ID3v2.4, labelled so: to leave alone
#   Album/03 Blind repair.mp3   a v2.4 tag relabelled 3 by mistake: to undo, to 4
#   Album/04 Right v2.3.mp3     laid out as ID3v2.3, labelled so
#   Album/cover.jpg             no tag at all
set -eu
folder=$1/Album
mkdir -p "$folder"

byte() { printf "\\$(printf %03o "$1")"; }
u32be() { byte $(($1 >> 24 & 255)); byte $(($1 >> 16 & 255)); byte $(($1 >> 8 & 255)); byte $(($1 & 255)); }
synchsafe() { byte $(($1 >> 21 & 127)); byte $(($1 >> 14 & 127)); byte $(($1 >> 7 & 127)); byte $(($1 & 127)); }

# A frame's size as its layout stores it: plain 32 bits in 2.3, synchsafe in 2.4.
size() { if [ "$1" = 2.3 ]; then u32be "$2"; else synchsafe "$2"; fi; }

# A text frame: ID, size, two flag bytes, ISO-8859-1 marker, text.
text_frame() { printf %s "$2"; size "$1" $((${#3} + 1)); byte 0; byte 0; byte 0; printf %s "$3"; }

# A comment of 128 bytes or more: where the two layouts' sizes part.
comment="This comment is longer than 127 bytes, so that its size reads differently as a plain \
32-bit number (ID3v2.3) and as a synchsafe one (ID3v2.4)."
comment_frame() {
  printf COMM; size "$1" $((${#comment} + 5)); byte 0; byte 0; byte 0; printf eng; byte 0
  printf %s "$comment"
}

# song FILE LABEL LAYOUT TITLE: a tag of that layout stamped LABEL, then silence.
song() {
  frames=$(mktemp)
  { text_frame "$3" TIT2 "$4"; text_frame "$3" TPE1 "id3v23fix sample"; comment_frame "$3"; } > "$frames"
  padding=64
  {
    printf ID3; byte "$2"; byte 0; byte 0; synchsafe $(($(wc -c < "$frames") + padding))
    cat "$frames"
    head -c $padding /dev/zero
    # Four silent MPEG-1 Layer III frames: 128 kbit/s, 44.1 kHz, 417 bytes each.
    for _ in 1 2 3 4; do byte 255; byte 251; byte 144; byte 100; head -c 413 /dev/zero; done
  } > "$folder/$1"
  rm -f "$frames"
}

song "01 Mislabelled.mp3" 4 2.3 "Mislabelled"
song "02 Genuine v2.4.mp3" 4 2.4 "Genuine v2.4"
song "03 Blind repair.mp3" 3 2.4 "Blind repair"
song "04 Right v2.3.mp3" 3 2.3 "Right v2.3"
{ byte 255; byte 216; byte 255; byte 224; printf 'not a tag'; } > "$folder/cover.jpg"
