#!/usr/bin/env bash
# `contenttest` as a user runs it, beside a generated collection and a real
# shared folder: it passes, leaves every file of both byte for byte as it
# found them, passes on a collection just made, and removes its sandbox after a
# pass, a failure and an interrupt.
set -u
bin="$1"
writer="$2"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-content-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/tmp"
"$writer" --walkable "$sandbox/support" "$sandbox/real" || { echo "could not write the collection"; exit 1; }

fingerprint() { (cd "$sandbox" && find support real -type f -exec sha256sum {} + | sort); }
sandboxes() { find "$sandbox/tmp" -maxdepth 1 -name 'vellorin-contenttest-*'; }
environment=(env -i PATH="$PATH" HOME="$sandbox/home" TMPDIR="$sandbox/tmp" XDG_CONFIG_HOME="$sandbox/config"
  XDG_DATA_HOME="$sandbox/data" VERUDUVA_HOME="$sandbox/support" VERUDUVA_SYNC_DIR="$sandbox/real")

before="$(fingerprint)"
"${environment[@]}" timeout 120 "$bin" contenttest >"$sandbox/pass.out" 2>"$sandbox/pass.err"
status=$?
[[ $status -eq 0 ]] || { echo "contenttest: exited $status"; cat "$sandbox/pass.out" "$sandbox/pass.err"; fail=1; }
head -n 1 "$sandbox/pass.out" | grep -qx 'authoring self-test (sandbox: vellorin-contenttest-[0-9A-F]\{8\})' \
  || { echo "contenttest: unexpected header"; head -n 1 "$sandbox/pass.out"; fail=1; }
[[ "$(tail -n 1 "$sandbox/pass.out")" == "cards can be written, illustrated, corrected and retired; decks can be settled." ]] \
  || { echo "contenttest: no closing line"; fail=1; }
[[ "$(fingerprint)" == "$before" ]] || { echo "contenttest changed the collection or the shared folder"; fail=1; }
[[ -z "$(sandboxes)" ]] || { echo "contenttest left its sandbox after a pass"; fail=1; }

# Interrupted while it works, it still takes its sandbox away. With job
# control, the run in the background takes an interrupt as at a terminal.
set -m
"${environment[@]}" "$bin" contenttest >"$sandbox/interrupted.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q '✓' "$sandbox/interrupted.out" 2>/dev/null && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"
status=$?
set +m
[[ $status -ne 0 ]] || { echo "interrupted contenttest: exited 0"; fail=1; }
[[ -z "$(sandboxes)" ]] || { echo "contenttest left its sandbox after an interrupt"; fail=1; }
[[ "$(fingerprint)" == "$before" ]] || { echo "an interrupted contenttest changed the collection"; fail=1; }

# A collection just made, without a deck or a card, passes too and stays as it was.
fresh=(env -i PATH="$PATH" HOME="$sandbox/home" TMPDIR="$sandbox/tmp" XDG_CONFIG_HOME="$sandbox/config"
  XDG_DATA_HOME="$sandbox/data" VERUDUVA_HOME="$sandbox/fresh")
"${fresh[@]}" "$bin" collection new >/dev/null || { echo "could not make a fresh collection"; fail=1; }
made="$(cd "$sandbox" && find fresh -type f -exec sha256sum {} + | sort)"
"${fresh[@]}" timeout 120 "$bin" contenttest >"$sandbox/fresh.out" 2>"$sandbox/fresh.err"
status=$?
[[ $status -eq 0 && "$(tail -n 1 "$sandbox/fresh.out")" == "cards can be written, illustrated, corrected and retired; decks can be settled." ]] \
  || { echo "contenttest on a fresh collection: exited $status"; cat "$sandbox/fresh.out" "$sandbox/fresh.err"; fail=1; }
[[ "$(cd "$sandbox" && find fresh -type f -exec sha256sum {} + | sort)" == "$made" ]] \
  || { echo "contenttest changed the fresh collection"; fail=1; }
[[ -z "$(sandboxes)" ]] || { echo "contenttest left its sandbox after a fresh collection"; fail=1; }

# A collection without a Basic note type fails at once, and the sandbox goes.
sed -i 's/"name":"Basic"/"name":"Basique"/g' "$sandbox/support/data/bundle.json"
"${environment[@]}" timeout 120 "$bin" contenttest >"$sandbox/nobasic.out" 2>"$sandbox/nobasic.err"
status=$?
[[ $status -eq 1 && "$(cat "$sandbox/nobasic.err")" == "error: FAILED: no Basic notetype in the bundle to author into" ]] \
  || { echo "no Basic: exited $status"; cat "$sandbox/nobasic.out" "$sandbox/nobasic.err"; fail=1; }
[[ "$(wc -l <"$sandbox/nobasic.out")" -eq 1 ]] || { echo "no Basic: lines after the header"; fail=1; }
[[ -z "$(sandboxes)" ]] || { echo "contenttest left its sandbox after a failure"; fail=1; }
exit $fail
