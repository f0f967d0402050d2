#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package as a user gets it: cpack -G DEB from a build folder,
# unpacked with dpkg-deb -x into a scratch root, and the four programs run
# from there: --version, and a whole flash of the installed example. Its
# control fields, copyright and changelog, and what each program links.
# (lintian and the rebuild that must give the same bytes: scripts/test-package.sh.)
#   tests/package/test_package.sh BUILD_DIR
# Exit status 77 (skipped) without dpkg-deb or cpack's DEB tools.
set -uo pipefail
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "package test skipped: $tool is missing (scripts/setup.sh test installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/checks.sh"

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL cpack -G DEB"
  exit 1
fi
deb=$(ls "$work"/out/*.deb)
root="$work/root"
dpkg-deb -x "$deb" "$root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

for lib in libc6 libstdc++6 libncursesw6 libpng16-16 libtomlplusplus3; do
  check "depends on $lib" grep -q "$lib" <<<"$depends"
done
# The four programs, and every other the package installs.
programs=$(printf '%s\n' vulm vulm-pc vulm-hw mkvrd $(ls "$root/usr/bin") | awk '!seen[$0]++')
# Stripped as dh_strip strips: no symbols, debug information or .comment.
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = 177ELF ]; }
stripped() { ! is_elf "$1" || ! readelf -S "$1" | grep -qE '[.](symtab|debug_info|comment)'; }
for program in $programs; do
  check "$program is there" test -x "$root/usr/bin/$program"
  check "$program is stripped" stripped "$root/usr/bin/$program"
  check "$program --version" sh -c \
    "'$root/usr/bin/$program' --version | grep -qx '$program.* $version'"
  check "man page $program.1" gzip -t "$root/usr/share/man/man1/$program.1.gz"
  check "bash completion for $program" \
    grep -q "complete -F .* $program\$" "$root/usr/share/bash-completion/completions/$program"
done
check "README under share/doc/vulm" test -f "$root/usr/share/doc/vulm/README.md"
check "a DEP-5 copyright file" grep -qx \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$root/usr/share/doc/vulm/copyright"
check "the changelog, its latest entry this version" sh -c \
  "gunzip -c '$root/usr/share/doc/vulm/changelog.gz' | head -n 1 | grep -q '^vulm ($version) '"

# Each program links only what it uses: the CPU (Unicorn) only vulm-cpu,
# which runs vulm.com (no other program links it: below), mkvrd nothing of
# the terminal or pictures.
lacks() { ! grep -qE "$1" <<<"$2"; }
needed() { readelf -d "$root/usr/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
check "vulm-cpu links Unicorn for vulm.com" grep -q "^libunicorn" <<<"$(needed libexec/vulm/vulm-cpu)"
check "vulm-cpu is stripped" stripped "$root/usr/libexec/vulm/vulm-cpu"
check "mkvrd links no Unicorn, ncurses or libpng" lacks "unicorn|ncurses|png" "$(needed bin/mkvrd)"
if [ -f "$root/usr/bin/vulm-mkboot" ]; then
  check "the installed vulm-mkboot names no path of the build" \
    lacks "$build" "$(cat "$root/usr/bin/vulm-mkboot")"
fi
for part in "$root"/usr/lib/vulm/boot/*; do
  [ -e "$part" ] || continue
  check "the boot medium's ${part##*/} is stripped" stripped "$part"
done

# The control fields: console-data only suggested (it asks a question when
# installed), every program and vulm.com when packaged named, a maintainer
# whose address is not this machine's.
check "nothing recommended" test -z "$(dpkg-deb -f "$deb" Recommends)"
check "console-data suggested" grep -q "console-data" <<<"$(dpkg-deb -f "$deb" Suggests)"
description=$(dpkg-deb -f "$deb" Description)
for program in $(ls "$root/usr/bin"); do
  check "the description names $program" grep -q "^  $program  *- " <<<"$description"
done
if [ -f "$root/usr/share/vulm/dos/vulm.com" ]; then
  check "the description names vulm.com" grep -q "^  vulm.com  *- " <<<"$description"
else
  check "the description has no vulm.com without it" lacks vulm.com "$description"
