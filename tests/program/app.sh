#!/usr/bin/env bash
# The desktop application as a user starts it, under Xvfb, on a generated
# collection: it opens its window, draws the decks, and once captured quits on
# a termination signal, as at a logout, with 0 (by itself after 8 s at the latest).
# The root window is captured and must not be one flat colour, and the load's
# backup must have reached the scratch shared folder. The settings file is
# broken on purpose: it must not stop the application. In this scratch mode
# nothing is written outside the scratch and shared folders: the learner's
# settings file is left as it was. A second start on the same collection
# brings the first forward and ends, leaving one window.
set -u
bin="$1"
writer="$2"
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-app-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" && mkdir -m 700 "$sandbox/runtime"
"$writer" "$sandbox/support" "$sandbox/shared" || { echo "could not write the collection"; exit 1; }
mkdir -p "$sandbox/config/Veruduva" && printf '{"teacherLanguage": "en", "walkRemin' >"$sandbox/config/Veruduva/settings.json"
settingsBefore="$(cat "$sandbox/config/Veruduva/settings.json")"

env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
  XDG_RUNTIME_DIR="$sandbox/runtime" VERUDUVA_HOME="$sandbox/support" VERUDUVA_SYNC_DIR="$sandbox/shared" \
  VELLORIN_QUIT_AFTER_MS=8000 SHOT="$sandbox/shot.png" BIN="$bin" \
  timeout 90 bash "$(dirname "$0")/../with-xvfb.sh" bash -c '
    "$BIN" & app=$!
    # The capture waits for the window, at most 7 s, then for it to be drawn:
    # on a loaded machine the first paint can come seconds after the window.
    for _ in $(seq 70); do
      sleep 0.1
      xwininfo -root -tree 2>/dev/null | grep -q "\"Veruduva\"" && break
    done
    # A second start on this collection hands over to the first and ends at
    # once: one window stays.
    "$BIN" -teacherLanguage en & second=$!
    for _ in $(seq 50); do kill -0 $second 2>/dev/null || break; sleep 0.1; done
    if kill -0 $second 2>/dev/null; then echo "a second start still runs after 5 s" >&2; fi
    windows="$(xwininfo -root -tree 2>/dev/null | grep -c "(\"vellorin\" \"Veruduva\")")"
    [[ "$windows" == 1 ]] || echo "$windows windows on one collection" >&2
    wait $second || echo "a second start exited $?" >&2
    sleep 1.5
    for _ in $(seq 10); do
      import -window root "$SHOT"
      [[ "$(convert "$SHOT" -format %k info: 2>/dev/null || echo 0)" -ge 20 ]] && break
      sleep 0.5
    done
    kill -TERM $app
    wait $app' >"$sandbox/app.out" 2>"$sandbox/app.err"
status=$?
if [[ $status -ne 0 ]]; then
  echo "the application exited $status"; cat "$sandbox/app.err"; exit 1
fi
if grep -E "a second start|windows on one collection" "$sandbox/app.err"; then cat "$sandbox/app.err"; exit 1; fi
colours="$(convert "$sandbox/shot.png" -format %k info: 2>/dev/null || echo 0)"
if [[ "$colours" -lt 20 ]]; then
  echo "the captured screen has $colours colours"; exit 1
fi
device="$(sed -n 's/.*"deviceID" *: *"\([^"]*\)".*/\1/p' "$sandbox/support/device.json" 2>/dev/null | head -n 1)"
if [[ -z "$device" || ! -s "$sandbox/shared/devices/$device.jsonl" ]]; then
  echo "no backup of this computer's reviews in the shared folder"; ls -R "$sandbox/shared" | head -20; exit 1
fi
# The session bus's launcher keeps its address under the home folder: not the application's file.
outside="$(find "$sandbox/home" "$sandbox/config" "$sandbox/data" -type f ! -path "$sandbox/home/.dbus/*" \
  ! -path "$sandbox/config/Veruduva/settings.json" 2>/dev/null)"
if [[ -n "$outside" || "$(cat "$sandbox/config/Veruduva/settings.json")" != "$settingsBefore" ]]; then
  echo "scratch mode wrote outside the scratch folder:"; echo "$outside"; exit 1
fi
echo "window drawn with $colours colours; backup pushed"
