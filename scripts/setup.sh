#!/usr/bin/env bash
# Installs what building and testing vulm needs (Debian packages), only where
# something is missing. Fails loudly when it cannot.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libtomlplusplus-dev libcli11-dev libncurses-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  kbd console-data tmux
  g++-multilib dosbox
  clang clang-format libclang-rt-14-dev valgrind python3 git
  qemu-system-x86 bochs bochs-term bochsbios vgabios syslinux mtools dosfstools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: missing packages (${missing[*]}) and no root rights to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get update -qq >/tmp/vulm-apt.log 2>&1 ||
   ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >>/tmp/vulm-apt.log 2>&1; then
  echo "setup: apt-get could not install ${missing[*]}; see /tmp/vulm-apt.log" >&2
  tail -n 20 /tmp/vulm-apt.log >&2 || true
  exit 1
fi
