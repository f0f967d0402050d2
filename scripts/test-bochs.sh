#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The host channels against Bochs's IDE: the same guests and cases as
# scripts/test-qemu.sh, booted by Bochs from a FAT disk made with dosfstools,
# mtools and syslinux (about 45 s a boot; every boot has a hard time limit).
# Runs and logs stay in build/qemu/runs/bochs. Extra arguments name cases.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/test-qemu.sh --model bochs "$@"
