#!/usr/bin/env bash
# Set-up and the host build: installs what is missing, configures and builds
# the default preset (build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
cmake --preset default >/dev/null
cmake --build --preset default
