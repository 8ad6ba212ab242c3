#!/usr/bin/env bash
# scripts/with-virtual-display as `bash scripts/run` uses it without a display: started as a
# terminal's foreground job (a process group of its own), then given the terminal's Ctrl-C (SIGINT
# to that whole group) or a SIGTERM. The display and the tray host are outside that group, the
# command alone gets the signal and quits while its display still serves, the script exits with the
# command's status, and nothing of the session stays. A command that ends by itself gives its status
# too.
#
# Usage: virtual-display-test.sh SCRIPT (the path of with-virtual-display)
set -euo pipefail
script=${1:?usage: virtual-display-test.sh SCRIPT}
work=$(mktemp -d "${TMPDIR:-/tmp}/zem-virtual-display-test.XXXXXX")
job=
# The job's processes, should a check end the test early.
trap '[[ -z $job ]] || kill -KILL -- -"$job" 2>/dev/null || true; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# eventually COMMAND...: true once COMMAND is, within 60 s.
eventually() {
  local i
  for ((i = 0; i < 600; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The command: notes its session when it runs, and on SIGINT or SIGTERM whether its display still
# serves (the display's socket is there), then exits 3 or 4. Given "end" it exits 5 at once.
command='
marks=$1
display_up() { [[ -S /tmp/.X11-unix/X${DISPLAY#:} ]] && echo display-up || echo display-gone; }
on_signal() { echo "$1 $(display_up)" >"$marks/signal"; kill "$sleeper" 2>/dev/null; exit "$2"; }
trap "on_signal INT 3" INT
trap "on_signal TERM 4" TERM
[[ -n ${DISPLAY:-} ]] || { echo no-display >"$marks/signal"; exit 9; }
echo "$(ps -o sid= -p $$)" >"$marks/session.new" && mv "$marks/session.new" "$marks/session"
[[ ${2:-} != end ]] || exit 5
sleep infinity &
sleeper=$!
wait "$sleeper"'

has_file() { [[ -s $1 ]]; }
session_gone() { ! ps -o pid= -s "$1" >/dev/null; }

# signal: what the test sends (none: the command ends by itself); status: the script's exit status;
# mark: what the command noted.
cases=(
  "INT 3 INT display-up"
  "TERM 4 TERM display-up"
  "none 5 -"
)
for row in "${cases[@]}"; do
  read -r signal status mark <<<"$row"
  marks=$work/$signal
  mkdir "$marks"
  argument=wait
  [[ $signal != none ]] || argument=end
  # A job of its own, SIGINT as a foreground job has it.
  setsid env --default-signal=INT bash "$script" bash -c "$command" command "$marks" "$argument" \
    >"$marks/output" 2>&1 &
  job=$!
  if ! eventually has_file "$marks/session"; then
    fail "$signal: the command did not run: $(cat "$marks/output" "$marks/signal" 2>/dev/null)"
    continue
  fi
  session=$(xargs <"$marks/session")
  if [[ $signal != none ]]; then
    # What a terminal's Ctrl-C reaches: the job's process group, which holds the script alone.
    others=$(ps -o comm= -g "$job" | grep -vx bash | xargs || true)
    [[ -z $others ]] || fail "$signal: the job's process group holds $others besides the script"
    kill -"$signal" -- -"$job"
  fi
  got=0
  wait "$job" || got=$?
  job=
  [[ $got == "$status" ]] || fail "$signal: exit status $got, not the command's $status: $(cat "$marks/output")"
  noted=-
  [[ ! -e $marks/signal ]] || noted=$(<"$marks/signal")
  [[ $noted == "$mark" ]] || fail "$signal: the command noted '$noted', not '$mark'"
  eventually session_gone "$session" || fail "$signal: left running: $(ps -o comm= -s "$session" | xargs)"
  [[ $failures -gt 0 ]] || echo "ok: $signal"
done

if ((failures)); then
  echo "virtual-display-test: $failures checks failed"
  exit 1
fi
