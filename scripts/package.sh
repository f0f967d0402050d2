#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package, from a fresh clone in one command: installs what
# packaging needs when it is missing (scripts/setup.sh package), builds
# vulm.com (the dos preset, where the architecture has the DOS tool chain),
# the boot medium's static vulm-hw and /init (the static preset) and the
# release preset with its man pages, and writes
# build/package/vulm_<version>_<architecture>.deb, whose path it prints last.
#   scripts/package.sh [--work DIR]
# --work DIR builds in DIR/dos, DIR/static and DIR/release and writes
# DIR/package/ instead of build/dos, build/static, build/release and
# build/package. The files' dates are SOURCE_DATE_EPOCH when it is set, else
# the date of packaging/changelog's latest entry: two packages of one commit
# are the same byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh

work=build
case "${1:-}" in
  "") ;;
  --work)
    [ $# -eq 2 ] || { echo "usage: scripts/package.sh [--work DIR]" >&2; exit 1; }
    work=$2
    ;;
  -h | --help)
    sed -n '3,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/package.sh [--work DIR]" >&2
    exit 1
    ;;
esac
mkdir -p "$work"
work=$(cd "$work" && pwd)

scripts/setup.sh package
# As dpkg-buildpackage does: the packager's umask would reach the package
# (cpack writes its archive members with the file modes it finds).
umask 0022
# A configure of its own each time: SOURCE_DATE_EPOCH and the folders are
# read then.
release_options=()
if ! dos_unavailable >/dev/null; then
  cmake --preset dos -B "$work/dos" >/dev/null
  cmake --build "$work/dos" --target vulm_com
  release_options+=(-DVULM_DOS_COM="$work/dos/vulm.com")
else
  echo "package: $(dos_unavailable): the package has no vulm.com"
fi
# The boot medium's parts that vulm-mkboot puts on its image.
cmake --preset static -B "$work/static" >/dev/null
cmake --build "$work/static" --target vulm-hw vulm-boot-init
release_options+=(-DVULM_MKBOOT_VULM_HW="$work/static/vulm-hw"
  -DVULM_MKBOOT_LAUNCHER="$work/static/vulm-boot-init")
cmake --preset release -B "$work/release" "${release_options[@]}" >/dev/null
cmake --build "$work/release"

rm -rf "$work/package"
cpack -G DEB --config "$work/release/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }
rm -rf "$work/package/_CPack_Packages"
ls "$work"/package/*.deb
