#!/usr/bin/env bash
# What the program loads: a command that needs neither pictures nor the window
# starts without Qt and libvips; the modules beside the executable load when a
# command or the window needs them.
set -u
bin="$1"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-startup-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" && mkdir -m 700 "$sandbox/runtime"
support="$sandbox/support"

# run NAME EXPECTED-STATUS ARGUMENTS...: the loader's list of the libraries it
# started lands in $sandbox/NAME.libs.
run() {
  local name="$1" expected="$2"
  shift 2
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_DATA_HOME="$sandbox/data" XDG_RUNTIME_DIR="$sandbox/runtime" VERUDUVA_HOME="$support" \
    LD_DEBUG=libs LD_DEBUG_OUTPUT="$sandbox/$name.ld" \
    timeout 60 "$bin" "$@" >"$sandbox/$name.out" 2>"$sandbox/$name.err"
  local status=$?
  if [[ $status -ne $expected ]]; then
    echo "$name: exited $status, expected $expected"; cat "$sandbox/$name.out" "$sandbox/$name.err"; fail=1
  fi
  cat "$sandbox/$name.ld".* 2>/dev/null | sed -n 's/.*calling init: //p' >"$sandbox/$name.libs"
}
loads() { # NAME PATTERN
  grep -Eq -- "$2" "$sandbox/$1.libs" || { echo "$1: loaded no library matching $2"; fail=1; }
}
skips() { # NAME PATTERN
  if grep -E -- "$2" "$sandbox/$1.libs"; then echo "$1: loaded the libraries above"; fail=1; fi
}

for words in "help" "due" "cards help" "hear"; do
  name="${words// /-}"
  # shellcheck disable=SC2086
  run "$name" "$( [[ $words == due ]] && echo 1 || echo 0 )" $words
  skips "$name" 'libQt6|libvips|libpoppler|libsecret|libglib|libvellorin_'
done

# hear with a file loads the live layer and its Qt, and fails on the missing file only.
run hear-file 1 hear "$sandbox/missing.wav"
loads hear-file '/libvellorin_live\.so'
loads hear-file 'libQt6Core'
skips hear-file 'libQt6Widgets|libQt6WebEngine|libvips'
grep -q "could not be loaded" "$sandbox/hear-file.err" && { cat "$sandbox/hear-file.err"; fail=1; }

# A picture attached to a card goes through the picture codec's module.
run new 0 collection new
convert -size 8x6 xc:red "$sandbox/red.png"
printf '[{"deck":"D","front":"rouge","back":"red","images":{"Back":"%s"}}]' "$sandbox/red.png" >"$sandbox/batch.json"
run picture 0 cards import "$sandbox/batch.json"
grep -q '"added" : 1' "$sandbox/picture.out" || { echo "picture: not added"; cat "$sandbox/picture.out"; fail=1; }
loads picture '/libvellorin_pictures\.so'
loads picture 'libvips'
skips picture 'libQt6'

exit $fail
