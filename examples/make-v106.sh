#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds examples/v106.vrd from the example image with mkvrd pack:
# version 1.06, flash ID 0x5441, 128-byte pages, marked as an example (vulm-hw
# and vulm-mkboot refuse it: its bytes are made up).
#   examples/make-v106.sh           write examples/v106.vrd
#   examples/make-v106.sh --verify  only check that the file in the tree is what it builds
# MKVRD names the mkvrd binary (default: build/default/mkvrd, built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
mkvrd="${MKVRD:-build/default/mkvrd}"
if [ ! -x "$mkvrd" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target mkvrd
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 examples/example_image.py "$work/v106.bin"
"$mkvrd" pack "$work/v106.bin" -o "$work/v106.vrd" --version 1.06 --flash-id 0x5441 --page 128 \
  --example
"$mkvrd" check "$work/v106.vrd" >/dev/null
if [ "${1:-}" = "--verify" ]; then
  if cmp -s "$work/v106.vrd" examples/v106.vrd; then
    echo "examples/v106.vrd is up to date"
  else
    echo "examples/v106.vrd differs from what examples/make-v106.sh builds" >&2
    exit 1
  fi
else
  cp "$work/v106.vrd" examples/v106.vrd
  echo "wrote examples/v106.vrd"
fi