fi
maintainer=$(dpkg-deb -f "$deb" Maintainer)
check "a maintainer with a mail domain" grep -qE "<[^@>]+@[a-z0-9-]+([.][a-z0-9-]+)+>" <<<"$maintainer"
check "a maintainer somewhere else than localhost" lacks localhost "$maintainer"
for file in v106.vrd demo-machine.toml machines/default.toml; do
  check "share/vulm/$file" test -f "$root/usr/share/vulm/$file"
done

dos_com=$(sed -n 's/^VULM_DOS_COM:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -f "$dos_com" ]; then
  check "share/vulm/dos/vulm.com" cmp -s "$dos_com" "$root/usr/share/vulm/dos/vulm.com"
  check "share/vulm/dos/vulm.map beside it" cmp -s "${dos_com%.com}.map" \
    "$root/usr/share/vulm/dos/vulm.map"
else
  check "no share/vulm/dos without the DOS build" test ! -e "$root/usr/share/vulm/dos"
fi

check "libexec/vulm/vulm-cpu is there" test -x "$root/usr/libexec/vulm/vulm-cpu"
for program in vulm vulm-pc vulm-hw mkvrd; do
  check "$program does not link Unicorn" sh -c \
    "! readelf -d '$root/usr/bin/$program' | grep -q 'NEEDED.*unicorn'"
done

examples=$("$root/usr/bin/vulm" --example)
check "vulm --example finds the installed example" test "$examples" = "$root/usr/share/vulm"

# A whole flash of the installed example, as the unpacked vulm-pc runs it.
"$root/usr/bin/vulm-pc" --dir "$examples" --state "$work/state" --report "$work/run.json" \
  --keys "2 y x@100000000" --timeout 200000000 -- v106 2>"$work/stderr.txt"
status=$?
check "the flash ends with 0" test "$status" -eq 0
check "the drive committed 1.06" grep -q '"version": "1.06", "committed": true' "$work/run.json"
check "the end line says done" grep -qx \
  "vulm-pc: status 0: flashed 1.06: the drive reported the end of programming" "$work/stderr.txt"

# The same flash by the installed vulm.com, which the unpacked vulm-pc hands
# to the installed vulm-cpu: the last screen as the host build's, colour too.
if [ -f "$dos_com" ]; then
  "$root/usr/bin/vulm-pc" --dir "$examples" --keys "2 y x@100000000" --timeout 200000000 \
    --screen "$work/host.screen" -- v106 2>/dev/null
  "$root/usr/bin/vulm-pc" --com "$root/usr/share/vulm/dos/vulm.com" --dir "$examples" \
    --keys "2 y x@100000000" --timeout 200000000 --screen "$work/com.screen" -- v106 \
    2>"$work/com-stderr.txt"
  status=$?
  check "the installed vulm.com's flash ends with 0" test "$status" -eq 0
  check "its last screen is the host build's" cmp -s "$work/host.screen" "$work/com.screen"
fi

# The installed vulm-mkboot writes a floppy that starts the installed
# VULM.COM, from the starter installed beside it (where mtools is there).
if [ -f "$root/usr/lib/vulm/boot/starter.bin" ] && [ -f "$root/usr/share/vulm/dos/vulm.com" ] &&
  command -v mformat >/dev/null 2>&1 && command -v faketime >/dev/null 2>&1; then
  "$root/usr/bin/mkvrd" unpack "$examples/v106.vrd" -o "$work/image.bin" >/dev/null
  "$root/usr/bin/mkvrd" pack "$work/image.bin" -o "$work/v106.vrd" --version 1.06 \
    --flash-id 0x5441 >/dev/null
  check "the installed vulm-mkboot writes a floppy with no DOS" \
    "$root/usr/bin/vulm-mkboot" "$work/v106.vrd" --medium floppy -o "$work/floppy.img"
  check "its VULM.COM is the installed one" sh -c "mcopy -n -i '$work/floppy.img' ::/VULM.COM \
    '$work/on-floppy.com' && cmp -s '$work/on-floppy.com' '$root/usr/share/vulm/dos/vulm.com'"
  check "its starter is the installed one" sh -c "cmp -s -i 512:0 -n \
    $(stat -c %s "$root/usr/lib/vulm/boot/starter.bin") '$work/floppy.img' \
    '$root/usr/lib/vulm/boot/starter.bin'"
else
  echo "skipped: the installed vulm-mkboot's floppy (no starter or vulm.com packaged, or no mtools)"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
