#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages of one or more sets, only those missing:
#   scripts/setup.sh [SET...]              install (default: test, every set)
#   scripts/setup.sh --list SET...         print the sets' packages, one a line
#   scripts/setup.sh --missing SET...      print those not installed yet
#   scripts/setup.sh --unavailable SET...  print why a set cannot be had on this
#                                          architecture (nothing when it can)
#   scripts/setup.sh --sets                the sets and what each is for
# Installs as root, or through sudo; apt-get runs non-interactively with its
# output on the terminal (and in build/setup/apt.log). The DOS tool chain and
# DOSBox are left out where the architecture has none; the DOS checks then
# say they were skipped. Fails loudly when it cannot install, naming the
# packages. VULM_SETUP_UPDATED=1 leaves out apt-get update (the test command
# has run it once already).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh

# Packages in groups, one a line; a set (below) is a list of groups.
programs=(# the programs themselves: the release preset (nasm: the boot media's starter)
  cmake
  ninja-build
  g++
  nasm
  pkg-config
  libtomlplusplus-dev
  libcli11-dev
  libunicorn-dev
  libncurses-dev
  libpng-dev
  zlib1g-dev
  nlohmann-json3-dev
)
develop=(# the default preset's tests and benchmarks
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
)
host_tools=(# what the host tests run: fonts, tmux, the format and golden checks, the package,
  # the starter media booted on the virtual PC (mtools, xorriso, faketime)
  kbd
  console-data
  tmux
  clang-format
  python3
  git
  help2man
  dpkg-dev
  file
  mtools
  xorriso
  faketime
)
dos_build=(# 16-bit code with the host g++: amd64 and i386 only
  g++-multilib
)
dosbox=(# amd64 and i386 only
  dosbox
  python3
)
dosx=(
  nodejs
  npm
  genisoimage
)
qemu=(
  qemu-system-x86
  python3
)
bochs=(
  bochs
  bochs-term
  bochsbios
  vgabios
  syslinux
  mtools
  dosfstools
  python3
)
memcheck=(
  valgrind
)
fuzz=(
  clang
  libclang-rt-14-dev
)
boot=(# vulm-mkboot's image: GRUB for BIOS and UEFI, the ISO and FAT tools, the
  # initramfs, the clock held for a reproducible image
  grub-common
  grub-pc-bin
  grub-efi-amd64-bin
  xorriso
  mtools
  cpio
  xz-utils
  faketime
)
boot_tests=(# the boot tests (tests/boot) in QEMU under UEFI too
  ovmf
)
starter=(# vulm-mkboot's floppy, CD and USB media: FAT and ISO tools, the clock held,
  # and booted in QEMU and Bochs
  mtools
  xorriso
  faketime
  qemu-system-x86
  bochs
  bochsbios
  vgabios
  python3
)
qemu_drive=(# QEMU built from Debian's source with the TALMERO drive (qemu/build.sh)
  meson
  ninja-build
  gcc
  pkg-config
  libglib2.0-dev
  libpixman-1-dev
  libfdt-dev
  flex
  bison
  quilt
  dpkg-dev
  xz-utils
)
package=(# scripts/package.sh and its checks
  dpkg-dev
  file
  help2man
  lintian
)

# A set: its name, its groups, what it is for.
declare -A set_groups=() set_purpose=()
set_names=()
define_set() {
  set_names+=("$1")
  set_groups[$1]=$2
  set_purpose[$1]=$3
}
define_set demo "programs" "building and running vulm, the release preset (scripts/demo.sh)"
define_set build "programs develop" \
  "the developer build with tests and benchmarks, the default preset (scripts/build.sh)"
define_set host "programs develop host_tools dos_build" \
  "the host tests, vulm.com included for the equality suite"
define_set asan "programs develop host_tools dos_build" \
  "the host tests under AddressSanitizer and UndefinedBehaviorSanitizer"
define_set memcheck "programs develop memcheck" "one whole flash under valgrind (scripts/memcheck.sh)"
define_set dos "programs dos_build dosbox" "vulm.com and its DOSBox tests (scripts/test-dos.sh)"
define_set dosx "programs develop dos_build dosx" \
  "vulm.com in DOSBox-X, from the npm registry (scripts/test-dosx.sh)"
