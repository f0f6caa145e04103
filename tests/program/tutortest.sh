#!/usr/bin/env bash
# tutortest from the outside: a refused mode word makes no sandbox, a run
# without a collection fails with the store's error, the start-up mode runs
# its group alone, the full run proves every group on a generated collection,
# and none leaves anything behind.
set -u
bin="$1"
write_collection="$2"
fail=0
root="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-tutortest-program-XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/tmp"

run() { # NAME ARGUMENTS...: status in $status, streams in $root/NAME.out and .err
  local name="$1"
  shift
  env -i PATH="$PATH" HOME="$root/home" TMPDIR="$root/tmp" VERUDUVA_HOME="$root/home/support" \
    timeout "${limit:-120}" "$bin" "$@" >"$root/$name.out" 2>"$root/$name.err"
  status=$?
}
no_sandbox_left() {
  if compgen -G "$root/tmp/vellorin-*" >/dev/null; then echo "$1: left behind: $(ls "$root/tmp")"; fail=1; fi
}

run refused tutortest microphne
[[ $status -eq 64 ]] || { echo "refused: exited $status, expected 64"; fail=1; }
[[ "$(cat "$root/refused.err")" == "error: unknown command «tutortest microphne»" ]] ||
  { echo "refused: stderr was: $(cat "$root/refused.err")"; fail=1; }
[[ -s "$root/refused.out" ]] || { echo "refused: no usage text"; fail=1; }
no_sandbox_left refused

run nocollection tutortest
[[ $status -eq 1 ]] || { echo "nocollection: exited $status, expected 1"; fail=1; }
grep -Eq '^tutor self-test \(sandbox: vellorin-tutortest-[0-9A-F]{8}\)$' "$root/nocollection.out" ||
  { echo "nocollection: first line was: $(head -1 "$root/nocollection.out")"; fail=1; }
grep -q '^error: .*bundle.json not found' "$root/nocollection.err" ||
  { echo "nocollection: stderr was: $(cat "$root/nocollection.err")"; fail=1; }
no_sandbox_left nocollection

run startup tutortest startup now
[[ $status -eq 0 ]] || { echo "startup: exited $status: $(cat "$root/startup.err")"; fail=1; }
[[ "$(head -1 "$root/startup.out")" =~ ^tutor\ self-test\ \(sandbox:\ vellorin-tutortest-[0-9A-F]{8}\)$ ]] ||
  { echo "startup: first line was: $(head -1 "$root/startup.out")"; fail=1; }
[[ $(grep -c '^  ✓ ' "$root/startup.out") -eq 3 ]] || { echo "startup: printed: $(cat "$root/startup.out")"; fail=1; }
grep -q '^the tutor queue' "$root/startup.out" && { echo "startup: a mode run printed the summary"; fail=1; }
no_sandbox_left startup

# The hearing group speaks French whatever the learner's teacher language: an English one must not
# turn «on arrête» into no stop.
mkdir -p "$root/home/.config/Veruduva"
printf '{"teacherLanguage": "en"}\n' >"$root/home/.config/Veruduva/settings.json"
limit=200 run hearing tutortest hearing
[[ $status -eq 0 ]] || { echo "hearing (English teacher): exited $status:"; tail -2 "$root/hearing.out"; cat "$root/hearing.err"; fail=1; }
rm "$root/home/.config/Veruduva/settings.json"
no_sandbox_left hearing

# The full run, hearing group included, over a generated collection shaped like
# a learner's: every group passes.
"$write_collection" --walkable "$root/home/support" "$root/shared" 8000 3000 1 >/dev/null ||
  { echo "full: the collection could not be written"; fail=1; }
limit=400 run full tutortest
grep -Eq '^tutor self-test \(sandbox: vellorin-tutortest-[0-9A-F]{8}\)$' "$root/full.out" ||
  { echo "full: first line was: $(head -1 "$root/full.out")"; fail=1; }
if [[ $status -ne 0 ]]; then
  echo "full: exited $status:"; tail -3 "$root/full.out"; cat "$root/full.err"; fail=1
elif [[ "$(tail -1 "$root/full.out")" != "the tutor queue follows the log, corrections included." ]]; then
  echo "full: no summary line: $(tail -1 "$root/full.out")"; fail=1
fi
no_sandbox_left full

exit $fail
