#!/bin/sh
# Makes a small library of mixed files in FOLDER, lists it, repairs it with
# --fix, and lists it again, showing each command as it runs it.
# Usage: demo.sh SCANNER FOLDER
set -eu
scanner=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") folder=$2
rm -rf "$folder"
mkdir -p "$folder"
sh "$(dirname "$0")/make-library.sh" "$folder/Music"
cd "$folder"
for options in "" "--fix " ""; do
  echo "\$ id3v23scan ${options}Music"
  "$scanner" $options Music
  echo
done
