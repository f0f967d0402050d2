# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the package tests: check WHAT COMMAND... runs the command and
# prints "ok   WHAT" or "FAIL WHAT", counting failures in $failures.
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
