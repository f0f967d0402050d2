#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Renders the main screens of a run into docs/pictures/*.png with vulm-pc
# --png, flashing examples/v106.vrd onto the default machine's drive. Each
# picture is the screen at the moment its run stops: at a key wait the
# script has no key for (status 125) or at a virtual time limit (124).
#   scripts/make-pictures.sh              uses build/default (what is missing built first)
#   VULM_PC=path/to/vulm-pc scripts/make-pictures.sh
#   VULM_FONT=font.psf.gz ...             another 8x16 console font
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/common.sh

vulm_pc="${VULM_PC:-build/default/vulm-pc}"
if [ -z "${VULM_PC:-}" ]; then
  build_missing default vulm-pc
fi

out=docs/pictures
mkdir -p "$out"

# A plain ATAPI drive where the TALMERO drive would be: the not-a-drive screen.
plain_atapi=examples/machines/plain_atapi.toml

# picture NAME EXPECTED-STATUS [vulm-pc options] -- [vulm words]
picture() {
  local name="$1" expected="$2"
  shift 2
  local status=0
  "$vulm_pc" --dir examples --png "$out/$name.png" "$@" >/dev/null || status=$?
  if [ "$status" != "$expected" ]; then
    echo "make-pictures: $name: vulm-pc ended with $status, not $expected" >&2
    exit 1
  fi
  echo "wrote $out/$name.png"
}

picture device-probe 125 -- v106
picture confirmation 125 --keys "2" -- v106
picture link-check 124 --keys "2 y" --timeout 1450 -- v106
picture programming 124 --keys "2 y" --timeout 3100 -- v106
picture done 125 --keys "2 y" -- v106
picture diagnostic 125 --keys "2 y" -- v106 dbg
picture not-a-drive 125 --machine "$plain_atapi" --keys "2 y" -- v106
