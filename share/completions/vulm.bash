# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for vulm, vulm-pc, vulm-hw, mkvrd and vulm-mkboot (installed once per program name).

# vulm's own words: v<version> from the firmware files here, then dbg or DBG.
_vulm_words() {
  local cur=$1 position=$2
  if [ "$position" -eq 1 ]; then
    local files=(*.vrd)
    [ -e "${files[0]}" ] || files=()
    COMPREPLY=($(compgen -W "${files[*]%.vrd}" -- "$cur"))
  elif [ "$position" -eq 2 ]; then
    COMPREPLY=($(compgen -W "dbg DBG" -- "$cur"))
  fi
}

_vulm() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [ "$COMP_CWORD" -eq 1 ] && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--help --version --example" -- "$cur"))
    return
  fi
  _vulm_words "$cur" "$COMP_CWORD"
}

_vulm_pc() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i
  for ((i = 1; i < COMP_CWORD; ++i)); do
    if [ "${COMP_WORDS[i]}" = -- ]; then
      _vulm_words "$cur" $((COMP_CWORD - i))
      return
    fi
  done
  case "$prev" in
    --machine) COMPREPLY=($(compgen -f -X '!*.toml' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --com) COMPREPLY=($(compgen -f -X '!*.[Cc][Oo][Mm]' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --dir | --state | --snapshots) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --screen | --png | --trace | --report | --boot) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --clock) COMPREPLY=($(compgen -W "virtual real" -- "$cur")); return ;;
    --position) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7" -- "$cur")); return ;;
    --keys | --timeout | --real-timeout | --trace-limit) return ;;
  esac
  COMPREPLY=($(compgen -W "--machine --keys --clock --dir --state --screen --png --snapshots
    --trace --trace-limit --report --timeout --real-timeout --query --position --list --tui --quiet
    --com --boot --help --version --" -- "$cur"))
}

_vulm_hw() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i words=0
  case "$prev" in
    --channel) COMPREPLY=($(compgen -W "primary secondary tertiary quaternary" -- "$cur")); return ;;
    --position) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7" -- "$cur")); return ;;
    --end-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  for ((i = 1; i < COMP_CWORD; ++i)); do
    case "${COMP_WORDS[i]}" in
      --channel | --position | --end-file) ((++i)) ;;
      --no-bus-master | --query | --list | --example-on-emulator | --) ;;
      *) ((++words)) ;;
    esac
  done
  if [ "$words" -eq 0 ] && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--channel --no-bus-master --query --list --position --end-file
      --example-on-emulator --help --version" -- "$cur"))
    return
  fi
  _vulm_words "$cur" $((words + 1))
}

_mkvrd() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "pack check unpack --help --version" -- "$cur"))
    return
  fi
  case "$prev" in
    -o | --output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --version | --flash-id | --page) return ;;
  esac
  case "${COMP_WORDS[1]}" in
    pack) COMPREPLY=($(compgen -W "--output --version --flash-id --page --crlf --example --help" -- "$cur")) ;;
    check) COMPREPLY=($(compgen -W "--help" -- "$cur")) ;;
    unpack) COMPREPLY=($(compgen -W "--output --help" -- "$cur")) ;;
  esac
  [[ $cur == -* ]] || COMPREPLY+=($(compgen -f -- "$cur"))
}

_vulm_mkboot() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case "$prev" in
    -o | --output | --vulm-hw | --launcher | --com) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --kernel-deb) COMPREPLY=($(compgen -f -X '!*.deb' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --cache | --starter) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --medium) COMPREPLY=($(compgen -W "linux floppy cd usb" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--output --kernel-deb --cache --vulm-hw --launcher --medium --com --starter --help --version" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -X '!*.vrd' -- "$cur") $(compgen -d -- "$cur"))
}

complete -F _vulm vulm
complete -F _vulm_pc vulm-pc
complete -F _vulm_hw vulm-hw
complete -F _mkvrd mkvrd
complete -F _vulm_mkboot vulm-mkboot
