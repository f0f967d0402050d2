#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package's checks: builds it with scripts/package.sh, holds it to
# lintian (no error and no warning; a tag told to pass needs a comment above
# it, in its block, in packaging/lintian-overrides saying why), then builds
# it once more from nothing in build/package-again, with another umask, time
# zone and locale, and compares the two byte for byte. On 2 cores the second build
# is about a minute and a half; lintian some 20 seconds.
# Ends with one line: what passed, or what did not.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh

problems=()
fail_now() {
  echo "test-package: $1" >&2
  note "$1"
  exit 1
}

require test-package package || exit 1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
scripts/package.sh | tee "$log" || fail_now "scripts/package.sh failed"
deb=$(tail -n 1 "$log")
[ -f "$deb" ] || fail_now "scripts/package.sh wrote no package ($deb)"

# The changelog as packaged, read as dpkg reads it.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vulm/changelog.gz | gunzip >"$log"
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l "$log" -S Version)
[ "$version" = "$changelog_version" ] ||
  problems+=("the package is $version, packaging/changelog's latest entry ${changelog_version:-unreadable}")

echo "test-package: lintian $deb"
lintian --info --pedantic --fail-on error,warning "$deb" || problems+=("lintian found errors or warnings")
if [ -f packaging/lintian-overrides ]; then
  # Each tag under a comment, in a block that a blank line ends.
  unexplained=$(awk '/^[[:space:]]*#/ { reason = 1; next }
                     !NF { reason = 0; next }
                     !reason' packaging/lintian-overrides)
  [ -z "$unexplained" ] ||
    problems+=("overrides without a comment saying why: $(echo "$unexplained" | tr '\n' ' ')")
fi

# The second build differs from the first in every way a rebuild may:
# folder, time, umask, time zone and locale.
again=build/package-again
rm -rf "$again"
echo "test-package: the same package again, built from nothing in $again"
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 scripts/package.sh --work "$again") |
  tee "$log" || problems+=("the second build failed")
second=$(tail -n 1 "$log")
if [ -f "$second" ] && ! cmp "$deb" "$second"; then
  problems+=("two builds of one commit differ: $deb and $second")
  for d in "$deb" "$second"; do dpkg-deb -c "$d" >"$d.contents"; done
  diff "$deb.contents" "$second.contents" | head -n 20
  rm -rf "$again/unpacked" && mkdir -p "$again/unpacked"
  dpkg-deb -R "$deb" "$again/unpacked/first" && dpkg-deb -R "$second" "$again/unpacked/second"
  diff -r "$again/unpacked/first" "$again/unpacked/second" | head -n 20
fi

if [ ${#problems[@]} -ne 0 ]; then
  for p in "${problems[@]}"; do echo "test-package: $p" >&2; done
  note "$(printf '%s; ' "${problems[@]}" | sed 's/; $//')"
  echo "test-package: failed"
  exit 1
fi
echo "test-package: $(basename "$deb"): lintian clean, the same byte for byte when built again"
