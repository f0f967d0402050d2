#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vulm.com in DOSBox-X: builds the dos preset (vulm.com and our DOS tools) and
# vulm-pc if it is missing, installs the npm package emulators at its pinned
# version into build/dos/dosx (never into the repository), and runs the
# CTest label dosx. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly EMULATORS_VERSION=8.4.2
modules=build/dos/dosx

# vulm.com needs the DOS tool chain (g++ -m16 with multilib): amd64 and i386
# only; elsewhere the checks are skipped, and say so.
arch=${VULM_SETUP_ARCH:-$(dpkg --print-architecture 2>/dev/null || uname -m)}
case "$arch" in
  amd64 | i386 | x86_64) ;;
  *)
    echo "test-dosx: skipped: no DOS tool chain (g++-multilib) on $arch"
    exit 0
    ;;
esac

for tool in node npm; do
  command -v "$tool" >/dev/null 2>&1 || { echo "test-dosx: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
command -v genisoimage >/dev/null 2>&1 || command -v xorrisofs >/dev/null 2>&1 ||
  { echo "test-dosx: genisoimage or xorriso is missing (scripts/setup.sh installs it)" >&2; exit 1; }

cmake --preset dos >/dev/null
cmake --build --preset dos
if [ ! -x build/default/vulm-pc ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target vulm-pc
fi

installed=$(node -p "require('./$modules/node_modules/emulators/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$EMULATORS_VERSION" ]; then
  echo "test-dosx: installing emulators@$EMULATORS_VERSION into $modules"
  mkdir -p "$modules"
  npm install --prefix "$modules" --no-save --no-package-lock --no-audit --no-fund \
    --loglevel=error "emulators@$EMULATORS_VERSION" >/dev/null
fi

ctest --test-dir build/dos -L dosx --output-on-failure "$@"
