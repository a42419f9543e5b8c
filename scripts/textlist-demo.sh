#!/usr/bin/env bash
# Prepares the text list demo in a folder of its own: a copy of patches/demo/textlist-setlist.json and the
# list file it browses and edits, setlist.txt (twelve songs in two sets, a markup line heading each set
# and a ">|" item), generated here rather than kept in the repository. The render edits that file, so each
# run starts from a fresh folder.
# Usage: scripts/textlist-demo.sh FOLDER   then   voltkit render FOLDER/textlist-setlist.json --out FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:?usage: scripts/textlist-demo.sh FOLDER}
mkdir -p "$folder"
# The copy leaves out the patch's "prepare" line: voltkit refuses to run the patch where it lies.
grep -v '^  "prepare": ' patches/demo/textlist-setlist.json > "$folder/textlist-setlist.json"
{
  printf '>- set one -;\r\n'
  for song in "opening" "blue hour" "north road" "glass" "paper kites" ">|the long one"; do
    printf '%s;\r\n' "$song"
  done
  printf '>- set two -;\r\n'
  for song in "slow dance" "harbour lights" "second wind" "fireflies" "low tide" "goodnight"; do
    printf '%s;\r\n' "$song"
  done
} > "$folder/setlist.txt"
