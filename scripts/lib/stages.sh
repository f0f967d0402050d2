# SPDX-License-Identifier: GPL-2.0-or-later
# The test command's stage runner, sourced by scripts/test.sh. A stage is
# one line:
#   stage NAME NEEDS COMMAND [ARGUMENT...]
# NEEDS names the sets of scripts/setup.sh the stage needs, comma-separated
# ("-" for none); COMMAND runs from the top of the clone with no input.
# run_stages [NAME...] then runs every stage (or the ones named) in order,
# each one even when an earlier one failed, and ends with a summary: each
# stage passed, failed or skipped, how long it took and, for the last two,
# why. It fails when any stage failed.
#
# A stage passes with status 0 and is skipped with 77; any other status is a
# failure. Its summary line is what it wrote with `note` (scripts/lib/
# common.sh), else its last line of output. It is skipped without running
# when its sets cannot exist on this architecture, and fails without
# running when their packages cannot be installed. Its output goes to the
# terminal and to VULM_TEST_LOGS/NAME.log (default build/test-logs).

stage_names=()
declare -A stage_needs=() stage_command=() stage_shown=()

stage() {
  local name=$1 needs=$2
  shift 2
  if [ -n "${stage_command[$name]:-}" ]; then
    echo "test: stage $name is defined twice" >&2
    exit 2
  fi
  stage_names+=("$name")
  stage_needs[$name]=${needs//,/ }
  [ "${stage_needs[$name]}" != - ] || stage_needs[$name]=
  stage_command[$name]=$(printf '%q ' "$@")
  stage_shown[$name]="$*"
}

# A stage's command that skips it, saying why.
stage_skip() {
  echo "$*"
  return 77
}

# How a stage gets what it needs; the runner's own tests replace these two.
# stage_unavailable SET...: prints why the sets cannot be had here.
stage_unavailable() {
  scripts/setup.sh --unavailable "$@"
}
# stage_setup SET...: installs what is missing of them, or fails saying what.
stage_setup() {
  scripts/setup.sh "$@"
}

# The time in minutes and seconds.
stage_time() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# The last line of output that says something, shortened for the summary.
stage_last_line() {
  sed 's/[[:space:]]*$//' "$1" | awk 'NF { line = $0 } END { print line }' | cut -c 1-160
}

stage_list() {
  local name
  for name in "${stage_names[@]}"; do
    printf '  %-10s needs %-10s %s\n' "$name" "${stage_needs[$name]:--}" "${stage_shown[$name]}"
  done
}

run_stages() {
  local selected=() name
  for name in "$@"; do
    if [ -z "${stage_command[$name]:-}" ]; then
      echo "test: no stage named $name; the stages:" >&2
      stage_list >&2
      return 2
    fi
  done
  # The stages named, in the order of their lines.
  for name in "${stage_names[@]}"; do
    if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then selected+=("$name"); fi
  done

  local logs=${VULM_TEST_LOGS:-build/test-logs}
  mkdir -p "$logs"
  local interrupted=0
  trap 'interrupted=1' INT

  # Every package at once first, so apt-get runs once; a stage whose
  # packages this could not install tries its own again, and fails alone.
  local all_needs=() unavailable
  for name in "${selected[@]}"; do
    unavailable=$(stage_unavailable ${stage_needs[$name]} 2>/dev/null) || true
    [ -n "$unavailable" ] || all_needs+=(${stage_needs[$name]})
  done
  if [ ${#all_needs[@]} -ne 0 ]; then
    echo "==== test: the packages of every stage"
    stage_setup $(printf '%s\n' "${all_needs[@]}" | awk '!seen[$0]++') </dev/null || true
    export VULM_SETUP_UPDATED=1
  fi

  local results=() started=$SECONDS index=0 count=${#selected[@]}
  local status reason start log note_file rc
  for name in "${selected[@]}"; do
    index=$((index + 1))
    log=$logs/$name.log
    note_file=$logs/$name.note
    rm -f "$note_file"
    : >"$log"
    echo "==== test: [$index/$count] $name (needs ${stage_needs[$name]:-nothing}): ${stage_shown[$name]}"
    start=$SECONDS
    reason=
    unavailable=$(stage_unavailable ${stage_needs[$name]} 2>&1) || true
    if [ -n "$unavailable" ]; then
      status=skipped
      reason=$unavailable
      echo "test: $name skipped: $reason" | tee -a "$log"
    else
      stage_setup ${stage_needs[$name]} </dev/null 2>&1 | tee -a "$log"
      rc=${PIPESTATUS[0]}
      if [ "$rc" -ne 0 ]; then
        status=failed
        reason="its packages could not be installed: $(stage_last_line "$log")"
        echo "test: $name failed: $reason" | tee -a "$log"
      else
        (
          export VULM_STAGE_NOTE=$note_file
          eval "${stage_command[$name]}"
        ) </dev/null 2>&1 | tee -a "$log"
        rc=${PIPESTATUS[0]}
        case "$rc" in
          0) status=passed ;;
          77) status=skipped ;;
          *) status=failed ;;
        esac
        if [ "$interrupted" = 1 ] || [ "$rc" = 130 ]; then
          status=interrupted
          interrupted=1
        elif [ "$status" != passed ]; then
          reason=$(head -n 1 "$note_file" 2>/dev/null | cut -c 1-160)
          [ -n "$reason" ] || reason=$(stage_last_line "$log")
          [ "$status" != failed ] || reason="status $rc: $reason"
        fi
      fi
    fi
    results+=("$(printf '  %-11s %-10s %7s  %s' "$status" "$name" "$(stage_time $((SECONDS - start)))" "$reason" |
      sed 's/[[:space:]]*$//')")
    [ "$interrupted" = 0 ] || break
  done
  trap - INT

  local failed=() skipped=0 passed=0 line counts
  for line in "${results[@]}"; do
    read -r status name _ <<<"$line"
    case "$status" in
      passed) passed=$((passed + 1)) ;;
      skipped) skipped=$((skipped + 1)) ;;
      failed) failed+=("$name") ;;
    esac
  done
  counts="$passed passed, ${#failed[@]} failed, $skipped skipped"
  [ "$interrupted" = 0 ] || counts+=", 1 interrupted, $((count - ${#results[@]})) not run"
  echo
  echo "==== test: summary: $counts in $(stage_time $((SECONDS - started)))"
  printf '%s\n' "${results[@]}"
  for name in "${selected[@]:${#results[@]}}"; do
    printf '  %-11s %s\n' "not run" "$name"
  done
  if [ "$interrupted" = 1 ]; then
    echo "test: interrupted; logs in $logs/"
    return 130
  fi
  if [ ${#failed[@]} -ne 0 ]; then
    echo "test: FAILED: ${failed[*]} (logs in $logs/)"
    return 1
  fi
  echo "test: every stage passed or was skipped (logs in $logs/)"
}
