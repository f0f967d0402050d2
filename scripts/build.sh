#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Set-up and the host build: installs what is missing, configures and builds
# the default preset (build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
cmake --preset default >/dev/null
cmake --build --preset default
