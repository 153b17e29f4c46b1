#!/bin/sh
# The manual renders without a single warning from man or groff.
set -eu
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
MANWIDTH=80 man -E UTF-8 -l "$1" | grep -q -- '--dry-run'
