# What the tests of scripts/watch-sale share (sourced): failures counted, the output's lines
# looked for, and a run's end checked for what it left behind.
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# expect TEXT: a line of $output holds TEXT.
expect() {
  grep -qF -- "$1" <<<"$output" || fail "the output has no line with: $1"
}
# left_alone BEFORE AFTER TMP: the two snapshots of the merchant's HOME agree, TMP (the run's
# TMPDIR) is empty, and no process that inherited TMPDIR=TMP, as every process of the run did, is
# still there.
left_alone() {
  local before=$1 after=$2 tmp=$3 environment pid
  [[ "$before" == "$after" ]] || fail "HOME changed:"$'\n'"$(diff <(echo "$before") <(echo "$after") || true)"
  local left
  left=$(ls -A "$tmp")
  [[ -z "$left" ]] || fail "left in TMPDIR: $left"
  for environment in /proc/[0-9]*/environ; do
    if grep -qsxzF "TMPDIR=$tmp" "$environment"; then
      pid=${environment#/proc/}
      pid=${pid%/environ}
      fail "process $pid of the run is still there: $(tr '\0' ' ' <"/proc/$pid/cmdline" || true)"
    fi
  done
}
# passed TEXT: the end, with TEXT when nothing failed.
passed() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
  fi
  echo "$1"
}
