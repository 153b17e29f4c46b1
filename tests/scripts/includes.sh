#!/bin/sh
# Includes run one way. The library (lib/) includes nothing of the programs; programs/main/
# holds the entry points, which sit on programs/cli/, and nothing below includes them. Every
# folder of lib/ and programs/ is checked, so that a room added later is held to the same rule.
set -eu
cd "$1"
wrong=$({
  grep -rlE '#include "(cli|main|process)/' lib
  grep -rl '#include "main/' programs/cli programs/process
  grep -rl '#include "cli/' programs/process
} || true)
[ -z "$wrong" ] || { echo "includes from a layer above its own:"; echo "$wrong"; exit 1; }
# The command line is the library's first client: it runs the modes through include/ alone, and
# its process (standard streams, stop signals, console, wmain's arguments), its own failures and
# its modes are its own, under programs/. Of lib/ it includes nothing at all.
private=$(grep -rhoE '#include "[^"]+"' programs |
  sed -E 's/#include "(.*)"/\1/' | sort -u | while read -r header; do
    case "$header" in
      cli/* | main/* | process/*) ;;
      *) echo "$header" ;;
    esac
  done
  grep -rhoE '#include <[^>]+>' programs | sed -E 's/#include <(.*)>/\1/' | sort -u |
    while read -r header; do [ ! -f "lib/$header" ] || echo "$header"; done)
[ -z "$private" ] || { echo "programs/ past the public API:"; echo "$private"; exit 1; }
# Every include of ours names a file that is there, under lib/ or programs/.
missing=$(grep -rhoE '#include "[a-z_]+/[a-z_0-9/]+\.hpp"' lib programs | sort -u |
  sed -E 's/#include "(.*)"/\1/' | while read -r header; do
    [ -f "lib/$header" ] || [ -f "programs/$header" ] || echo "$header"
  done)
[ -z "$missing" ] || { echo "includes of files that are not there:"; echo "$missing"; exit 1; }
