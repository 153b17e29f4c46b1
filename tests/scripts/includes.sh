#!/bin/sh
# Includes run one way: the entry points in src/main/ sit on top of src/app/, which sits on the
# core and the platform layer; neither of those includes anything from src/app/ or src/main/.
set -eu
cd "$1/src"
wrong=$({
  grep -rlE '#include "(app|main)/' archive patch journal extract inspect common platform
  grep -rl '#include "main/' app
} || true)
[ -z "$wrong" ] || { echo "includes from a layer above its own:"; echo "$wrong"; exit 1; }
