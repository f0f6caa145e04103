#!/usr/bin/env bash
# The shared-folder commands as a user runs them, over a generated collection:
# `synctest` passes and leaves the real shared folder as it was, its guard
# fails the run when test files are in the real shared folder, and `backup`
# reports where the reviews went.
set -u
bin="$1"
writer="$2"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-sync-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home"
"$writer" "$sandbox/support" "$sandbox/peers" || { echo "could not write the collection"; exit 1; }

# run NAME EXPECTED-STATUS [VARIABLES...] -- ARGUMENTS...
run() {
  local name="$1" expected="$2"
  shift 2
  local variables=()
  while [[ $# -gt 0 && "$1" != "--" ]]; do variables+=("$1"); shift; done
  shift
  env -i PATH="$PATH" HOME="$sandbox/home" TMPDIR="$sandbox" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_DATA_HOME="$sandbox/data" VERUDUVA_HOME="$sandbox/support" "${variables[@]}" \
    timeout 120 "$bin" "$@" >"$sandbox/$name.out" 2>"$sandbox/$name.err"
  local status=$?
  if [[ $status -ne $expected ]]; then
    echo "$name: exited $status, expected $expected"; cat "$sandbox/$name.out" "$sandbox/$name.err"; fail=1
  fi
}

# The real shared folder holds other devices' files, one of a machine whose name holds "test".
real="$sandbox/real"
mkdir -p "$real/devices"
cp "$sandbox/peers/devices/"* "$real/devices/"
cp "$real/devices/$(ls "$real/devices" | grep '\.jsonl$' | head -n 1)" "$real/devices/contest-9f2c.jsonl"
before="$(cd "$real" && find . -type f -exec sha256sum {} + | sort)"

run synctest 0 VERUDUVA_SYNC_DIR="$real" -- synctest
[[ "$(tail -n 1 "$sandbox/synctest.out")" == "all sync guarantees hold." ]] || { echo "synctest: no closing line"; fail=1; }
[[ "$(grep -c '^  ✓ ' "$sandbox/synctest.out")" == 28 ]] || { echo "synctest: not 28 checks"; fail=1; }
after="$(cd "$real" && find . -type f -exec sha256sum {} + | sort)"
[[ "$before" == "$after" ]] || { echo "synctest changed the real shared folder"; fail=1; }
[[ -z "$(find "$sandbox" -maxdepth 1 -name 'vellorin-synctest-*')" ]] || { echo "synctest left its sandbox"; fail=1; }

# A test device's file in the real folder fails the run, whatever the checks said.
cp "$real/devices/$(ls "$real/devices" | grep '\.jsonl$' | head -n 1)" "$real/devices/iphone-test.jsonl"
run guard 1 VERUDUVA_SYNC_DIR="$real" -- synctest
grep -qx 'FAILED: test artifacts reached the real sync folder: \["iphone-test.jsonl"\]' "$sandbox/guard.err" \
  || { echo "guard: unexpected message"; cat "$sandbox/guard.err"; fail=1; }
# So does one a killed run left half-written.
mv "$real/devices/iphone-test.jsonl" "$real/devices/.mac-test.jsonl.tmp-x1Yz2W"
run halfwritten 1 VERUDUVA_SYNC_DIR="$real" -- synctest
grep -qx 'FAILED: test artifacts reached the real sync folder: \[".mac-test.jsonl.tmp-x1Yz2W"\]' "$sandbox/halfwritten.err" \
  || { echo "guard: missed a half-written test file"; cat "$sandbox/halfwritten.err"; fail=1; }
rm "$real/devices/.mac-test.jsonl.tmp-x1Yz2W"

# Scratch mode has no shared folder; with one, the reviews are backed up and verified.
run nowhere 1 -- backup
[[ "$(head -n 1 "$sandbox/nowhere.out")" == "backed up 0 reviews -> nowhere" ]] || { echo "backup: not nowhere"; cat "$sandbox/nowhere.out"; fail=1; }
grep -q '^healthy: false — ' "$sandbox/nowhere.out" || { echo "backup: no refusal"; fail=1; }
# A shared folder that is not there (a share not mounted) is never made.
shared="$sandbox/shared"
run unmounted 1 VERUDUVA_SYNC_DIR="$shared" -- backup
[[ "$(head -n 1 "$sandbox/unmounted.out")" == "backed up 0 reviews -> nowhere" && ! -e "$shared" ]] \
  || { echo "backup: made the missing shared folder"; cat "$sandbox/unmounted.out"; fail=1; }
mkdir "$shared"
run backup 0 VERUDUVA_SYNC_DIR="$shared" -- backup
lines="$(grep -c . "$sandbox/support/review_log.jsonl")"
[[ "$(cat "$sandbox/backup.out")" == "backed up $lines reviews -> $shared"$'\n'"healthy: true" ]] \
  || { echo "backup: unexpected report"; cat "$sandbox/backup.out"; fail=1; }

# Terminated while it works (a logout), synctest still takes its sandbox, which holds a copy of the
# learner's bundle, away; a sandbox a kill left is swept by the next start, one still held is not.
synctests() { find "$sandbox" -maxdepth 1 -name 'vellorin-synctest-*'; }
env -i PATH="$PATH" HOME="$sandbox/home" TMPDIR="$sandbox" XDG_CONFIG_HOME="$sandbox/config" \
  XDG_DATA_HOME="$sandbox/data" VERUDUVA_HOME="$sandbox/support" VERUDUVA_SYNC_DIR="$real" \
  "$bin" synctest >"$sandbox/terminated.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q '✓' "$sandbox/terminated.out" 2>/dev/null && break
  sleep 0.05
done
[[ -n "$(synctests)" ]] || { echo "terminated synctest: no sandbox while it ran"; fail=1; }
kill -TERM "$pid"
wait "$pid"
status=$?
[[ $status -eq 143 ]] || { echo "terminated synctest: exited $status"; fail=1; }
[[ -z "$(synctests)" ]] || { echo "synctest left its sandbox after a termination"; fail=1; }
mkdir -p "$sandbox/vellorin-synctest-DEADBEEF/A" "$sandbox/vellorin-synctest-0BADF00D"
: >"$sandbox/vellorin-synctest-DEADBEEF/.held"
: >"$sandbox/vellorin-synctest-DEADBEEF/A/bundle.json"
run help 0 -- help
[[ ! -e "$sandbox/vellorin-synctest-DEADBEEF" ]] || { echo "a killed synctest's sandbox was not swept"; fail=1; }
[[ -d "$sandbox/vellorin-synctest-0BADF00D" ]] || { echo "a folder that is not a held sandbox was swept"; fail=1; }
exit $fail
