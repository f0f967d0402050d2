#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds QEMU with the TALMERO drive (ide-talmero): the source of Debian's
# own qemu package for this release, fetched through a private apt
# configuration (its own deb-src list made from the machine's archives, its
# own package lists and cache; the machine's sources stay as they are),
# unpacked with Debian's patches, then this folder's quilt series
# (patches/series), configured for x86_64 with the devices of devices.mak
# alone and built. Everything is under build/qemu-drive; the binary is
# build/qemu-drive/bin/qemu-system-x86_64, kept while the series, the device
# file, this script and the source package are the same.
#   qemu/build.sh          build what is out of date; prints the binary's path last
#   VULM_JOBS              build jobs (default: the processors, at most 4)
set -euo pipefail
cd "$(dirname "$0")/.."
here=qemu
work=$PWD/build/qemu-drive
apt_dir=$work/apt
bin=$work/bin/qemu-system-x86_64
mkdir -p "$work" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" \
  "$work/bin"

say() { echo "qemu-drive: $*" >&2; }
fail() {
  say "$*"
  exit 1
}
for tool in apt-get dpkg-source quilt meson ninja python3 cc; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh qemu-drive installs it)"
done

# The deb-src lines: every Debian archive of this release that the machine's
# own apt sources name, both formats (one-line and deb822).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "/etc/os-release names no release (VERSION_CODENAME)"
python3 - "$codename" >"$apt_dir/sources.list" <<'EOF'
import glob, re, sys
codename = sys.argv[1]
entries = []
def add(uri, suites, components, signed_by):
    for suite in suites:
        if suite == codename or suite.startswith(codename + "-"):
            option = " [signed-by=%s]" % signed_by if signed_by else ""
            line = "deb-src%s %s %s %s" % (option, uri, suite, " ".join(components))
            if line not in entries:
                entries.append(line)
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s+(.+)", line)
        if m:
            signed = re.search(r"signed-by=(\S+)", m.group(1) or "")
            add(m.group(2), [m.group(3)], m.group(4).split(), signed and signed.group(1))
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes") == "no":
            continue
        for uri in fields.get("uris", "").split():
            add(uri, fields.get("suites", "").split(), fields.get("components", "").split(),
                fields.get("signed-by"))
print("\n".join(entries))
EOF
[ -s "$apt_dir/sources.list" ] ||
  fail "the machine's apt sources name no archive of $codename to take QEMU's source from"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=$(id -un)")

if ! apt-get "${apt_options[@]}" -qq update >"$apt_dir/update.log" 2>&1; then
  if [ -x "$bin" ]; then
    say "the source lists could not be updated (build/qemu-drive/apt/update.log); the binary built before stays"
    echo "$bin"
    exit 0
  fi
  tail -5 "$apt_dir/update.log" >&2
  fail "apt-get update of the source lists failed (build/qemu-drive/apt/update.log): reach Debian's archive"
fi
version=$(apt-cache "${apt_options[@]}" showsrc qemu 2>/dev/null | awk '/^Version:/ { print $2 }' |
  sort -V | tail -n 1)
[ -n "$version" ] || fail "the source lists hold no qemu source package"
dsc=qemu_${version#*:}.dsc

# The key of a build: what went into it.
key=$({
  echo "$version"
  cat "$here/build.sh" "$here/devices.mak" "$here/patches/series"
  sed 's/#.*//' "$here/patches/series" | while read -r patch; do
    [ -z "$patch" ] || cat "$here/patches/$patch"
  done
} | sha256sum | cut -d' ' -f1)
if [ -x "$bin" ] && [ "$(cat "$work/bin/key" 2>/dev/null)" = "$key" ]; then
  say "up to date (QEMU $version with the series)"
  echo "$bin"
  exit 0
fi

mkdir -p "$work/download"
if [ ! -f "$work/download/$dsc" ]; then
  say "fetching the source of qemu $version"
  rm -f "$work/download"/qemu_*
  if ! (cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only "qemu=$version") \
    >"$apt_dir/source.log" 2>&1; then
    tail -5 "$apt_dir/source.log" >&2
    fail "apt-get source qemu=$version failed (build/qemu-drive/apt/source.log)"
  fi
fi

say "unpacking QEMU $version with Debian's patches"
rm -rf "$work/src" "$work/obj"
dpkg-source -x "$work/download/$dsc" "$work/src" >"$work/unpack.log" 2>&1 ||
  fail "dpkg-source could not unpack $dsc (build/qemu-drive/unpack.log)"

say "applying the series ($here/patches/series)"
patches=$PWD/$here/patches
if ! (cd "$work/src" && QUILT_PATCHES=$patches QUILT_PC=.pc-vulm \
  quilt --quiltrc=/dev/null push -a --fuzz=0) >"$work/patch.log" 2>&1; then
  grep -E "^Applying patch|FAILED|does not apply|can't find file" "$work/patch.log" >&2 || true
  failed=$(awk '/^Applying patch/ { p = $3 } /FAILED/ { print p; exit }' "$work/patch.log")
  # Each failed hunk as the patch has it: its file and its header line.
  python3 - "$work/patch.log" "$here/patches" >&2 <<'HUNKS' || true
import re, sys
log, folder = open(sys.argv[1]).read(), sys.argv[2]
for part in re.split(r"(?m)^Applying patch ", log)[1:]:
    patch = part.split()[0]
    for block in re.findall(r"((?:Hunk #\d+ FAILED[^\n]*\n)+)[^\n]*rejects in file (\S+)", part):
        hunks, file = [int(n) for n in re.findall(r"Hunk #(\d+)", block[0])], block[1]
        text = open("%s/%s" % (folder, patch)).read()
        section = re.split(r"(?m)^\+\+\+ [^/\n]*/%s\b.*$" % re.escape(file), text)
        headers = re.findall(r"(?m)^@@.*$", re.split(r"(?m)^--- ", section[-1])[0]) if len(section) > 1 else []
        for n in hunks:
            if n <= len(headers):
                print("failed hunk %d of %s in %s: %s" % (n, file, patch, headers[n - 1]))
HUNKS
  fail "the series no longer applies to QEMU $version: ${failed:-see build/qemu-drive/patch.log}" \
    "(its failed hunks above; build/qemu-drive/patch.log)"
fi
cp "$here/devices.mak" "$work/src/configs/devices/x86_64-softmmu/vulm.mak"

say "configuring"
mkdir -p "$work/obj"
(cd "$work/obj" && ../src/configure --target-list=x86_64-softmmu --without-default-features \
  --without-default-devices --with-devices-x86_64=vulm \
  --firmwarepath=/usr/share/qemu:/usr/share/seabios --disable-docs) >"$work/configure.log" 2>&1 ||
  fail "configure failed (build/qemu-drive/configure.log)"

jobs=${VULM_JOBS:-$(nproc)}
if [ "$jobs" -gt 4 ]; then jobs=4; fi
say "building with $jobs jobs"
ninja -C "$work/obj" -j "$jobs" qemu-system-x86_64 >"$work/build.log" 2>&1 || {
  grep -E "error|FAILED" "$work/build.log" | head -20 >&2
  fail "the build failed (build/qemu-drive/build.log)"
}
strip -o "$bin.new" "$work/obj/qemu-system-x86_64"
mv "$bin.new" "$bin"
echo "$key" >"$work/bin/key"
say "built QEMU $version with the series"
echo "$bin"
