#!/usr/bin/env bash
# serve_sale_test.sh SOURCE BUILD: runs the README's `bash scripts/watch-sale --serve --origin
# https://localhost:8443` in SOURCE with the programs of BUILD (WATCH_SALE_BUILD), in a network
# namespace of the test's own (the receiver listens on port 7778 of every address), with a HOME of
# its own whose config folder holds a merchant's settings but no TLS pair, and a TMPDIR of its own.
# Once it serves, a page of the origin given runs a sale and one of another origin is refused; the
# terminal's messages, the gateway's request and the page's message are printed before anything
# stops. Then Ctrl-C (SIGINT to the command's process group): it stops with status 0, the pair it
# made stays in the config folder and nothing else there changed, the temporary folder is gone and
# no process of the run is left. Exit 77 (skipped) where no network namespace can be made.
set -euo pipefail
source_dir=$1
build_dir=$2
readonly origin=https://localhost:8443
readonly command="bash scripts/watch-sale --serve --origin $origin"

if [[ -z "${SERVE_SALE_TEST_INSIDE:-}" ]]; then
  if ! unshare --net --map-root-user true 2>/dev/null; then
    echo "skipped: no network namespace can be made here (unshare --net --map-root-user)"
    exit 77
  fi
  SERVE_SALE_TEST_INSIDE=1 exec unshare --net --map-root-user bash "$0" "$@"
fi
export PATH="$PATH:/usr/sbin:/sbin"
ip link set lo up

# shellcheck source=run_checks.sh
source "$(dirname "$0")/run_checks.sh"

grep -qxF "    $command" "$source_dir/README.md" || fail "README.md does not give the command: $command"

own=$(mktemp -d)
served=''
# The command's process group, when it is still there, is ended; then the folder goes.
cleanup() {
  [[ -z "$served" ]] || kill -KILL -- "-$served" 2>/dev/null || true
  rm -rf "$own"
}
trap cleanup EXIT
home="$own/home"
config="$home/.config/VarnelReceiver"
mkdir -p "$config" "$own/tmp"
printf 'the merchant'\''s settings\n' >"$config/VarnelReceiver.plist"
printf 'gatewayDomain = gateway.example\n' >"$config/engine.conf"
# Every name under HOME but the pair with its kind and mode, every file's size, time of change and
# content (a folder's time changes with the pair made in it).
snapshot() {
  (cd "$home" && find . -path ./.config/VarnelReceiver/certificate.pem -prune -o \
    -path ./.config/VarnelReceiver/privatekey.pem -prune -o -type d -printf '%p %y %m\n' -o \
    -printf '%p %y %s %m %T@\n' | sort && find . -type f ! -name '*.pem' -exec sha256sum {} + | sort)
}
before=$(snapshot)

# In a process group of its own, as a command started from a terminal is, so Ctrl-C reaches all of
# it.
set -m
cd "$source_dir"
env -u XDG_CONFIG_HOME HOME="$home" TMPDIR="$own/tmp" WATCH_SALE_BUILD="$build_dir" $command >"$own/out" 2>&1 &
served=$!
set +m

for _ in $(seq 600); do
  grep -q "^watch-sale: serving until Ctrl-C" "$own/out" && break
  kill -0 "$served" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "^watch-sale: serving until Ctrl-C" "$own/out"; then
  cat "$own/out"
  fail "the command did not serve within 60 s"
  exit 1
fi

request="processOnDemand|<REQUEST><TRANSTYPE>SALE</TRANSTYPE><VNUSER>page-user</VNUSER><VNPASS>page-password</VNPASS>"
request+="<AMOUNT>3.25</AMOUNT><URL>sandbox</URL><POSTTIMEOUT>30</POSTTIMEOUT><ENTRYTIMEOUT>30</ENTRYTIMEOUT></REQUEST>"
client="$build_dir/tests/tools/websocket-request"
# The page trusts the pair the command made in the merchant's config folder.
reply=$("$client" --ca "$config/certificate.pem" --origin "$origin" --wait 90 wss://127.0.0.1:7778/ "$request") ||
  fail "the page of $origin got no reply"
[[ $reply == "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>"* ]] || fail "the page of $origin got: $reply"
if other=$("$client" --ca "$config/certificate.pem" --origin https://elsewhere.example --wait 30 \
             wss://127.0.0.1:7778/ "$request" 2>&1); then
  fail "a page of another origin got a reply: $other"
fi

# What each side got is printed as it comes, before anything stops.
printed() {
  grep -qF -- "gateway:     <VNSALEAMOUNT>3.25</VNSALEAMOUNT>" "$own/out" &&
    grep -qF -- "terminal: M23_CARD_READ" "$own/out" &&
    grep -q "^[0-9: -]* +0000  processOnDemand|<REQUEST><TRANSTYPE>SALE</TRANSTYPE>" "$own/out"
}
for _ in $(seq 50); do printed && break; sleep 0.1; done
printed || fail "the sale's terminal messages, gateway request and page message were not printed as they came"

kill -INT -- "-$served"
status=0
for _ in $(seq 300); do kill -0 "$served" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$served" 2>/dev/null; then
  fail "the command did not stop within 30 s of Ctrl-C"
else
  wait "$served" || status=$?
  served=''
fi
output=$(cat "$own/out")
echo "$output"
[[ $status -eq 0 ]] || fail "exit status $status after Ctrl-C"
expect "  VarnelReceiver      wss://127.0.0.1:7778 (and wss://localhost:7778) on every address of"
expect "for pages of $origin only,"
expect "gateway: POST https://sandbox.gateway.test:"
expect "gateway:     <VNUSER>page-user</VNUSER>"
expect "gateway: answered with <PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>"
expect "terminal: M24_FORM_ENTRY             24.MSG.K3Z<FS>TPROMPTLINE1,APPROVAL"
expect "INFO [WebSocketService] Started WebSocket server on port: 7778"
expect "watch-sale: stopped: the receiver has quit and the simulators are stopped"
# The page's message is printed as the receiver writes it, credentials masked (the gateway's
# request is printed as the gateway got it).
if grep "+0000  processOnDemand|" <<<"$output" | grep -qF "page-password"; then
  fail "the page's message was printed with its password"
fi

# The pair was made in the merchant's config folder and nothing else there changed.
[[ -f "$config/certificate.pem" && $(stat -c %a "$config/privatekey.pem") == 600 ]] ||
  fail "no pair in $config: $(ls -la "$config")"
left_alone "$before" "$(snapshot)" "$own/tmp"
passed "watch-sale --serve served the page of $origin until Ctrl-C and left nothing behind but the pair"
