#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The package as a new user installs it, in a fresh minimal Debian root
# (debootstrap --variant=minbase): `apt-get install -y ./vulm_*.deb` asks no
# question, the installed vulm-pc flashes its example, and `man vulm-hw`
# shows its page. To be sure the question check would see one, it then
# installs console-data the same way, which must ask. Runs as root and
# fetches the root from Debian's archive (some 60 MB, a few minutes), so it
# is no stage of the test command.
#   tests/package/install_in_fresh_root.sh PACKAGE.deb [SUITE [MIRROR]]
# SUITE defaults to bookworm, MIRROR to http://deb.debian.org/debian.
# Ends with "N failed"; debootstrap's log stays in the printed folder on
# failure.
set -uo pipefail
deb=${1:?usage: install_in_fresh_root.sh PACKAGE.deb [SUITE [MIRROR]]}
suite=${2:-bookworm}
mirror=${3:-http://deb.debian.org/debian}
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
[ "$(id -u)" -eq 0 ] || { echo "install_in_fresh_root: runs as root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null ||
  { echo "install_in_fresh_root: debootstrap is missing: apt-get install debootstrap" >&2; exit 1; }

work=$(mktemp -d /var/tmp/vulm-fresh-root.XXXXXX)
root=$work/root
cleanup() {
  umount "$root/proc" 2>/dev/null
  if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "files in $work"; fi
}
source "$(dirname "$0")/checks.sh"
trap cleanup EXIT

echo "install_in_fresh_root: debootstrap --variant=minbase $suite from $mirror"
start=$SECONDS
if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 20 "$work/debootstrap.log"
  failures=1
  echo "FAIL debootstrap"
  echo "1 failed"
  exit 1
fi
echo "     the root took $((SECONDS - start)) s"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# The readline front end of debconf writes each question it asks (a
# "Configuring PACKAGE" title, then the question) and, its input at an end,
# goes on; a package that asks nothing writes no such title.
asks_nothing() { ! grep -q "^Configuring " "$1"; }
in_root apt-get update -q >"$work/update.log" 2>&1 || { cat "$work/update.log"; }
start=$SECONDS
in_root env DEBIAN_FRONTEND=readline apt-get install -y "/tmp/$(basename "$deb")" \
  </dev/null >"$work/install.log" 2>&1
status=$?
echo "     apt-get install took $((SECONDS - start)) s: $(grep -m 1 "newly installed" "$work/install.log")"
check "apt-get install ./$(basename "$deb") ends with 0" test "$status" -eq 0
check "installing it asks nothing" asks_nothing "$work/install.log"
[ "$status" -eq 0 ] || tail -n 30 "$work/install.log"

in_root sh -c 'cd "$(vulm --example)" && vulm-pc --state /tmp/state --report /tmp/run.json \
  --keys "2 y x@100000000" --timeout 200000000 -- v106' >"$work/flash.log" 2>&1
check "the installed vulm-pc flashes its example" test $? -eq 0
check "the drive committed 1.06" grep -q '"version": "1.06", "committed": true' "$root/tmp/run.json"

in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q man-db </dev/null \
  >"$work/man-db.log" 2>&1
check "man vulm-hw shows the page" sh -c \
  "chroot '$root' env -i PATH=/usr/bin:/bin MANPAGER=cat MANWIDTH=80 man vulm-hw 2>&1 |
   grep -q 'flash the drive on this PC.s own IDE channel from Linux'"

# The check itself: console-data asks how to handle keymaps.
in_root env DEBIAN_FRONTEND=readline apt-get install -y console-data </dev/null \
  >"$work/console-data.log" 2>&1
check "installing console-data is seen to ask" grep -q "^Configuring " "$work/console-data.log"
echo "$failures failed"
[ "$failures" -eq 0 ]
