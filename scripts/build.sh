#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The developer build: installs what it needs when missing (scripts/setup.sh
# build: the compiler, CMake, the libraries, GoogleTest and Google Benchmark)
# and builds the default preset (build/default: the programs, tests and
# benchmarks), configuring it first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/common.sh
scripts/setup.sh build
build_missing default
