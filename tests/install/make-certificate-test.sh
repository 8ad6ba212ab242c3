#!/usr/bin/env bash
# The certificate command writes the pair into the folder the receiver reads, and only there: a HOME
# that is unset or relative gives way to the account's home folder, and a link planted at the key's
# or the certificate's name is replaced, not followed into the folder it names. Arguments other
# than one --force are refused. A new pair comes with the pointer to the browsers' trust steps.
#
# Usage: make-certificate-test.sh COMMAND
set -euo pipefail
command=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/zem-make-certificate-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# pair_in NAME FOLDER: FOLDER holds a regular certificate and a regular key of mode 0600 that fit.
pair_in() {
  local name=$1 folder=$2
  if [[ -f $folder/certificate.pem && ! -L $folder/certificate.pem && -f $folder/privatekey.pem &&
    ! -L $folder/privatekey.pem && $(stat -c %a "$folder/privatekey.pem") == 600 ]] &&
    [[ $(openssl x509 -in "$folder/certificate.pem" -noout -pubkey) == \
      "$(openssl pkey -in "$folder/privatekey.pem" -pubout)" ]]; then
    echo "ok: $name"
  else
    fail "$name: no pair in $folder: $(ls -la "$folder" 2>&1)"
  fi
}

# Unset or relative HOME: the account's home folder, as the receiver has it. A getent of the test's
# own gives the account a home folder in the work folder, so the real one is never written.
mkdir -p "$work/bin" "$work/account"
cat >"$work/bin/getent" <<END
#!/bin/sh
echo "user:x:$(id -u):$(id -g)::$work/account:/bin/sh"
END
chmod +x "$work/bin/getent"
for case_home in unset relative; do
  rm -rf "$work/account/.config"
  mkdir -p "$work/cwd-$case_home"
  (
    cd "$work/cwd-$case_home"
    unset XDG_CONFIG_HOME
    if [[ $case_home == unset ]]; then unset HOME; else export HOME=relative-home; fi
    PATH=$work/bin:$PATH bash "$command" >"$work/$case_home.out" 2>&1
  ) || fail "HOME $case_home: the command failed: $(cat "$work/$case_home.out")"
  [[ -z $(ls -A "$work/cwd-$case_home") ]] ||
    fail "HOME $case_home: written under the working folder: $(find "$work/cwd-$case_home")"
  pair_in "HOME $case_home gives the account's home folder" "$work/account/.config/VarnelReceiver"
done

# A link at either name, to a folder elsewhere: the pair lands in the config folder, nothing in the
# folder the link names.
for name in privatekey.pem certificate.pem; do
  config=$work/link-$name
  elsewhere=$work/elsewhere-$name
  mkdir -p "$config/VarnelReceiver" "$elsewhere"
  ln -s "$elsewhere" "$config/VarnelReceiver/$name"
  XDG_CONFIG_HOME=$config bash "$command" >"$work/link.out" 2>&1 || fail "link at $name: $(cat "$work/link.out")"
  [[ -z $(ls -A "$elsewhere") ]] || fail "link at $name: written into the linked folder: $(ls -A "$elsewhere")"
  pair_in "link to a folder at $name replaced" "$config/VarnelReceiver"
done

# Arguments other than one --force print the usage on standard error, exit 2 and write nothing.
for args in "--force extra" "extra" "--force --force" "-f"; do
  config=$work/args
  rm -rf "$config"
  status=0
  # shellcheck disable=SC2086 # each case is a list of words
  XDG_CONFIG_HOME=$config bash "$command" $args >"$work/args.out" 2>"$work/args.err" || status=$?
  if [[ $status -ne 2 || -s $work/args.out || $(cat "$work/args.err") != *"usage: "*"[--force]"* || -e $config ]]; then
    fail "arguments '$args': status $status, output '$(cat "$work/args.out")', errors '$(cat "$work/args.err")'"
  else
    echo "ok: arguments '$args' refused"
  fi
done

# A new pair: the command says that a browser must trust the certificate first, and names the
# README's section with the steps, which the README has.
config=$work/message/VarnelReceiver
readme=$(cd "$(dirname "$command")/.." && pwd)/README.md
XDG_CONFIG_HOME=$work/message bash "$command" >"$work/message.out" 2>&1 || fail "new pair: $(cat "$work/message.out")"
expected="make-certificate: wrote $config/certificate.pem and $config/privatekey.pem
make-certificate: a browser's pages reach wss://127.0.0.1:7778 only once that browser trusts $config/certificate.pem;
make-certificate: the steps are in the section \"The receiver's certificate\" of $readme"
if [[ $(cat "$work/message.out") != "$expected" ]]; then
  fail "new pair: the output is not"$'\n'"$expected"$'\n'"but"$'\n'"$(cat "$work/message.out")"
elif ! grep -qxF "## The receiver's certificate" "$readme"; then
  fail "$readme has no section \"The receiver's certificate\""
else
  echo "ok: a new pair names the trust steps of the README"
fi

if ((failures)); then
  echo "make-certificate-test: $failures checks failed"
  exit 1
fi