define_set qemu "programs develop qemu" "the host channels against QEMU's IDE (scripts/test-qemu.sh)"
define_set bochs "programs develop bochs" "the host channels against Bochs's IDE (scripts/test-bochs.sh)"
define_set fuzz "programs fuzz" "the libFuzzer targets (scripts/fuzz.sh)"
define_set boot "programs boot" "building and running vulm-mkboot"
define_set boot-tests "programs develop qemu boot boot_tests" \
  "vulm-mkboot's media booted in QEMU (scripts/test-boot.sh)"
define_set starter "programs develop dos_build starter" \
  "vulm-mkboot's floppy, CD and USB media booted in QEMU and Bochs (scripts/test-starter.sh)"
define_set qemu-drive "programs develop dos_build qemu qemu_drive boot boot_tests" \
  "QEMU with the TALMERO drive, its guests and the boot medium on it (scripts/test-qemu-drive.sh)"
define_set package "programs dos_build package" \
  "the Debian package and lintian (scripts/package.sh, scripts/test-package.sh)"
set_purpose[test]="every set: the test command (scripts/test.sh)"

usage() {
  echo "usage: scripts/setup.sh [SET...] | --list SET... | --missing SET... | --unavailable SET... | --sets" >&2
  echo "sets: ${set_names[*]} test" >&2
  exit 1
}

# The packages of one set, in order, each once.
packages_of() {
  local groups group
  if [ "$1" = test ]; then
    groups=$(for s in "${set_names[@]}"; do echo "${set_groups[$s]}"; done)
  else
    groups=${set_groups[$1]}
  fi
  for group in $groups; do
    case "$group" in
      dos_build | dosbox) ! dos_unavailable >/dev/null || continue ;;
    esac
    local -n list=$group
    printf '%s\n' "${list[@]}"
  done
}

package_list() {
  local s
  for s in "$@"; do packages_of "$s"; done | awk 'NF && !seen[$0]++'
}

installed() {
  # A nodejs from elsewhere (NodeSource) carries its own npm and conflicts
  # with Debian's: any npm on the path will do.
  if [ "$1" = npm ] && command -v npm >/dev/null 2>&1; then
    return 0
  fi
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing_packages() {
  local p list
  list=$(package_list "$@")
  for p in $list; do installed "$p" || echo "$p"; done
}

mode=install
case "${1:-}" in
  --list | --missing | --unavailable)
    mode=${1#--}
    shift
    [ $# -ge 1 ] || usage
    ;;
  --sets)
    for s in "${set_names[@]}" test; do printf '  %-11s %s\n' "$s" "${set_purpose[$s]}"; done
    exit 0
    ;;
  -h | --help)
    sed -n '3,15p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*) usage ;;
esac
[ $# -ge 1 ] || set -- test
for s in "$@"; do
  if [ "$s" != test ] && [ -z "${set_groups[$s]:-}" ]; then
    echo "setup: no set named $s" >&2
    usage
  fi
done

case "$mode" in
  list)
    list=$(package_list "$@")
    echo "$list"
    exit 0
    ;;
  missing)
    list=$(missing_packages "$@")
    [ -z "$list" ] || echo "$list"
    exit 0
    ;;
  unavailable)
    for s in "$@"; do
      case "$s" in
        dos | dosx) dos_unavailable || true ;;
      esac
    done | head -n 1
    exit 0
    ;;
esac

list=$(missing_packages "$@")
read -r -a missing <<<"$(echo $list)"
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [[ " $* " == *" test "* ]] && dos_unavailable >/dev/null; then
  echo "setup: $(dos_unavailable): the DOS checks will be skipped"
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo env) # sudo resets the environment: env passes it on
else
  echo "setup: missing ${missing[*]} and no root rights to install them: as root, apt-get install ${missing[*]}" >&2
  exit 1
fi
# Nothing may wait for an answer: no terminal input, no debconf questions,
# configuration files kept as they are.
apt=("${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get -y -q
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
# In the clone, not at a fixed name in /tmp, where anyone may have put a
# link for root to follow.
log=build/setup/apt.log
{ mkdir -p build/setup && : >>"$log"; } 2>/dev/null || log=/dev/null
if [ "${VULM_SETUP_UPDATED:-0}" != 1 ] &&
  ! "${apt[@]}" update </dev/null 2>&1 | tee -a "$log"; then
  echo "setup: apt-get update failed (its output is above and in $log): reach Debian's archive, then apt-get install ${missing[*]}" >&2
  exit 1
fi
if ! "${apt[@]}" install --no-install-recommends "${missing[@]}" </dev/null 2>&1 | tee -a "$log"; then
  echo "setup: apt-get could not install ${missing[*]} (its output is above and in $log): apt-get install ${missing[*]}" >&2
  exit 1
fi
