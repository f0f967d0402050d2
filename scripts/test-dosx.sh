#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vulm.com in DOSBox-X: builds what is missing of the dos preset (vulm.com
# and our DOS tools) and of vulm-pc, installs the npm package emulators at
# its pinned version from the npm registry into build/dos/dosx (never into
# the repository; once, then kept), and runs the CTest label dosx. Extra
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh

readonly EMULATORS_VERSION=8.4.2
modules=build/dos/dosx

# vulm.com needs the DOS tool chain (g++ -m16 with multilib): amd64 and i386
# only; elsewhere the checks are skipped, and say so.
if reason=$(dos_unavailable); then
  echo "test-dosx: skipped: $reason"
  exit 0
fi

require test-dosx dosx
build_missing dos
build_missing default vulm-pc

installed=$(node -p "require('./$modules/node_modules/emulators/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$EMULATORS_VERSION" ]; then
  registry=$(npm config get registry 2>/dev/null || echo "https://registry.npmjs.org/")
  echo "test-dosx: installing emulators@$EMULATORS_VERSION from $registry into $modules"
  mkdir -p "$modules"
  if ! npm install --prefix "$modules" --no-save --no-package-lock --no-audit --no-fund \
      --loglevel=error "emulators@$EMULATORS_VERSION" >/dev/null; then
    echo "test-dosx: npm could not install emulators@$EMULATORS_VERSION from $registry (npm's messages are above)" >&2
    note "npm could not fetch emulators@$EMULATORS_VERSION: reach $registry (a proxy: npm config set proxy URL; a private CA: NODE_EXTRA_CA_CERTS=FILE)"
    exit 1
  fi
fi

ctest --test-dir build/dos -L dosx --output-on-failure "$@"
