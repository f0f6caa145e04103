#!/usr/bin/env bash
# The program as a user starts it: command words end with 0, 64 or 1 and never
# need a display; without a command word the application starts offscreen and
# quits when asked. Every run gets a private home and an explicit environment.
set -u
bin="$1"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-smoke-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" && mkdir -m 700 "$sandbox/runtime"

# run NAME EXPECTED-STATUS [EXTRA-VARIABLES...] -- ARGUMENTS...: stdout and
# stderr land in $sandbox/NAME.out and $sandbox/NAME.err.
run() {
  local name="$1" expected="$2"
  shift 2
  local variables=()
  while [[ $# -gt 0 && "$1" != "--" ]]; do variables+=("$1"); shift; done
  shift
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_DATA_HOME="$sandbox/data" XDG_RUNTIME_DIR="$sandbox/runtime" "${variables[@]}" \
    timeout 60 "$bin" "$@" >"$sandbox/$name.out" 2>"$sandbox/$name.err"
  local status=$?
  if [[ $status -ne $expected ]]; then
    echo "$name: exited $status, expected $expected"; cat "$sandbox/$name.err"; fail=1
  fi
}

expect_text() { # NAME STREAM TEXT
  if [[ "$(cat "$sandbox/$1.$2")" != "$3" ]]; then
    echo "$1: unexpected $2:"; cat "$sandbox/$1.$2"; fail=1
  fi
}

run help 0 -- help
# An answer that cannot be written is a failure, never a success.
if [[ -w /dev/full ]]; then
  env -i PATH="$PATH" HOME="$sandbox/home" timeout 60 "$bin" help >/dev/full 2>"$sandbox/full.err"
  status=$?
  [[ $status -eq 1 ]] || { echo "help >/dev/full: exited $status, expected 1"; fail=1; }
  grep -q "could not be written to standard output" "$sandbox/full.err" || { echo "help >/dev/full said:"; cat "$sandbox/full.err"; fail=1; }
fi
[[ -s "$sandbox/help.out" ]] || { echo "help printed nothing"; fail=1; }
expect_text help err ""
usage="$(cat "$sandbox/help.out")"
[[ "$usage" == "vellorin — voice-first spaced repetition"* ]] || { echo "help: not the usage text"; fail=1; }

for word in -h --help; do
  run "help$word" 0 -- "$word"
  expect_text "help$word" out "$usage"
done

run unknown 64 -- no-such-word
expect_text unknown out "$usage"
expect_text unknown err "error: unknown command «no-such-word»"

run emptyWord 64 -- ""
expect_text emptyWord err "error: unknown command «»"

run hearUsage 0 -- hear
expect_text hearUsage out "$usage"

# A command word never builds the application, so it needs no display even
# where one is named and unreachable.
run noDisplay 0 DISPLAY=:987 -- help

if [[ -e "$sandbox/config/Veruduva/settings.json" ]]; then
  echo "a run wrote the settings file"; fail=1
fi

# No display: the offscreen platform, told to quit by itself. The application
# (unlike a command) records the first start's teacher language.
run app 0 QT_QPA_PLATFORM=offscreen VELLORIN_QUIT_AFTER_MS=200 --
run appWithSettingPair 0 QT_QPA_PLATFORM=offscreen VELLORIN_QUIT_AFTER_MS=200 -- -supportDir "$sandbox/scratch"
exit $fail
