#!/usr/bin/env bash
# divetest from the outside: the offline runs pass and exit 0, a misspelt mode
# is refused with 64, and no run leaves its sandbox behind, not even one
# interrupted mid-conversation with the stand-in of the service.
set -u
bin="$1"
stand_in="$2"
fail=0
root="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-divetest-program-XXXXXX")"
token="tok-divetest-4Rv8"
serving=""
running=""
trap '[[ -n "$running" ]] && kill "$running" 2>/dev/null; [[ -n "$serving" ]] && kill "$serving" 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/home/support/credentials" "$root/config" "$root/tmp"
printf '%s\n' "$token" >"$root/home/support/credentials/veruduva-bearer-token.txt"
chmod 600 "$root/home/support/credentials/veruduva-bearer-token.txt"

in_sandbox() { # COMMAND…: the program in an environment of its own
  env -i PATH="$PATH" HOME="$root/home" TMPDIR="$root/tmp" XDG_CONFIG_HOME="$root/config" \
    VERUDUVA_HOME="$root/home/support" VERUDUVA_API="${address:-}" "$@"
}
left_behind() { # NAME: no folder of a run (nor of its sound server) stays in the temporary folder
  local left
  left="$(find "$root/tmp" -mindepth 1 -maxdepth 1 \( -name 'vellorin-divetest-*' -o -name 'divetest-question-*' \
    -o -name 'vellorin-pulse-*' \))"
  if [[ -n "$left" ]]; then echo "$1: left behind: $left"; fail=1; fi
}

for mode in "" offline; do
  in_sandbox timeout 60 "$bin" divetest $mode >"$root/out" 2>"$root/err"
  status=$?
  [[ $status -eq 0 ]] || { echo "divetest $mode: exited $status:"; cat "$root/out" "$root/err"; fail=1; }
  [[ "$(tail -1 "$root/out")" == "deep dive: all checks passed." ]] ||
    { echo "divetest $mode: last line was: $(tail -1 "$root/out")"; fail=1; }
  [[ $(grep -c '^  ✓ ' "$root/out") -eq 21 ]] || { echo "divetest $mode: printed: $(cat "$root/out")"; fail=1; }
  left_behind "divetest $mode"
done

in_sandbox "$bin" divetest offlien >"$root/out" 2>"$root/err"
status=$?
[[ $status -eq 64 ]] || { echo "divetest offlien: exited $status, expected 64"; fail=1; }
[[ "$(cat "$root/err")" == "error: unknown command «divetest offlien»" ]] ||
  { echo "divetest offlien: stderr was: $(cat "$root/err")"; fail=1; }
left_behind "divetest offlien"

# The audio mode beside a sound server of its own where nothing plays: the room is silent, so that
# check alone fails and the run exits 1; interrupted, it leaves neither its sandbox nor the server.
if command -v pulseaudio >/dev/null; then
  pulse="$(dirname "$0")/../with-pulse.sh"
  in_sandbox bash "$pulse" "$bin" divetest audio >"$root/out" 2>"$root/err"
  status=$?
  [[ $status -eq 1 ]] || { echo "divetest audio, silent: exited $status:"; cat "$root/out" "$root/err"; fail=1; }
  [[ "$(grep '^  ✗ ' "$root/out")" == "  ✗ …and they carry sound, not silence — every sample zero" ]] ||
    { echo "divetest audio, silent: printed: $(cat "$root/out")"; fail=1; }
  [[ "$(cat "$root/err")" == "error: FAILED: divetest: 1 check(s) failed" ]] ||
    { echo "divetest audio, silent: stderr was: $(cat "$root/err")"; fail=1; }
  left_behind "divetest audio, silent"

  set -m
  in_sandbox bash "$pulse" "$bin" divetest audio >"$root/out" 2>"$root/err" &
  running=$!
  for _ in $(seq 200); do
    [[ -n "$(find "$root/tmp" -maxdepth 1 -name 'vellorin-divetest-*')" ]] && break
    sleep 0.05
  done
  sleep 3
  kill -INT -- "-$running"
  wait "$running"
  status=$?
  running=""
  set +m
  # The wrapper ends on the interrupt too, once it has stopped its server.
  [[ $status -eq 130 || $status -eq 143 ]] || { echo "divetest audio, interrupted: exited $status"; cat "$root/out" "$root/err"; fail=1; }
  [[ "$(head -1 "$root/out")" == "deep dive — audio engine" ]] ||
    { echo "divetest audio, interrupted: printed: $(cat "$root/out")"; fail=1; }
  left_behind "divetest audio, interrupted"
fi

# Interrupted while the first conversation is open: the learner only speaks 9 s after it is ready.
# With job control, the run in the background takes an interrupt as it would at a terminal.
set -m
"$stand_in" "$token" --dive >"$root/address" &
serving=$!
for _ in $(seq 200); do [[ -s "$root/address" ]] && break; sleep 0.05; done
address="$(head -1 "$root/address")"
in_sandbox "$bin" divetest proxy >"$root/out" 2>"$root/err" &
running=$!
for _ in $(seq 100); do
  [[ -n "$(find "$root/tmp" -maxdepth 1 -name 'vellorin-divetest-*')" ]] && break
  sleep 0.05
done
sleep 2
kill -INT -- "-$running" # the whole job: the shell that runs it and the program
wait "$running"
status=$?
running=""
[[ $status -eq 130 ]] || { echo "divetest proxy, interrupted: exited $status, expected 130"; cat "$root/out" "$root/err"; fail=1; }
[[ "$(head -1 "$root/out")" == "deep dive — through $address" ]] ||
  { echo "divetest proxy, interrupted: printed: $(cat "$root/out")"; fail=1; }
left_behind "divetest proxy, interrupted"
set +m

exit $fail
