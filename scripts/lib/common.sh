# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the scripts (from the top of the clone): the architecture check,
# "build what is missing" and the check that a script's packages are there,
# each written once.

# The Debian architecture; VULM_SETUP_ARCH stands in for it in tests.
vulm_arch() {
  echo "${VULM_SETUP_ARCH:-$(dpkg --print-architecture 2>/dev/null || uname -m)}"
}

# Prints why this architecture has no DOS tool chain (g++ -m16 with
# multilib) and no DOSBox, and succeeds; fails where they exist.
dos_unavailable() {
  case "$(vulm_arch)" in
    amd64 | i386 | x86_64 | i686) return 1 ;;
    *) echo "no DOS tool chain (g++-multilib) or DOSBox package on $(vulm_arch)" ;;
  esac
}

# build_missing PRESET [TARGET...]: configures build/PRESET when it is not
# configured yet (or CMakePresets.json changed since), then builds the
# targets (everything by default): only what is out of date is built.
# CMAKE_BUILD_PARALLEL_LEVEL limits the jobs.
build_missing() {
  local preset=$1
  shift
  local dir=build/$preset targets=() target
  if [ ! -f "$dir/build.ninja" ] || [ CMakePresets.json -nt "$dir/CMakeCache.txt" ]; then
    cmake --preset "$preset" >/dev/null || return
  fi
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build --preset "$preset" "${targets[@]}"
}

# note TEXT: the one line the test command's summary shows for this stage
# (VULM_STAGE_NOTE names the file it goes to; without it, nothing). A stage
# that leaves none is summed up by its last line of output.
note() {
  [ -z "${VULM_STAGE_NOTE:-}" ] || echo "$*" >"$VULM_STAGE_NOTE"
}

# require WHO SET...: succeeds when the Debian packages of these sets of
# scripts/setup.sh are installed; else says which are missing and how to
# install them, and fails.
require() {
  local who=$1
  shift
  local missing
  missing=$(scripts/setup.sh --missing "$@" | tr '\n' ' ') || return
  if [ -n "$missing" ]; then
    echo "$who: missing ${missing% }: apt-get install ${missing% } (or scripts/setup.sh $*)" >&2
    note "missing ${missing% }: apt-get install ${missing% }"
    return 1
  fi
}
