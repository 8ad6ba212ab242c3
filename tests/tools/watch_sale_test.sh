#!/usr/bin/env bash
# watch_sale_test.sh SOURCE BUILD: runs the README's `bash scripts/watch-sale` in SOURCE with the
# programs of BUILD (WATCH_SALE_BUILD), a HOME of its own whose config folder holds a merchant's
# files, and a TMPDIR of its own. Passes when the page got the gateway's approval, the terminal
# read the card and showed the outcome, the gateway got the sale, and afterwards the HOME is as it
# was, the temporary folder is gone and no process of the run is left. Exit 77 (skipped) where no
# network namespace can be made.
set -euo pipefail
source_dir=$1
build_dir=$2

if ! unshare --net --map-root-user true 2>/dev/null; then
  echo "skipped: no network namespace can be made here (unshare --net --map-root-user)"
  exit 77
fi

own=$(mktemp -d)
trap 'rm -rf "$own"' EXIT
home="$own/home"
mkdir -p "$home/.config/VarnelReceiver" "$own/tmp"
printf 'the merchant'\''s settings\n' >"$home/.config/VarnelReceiver/VarnelReceiver.plist"
printf 'gatewayDomain = gateway.example\n' >"$home/.config/VarnelReceiver/engine.conf"
printf 'the merchant'\''s certificate\n' >"$home/.config/VarnelReceiver/certificate.pem"
# Every name under HOME with its kind, size, mode and time of change, and every file's content.
snapshot() {
  (cd "$home" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
before=$(snapshot)

# shellcheck source=run_checks.sh
source "$(dirname "$0")/run_checks.sh"

cd "$source_dir"
status=0
output=$(env -u XDG_CONFIG_HOME HOME="$home" TMPDIR="$own/tmp" WATCH_SALE_BUILD="$build_dir" \
  bash scripts/watch-sale 2>&1) || status=$?
echo "$output"
[[ $status -eq 0 ]] || fail "exit status $status"

# The page's reply is the gateway's approval, unchanged.
expect "The page receives:"
expect "  <PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>APPROVED</RESTEXT><AUTHCODE>WS0001</AUTHCODE><VNUNIQUEID>WATCH-0001</VNUNIQUEID></PAYMENTRESPONSE>"
# The terminal was asked for the card and showed the outcome.
expect "  M23_CARD_READ"
expect "24.MSG.K3Z<FS>TPROMPTLINE1,APPROVAL"
# The gateway got the sale of 2.00 with the swiped track, the page's credentials and the
# terminal's serial number.
expect "The gateway was sent 1 request:"
expect "  POST https://sandbox.gateway.test:"
expect "    <VNTRANSACTIONTYPE>SALE</VNTRANSACTIONTYPE>"
expect "    <VNSALEAMOUNT>2.00</VNSALEAMOUNT>"
expect "    <VNUSER>demo-user</VNUSER>"
expect "    <TRACK1>B4929806150417233^WATCHING/A SALE^3012101123456789?</TRACK1>"
expect "    <DEVICESN>81075207</DEVICESN>"
expect "watch-sale: the receiver has quit"

# Nothing of the merchant's changed, nothing was added under HOME, nothing is left behind.
left_alone "$before" "$(snapshot)" "$own/tmp"
passed "watch-sale ran the sale and left the merchant's files alone"
