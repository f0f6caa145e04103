#!/usr/bin/env bash
# scripts/install-desktop-entry: the entry starts the program even from a path
# that holds the characters a desktop entry escapes, as the desktop's own
# launcher reads it (gio launch); a missing program gets the script's message.
set -u
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-desktop-entry"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-desktop-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT

odd="$sandbox/a \"quoted\" \$HOME \`x\` back\\slash name"
mkdir -p "$odd"
printf '#!/bin/sh\nprintf "%%s" "$0" >"%s/started"\n' "$sandbox" >"$odd/vellorin"
chmod +x "$odd/vellorin"
XDG_DATA_HOME="$sandbox/data" bash "$script" "$odd/vellorin" >"$sandbox/install.out" 2>&1 \
  || { echo "install failed:"; cat "$sandbox/install.out"; fail=1; }
entry="$sandbox/data/applications/org.veruduva.Veruduva.desktop"
if command -v gio >/dev/null; then
  gio launch "$entry" >"$sandbox/launch.out" 2>&1 || { echo "gio launch failed:"; cat "$sandbox/launch.out"; fail=1; }
  for _ in $(seq 50); do [[ -s "$sandbox/started" ]] && break; sleep 0.1; done
  [[ "$(cat "$sandbox/started" 2>/dev/null)" == "$odd/vellorin" ]] \
    || { echo "the entry did not start the program:"; grep '^Exec=' "$entry"; cat "$sandbox/started" 2>/dev/null; fail=1; }
else
  echo "skipping the launch: no gio"
fi

# A "%" opens a field code unless doubled. (GLib's launcher looks for the
# program before it reads "%%", so it cannot be the judge of this one.)
percent="$sandbox/100% sure"
mkdir -p "$percent" && cp "$odd/vellorin" "$percent/vellorin"
XDG_DATA_HOME="$sandbox/data" bash "$script" "$percent/vellorin" >/dev/null 2>&1
[[ "$(grep '^Exec=' "$entry")" == "Exec=\"$sandbox/100%% sure/vellorin\"" ]] \
  || { echo "the percent sign is not doubled:"; grep '^Exec=' "$entry"; fail=1; }

XDG_DATA_HOME="$sandbox/data" bash "$script" "$sandbox/none/vellorin" >"$sandbox/missing.out" 2>&1
status=$?
[[ $status -eq 1 && "$(cat "$sandbox/missing.out")" == "no program at $sandbox/none/vellorin (build it first, or name it)" ]] \
  || { echo "missing program: exited $status with:"; cat "$sandbox/missing.out"; fail=1; }
exit $fail
