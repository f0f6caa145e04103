#!/usr/bin/env bash
# accounttest from the outside, against the stand-in program: a production
# service holds every line and the command exits 0; a staging one fails its
# first line alone and the command exits 1; the token shows in no output and
# in no file of the support folder but its credentials file.
set -u
bin="$1"
stand_in="$2"
fail=0
root="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-accounttest-program-XXXXXX")"
token="tok-program-9Xw3-never-shown"
serving=""
trap '[[ -n "$serving" ]] && kill "$serving" 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/home/support/credentials" "$root/config/Veruduva" "$root/tmp"
printf '%s\n' "$token" >"$root/home/support/credentials/veruduva-bearer-token.txt"
chmod 600 "$root/home/support/credentials/veruduva-bearer-token.txt"
printf '{"teacherLanguage":"en"}' >"$root/config/Veruduva/settings.json"

run() { # NAME [ENVIRONMENT]: a stand-in of its own; status in $status, streams in $root/NAME.out and .err
  local name="$1"
  shift
  "$stand_in" "$token" "$@" >"$root/$name.address" &
  serving=$!
  for _ in $(seq 200); do [[ -s "$root/$name.address" ]] && break; sleep 0.05; done
  env -i PATH="$PATH" HOME="$root/home" TMPDIR="$root/tmp" XDG_CONFIG_HOME="$root/config" \
    VERUDUVA_HOME="$root/home/support" VERUDUVA_API="$(head -1 "$root/$name.address")" \
    timeout 60 "$bin" accounttest >"$root/$name.out" 2>"$root/$name.err"
  status=$?
  kill "$serving" 2>/dev/null
  wait "$serving" 2>/dev/null
  serving=""
}
no_token_shown() {
  if grep -rlF "$token" "$root/$1.out" "$root/$1.err" "$root/home/support" "$root/tmp" |
    grep -v '/credentials/veruduva-bearer-token.txt$'; then
    echo "$1: the token shows in the files above"; fail=1
  fi
}

run production
if [[ $status -ne 0 ]]; then echo "production: exited $status:"; cat "$root/production.out" "$root/production.err"; fail=1; fi
[[ $(grep -c '^  ✓ ' "$root/production.out") -eq 13 ]] || { echo "production: printed: $(cat "$root/production.out")"; fail=1; }
[[ "$(tail -1 "$root/production.out")" == "account test passed — the production service is ready for walks" ]] ||
  { echo "production: last line was: $(tail -1 "$root/production.out")"; fail=1; }
no_token_shown production

run staging staging
[[ $status -eq 1 ]] || { echo "staging: exited $status, expected 1"; fail=1; }
[[ "$(cat "$root/staging.err")" == "error: FAILED: accounttest: 1 check(s) failed" ]] ||
  { echo "staging: stderr was: $(cat "$root/staging.err")"; fail=1; }
[[ "$(grep '^  ✗ ' "$root/staging.out")" == "  ✗ the hostname serves production, ready — veruduva-tutor / staging" ]] ||
  { echo "staging: printed: $(cat "$root/staging.out")"; fail=1; }
no_token_shown staging

exit $fail
