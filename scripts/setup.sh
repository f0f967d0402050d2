#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages a purpose needs, only those missing:
#   scripts/setup.sh demo         what building and running vulm needs (scripts/demo.sh)
#   scripts/setup.sh test         everything: the demo's set and every test tool (the default)
#   scripts/setup.sh boot         what building and running vulm-mkboot needs
#   scripts/setup.sh --list demo  print a set, one package a line, and install nothing
# Installs as root, or through sudo; apt-get runs non-interactively with its
# output on the terminal (and in /tmp/vulm-apt.log). The DOS tool chain and
# DOSBox are left out where the architecture has none; the DOS checks then
# say they were skipped. Fails loudly when it cannot install.
set -euo pipefail

# One package a line, grouped by purpose.
build_packages=(
  cmake
  ninja-build
  g++
  pkg-config
  libtomlplusplus-dev
  libcli11-dev
  libunicorn-dev
  libncurses-dev
  libpng-dev
  zlib1g-dev
  nlohmann-json3-dev
)
# Needed by the demo beyond the build (nothing so far: vulm runs in the terminal).
demo_packages=(
)
test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  kbd
  console-data
  tmux
  clang
  clang-format
  libclang-rt-14-dev
  valgrind
  python3
  git
  help2man
  dpkg-dev
  file
  nodejs
  npm
  genisoimage
  # the host channels against QEMU's and Bochs's IDE (tests/qemu)
  qemu-system-x86
  bochs
  bochs-term
  bochsbios
  vgabios
  syslinux
  mtools
  dosfstools
)
# vulm-mkboot's image and its boot tests (tests/boot): GRUB for BIOS and UEFI,
# the ISO and FAT tools, the initramfs, the clock held for a reproducible
# image, the UEFI firmware for QEMU.
boot_packages=(
  grub-common
  grub-pc-bin
  grub-efi-amd64-bin
  xorriso
  mtools
  cpio
  xz-utils
  faketime
  ovmf
)
# 16-bit code with the host g++ and DOSBox: amd64 and i386 only.
dos_packages=(
  g++-multilib
  dosbox
)

usage() {
  echo "usage: scripts/setup.sh [demo|test|boot] | --list demo|test|boot" >&2
  exit 1
}

# The architecture the DOS tool chain needs, or empty when it is there.
arch=${VULM_SETUP_ARCH:-$(dpkg --print-architecture 2>/dev/null || uname -m)}
dos_missing_reason() {
  case "$arch" in
    amd64 | i386 | x86_64) ;;
    *) echo "no DOS tool chain (g++-multilib) or DOSBox package on $arch" ;;
  esac
}

package_set() {
  case "$1" in
    demo) printf '%s\n' "${build_packages[@]}" "${demo_packages[@]}" ;;
    boot) printf '%s\n' "${build_packages[@]}" "${boot_packages[@]}" ;;
    test)
      printf '%s\n' "${build_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}" \
        "${boot_packages[@]}"
      [ -n "$(dos_missing_reason)" ] || printf '%s\n' "${dos_packages[@]}"
      ;;
    *) usage ;;
  esac | sed '/^$/d'
}

purpose=test
case "${1:-}" in
  --list)
    [ $# -eq 2 ] || usage
    package_set "$2"
    exit 0
    ;;
  demo | test | boot) purpose=$1 ;;
  "") ;;
  *) usage ;;
esac

if [ "$purpose" = test ] && [ -n "$(dos_missing_reason)" ]; then
  echo "setup: $(dos_missing_reason): the DOS checks will be skipped"
fi

missing=()
while read -r p; do
  # A nodejs from elsewhere (NodeSource) carries its own npm and conflicts
  # with Debian's: any npm on the path will do.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done < <(package_set "$purpose")

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo env)  # sudo resets the environment: env passes it on
else
  echo "setup: missing packages (${missing[*]}) and no root rights to install them" >&2
  exit 1
fi
# Nothing may wait for an answer: no terminal input, no debconf questions,
# configuration files kept as they are.
apt=("${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get -y -q
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
log=/tmp/vulm-apt.log
: >"$log" 2>/dev/null || log=/dev/null
if ! "${apt[@]}" update </dev/null 2>&1 | tee -a "$log" ||
  ! "${apt[@]}" install --no-install-recommends "${missing[@]}" </dev/null 2>&1 | tee -a "$log"; then
  echo "setup: apt-get could not install ${missing[*]} (its output is above and in $log)" >&2
  exit 1
fi
