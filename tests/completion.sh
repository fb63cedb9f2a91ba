#!/bin/bash
# Loads the bash completion file into bash and completes qev command lines as a user's Tab
# would: the words offered for each, exactly.
#   completion.sh COMPLETION_FILE
set -u
source "$1"
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/scans" "$scratch/scans two" "$scratch/other"
touch "$scratch/scans.txt"

# expect "LINE" "WORDS": the line is completed at its end (a trailing space starts a new word).
expect() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [ "${line: -1}" = " " ] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qev
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [ "$got" != "$want" ]; then
    echo "'$line': offered '$got', wanted '$want'"
    failures=$((failures + 1))
  fi
}

expect "qev sc" "scan"
expect "qev s" "scan show simulate"
expect "qev " "list scan show simulate"
expect "qev scan --source f" "feeder flatbed"
expect "qev scan --source fe" "feeder"
expect "qev scan --source " "feeder flatbed"
expect "qev scan --source fl" "flatbed"
expect "qev scan --mode g" "gray"
expect "qev simulate --mode " "bw color gray"
expect "qev scan --size a" "a3 a4 a5 a6"
expect "qev scan --size l" "legal letter"
expect "qev scan --d" "--device --dpi --duplex"
expect "qev simulate --" "--blank --mode --out --pages --quality"
expect "qev list --" "--wait"
expect "qev show --" "--device"
expect "qev scan --dpi " ""
expect "qev scan --out $scratch/sc" "$scratch/scans $scratch/scans two"
[ "$(complete -p qev)" = "complete -F _qev qev" ] || { echo "not registered for qev"; failures=$((failures + 1)); }
echo "$failures wrong completions"
[ "$failures" -eq 0 ]
