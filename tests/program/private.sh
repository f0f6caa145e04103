#!/usr/bin/env bash
# The learner's files stay the learner's: outside scratch mode and under a umask
# that takes nothing away, every folder the program makes in the support folder
# is 0700 and every file 0600 (collection, device record, diagnostics log, user
# media, an imported collection's media).
# Arguments: the program, then the folder of real Anki packages (the import is
# skipped, with a message, when it is absent).
set -u
bin="$1"
fixtures="${2:-}"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-private-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" && mkdir -m 700 "$sandbox/runtime"
umask 000

# run HOME-NAME NAME ARGUMENTS...: each home has its own data folder.
extra=()
run() {
  local home="$sandbox/$1" name="$2"
  shift 2
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$sandbox/runtime" "${extra[@]}" timeout 60 "$bin" "$@" >"$sandbox/$name.out" 2>"$sandbox/$name.err" \
    || { echo "$name: exited $?"; cat "$sandbox/$name.out" "$sandbox/$name.err"; fail=1; }
}

# Lists what others may read or enter in a support folder.
open_to_others() {
  find "$1" \( -type d -perm /077 \) -o \( -type f -perm /077 \) | sort
}

png='\211\120\116\107\015\012\032\012\000\000\000\015\111\110\104\122\000\000\000\002\000\000\000\002\010\002\000\000\000\375\324\232\163\000\000\000\021\111\104\101\124\170\234\143\370\317\300\300\360\037\214\200\030\000\035\360\003\375\323\320\175\046\000\000\000\000\111\105\116\104\256\102\140\202'
printf "$png" >"$sandbox/tokyo.png"

run made new collection new
run made add cards add --deck Japon --front "Capitale du Japon ?" --back Tokyo --image "Back=$sandbox/tokyo.png"
mkdir "$sandbox/shared"
extra=(VERUDUVA_SYNC_DIR="$sandbox/shared")
run made backup backup
extra=()
support="$sandbox/made/data/Veruduva"
for file in data/bundle.json device.json diagnostics.log; do
  [[ -f "$support/$file" ]] || { echo "made: no $file"; fail=1; }
done
[[ -n "$(find "$support" -path '*media-user/vd-*' -type f)" ]] || { echo "made: the picture was not attached"; fail=1; }
open="$(open_to_others "$sandbox/made/data")"
[[ -z "$open" ]] || { echo "made: open to others:"; echo "$open"; fail=1; }

if [[ -f "$fixtures/anki_media.apkg" ]]; then
  run imported import collection import "$fixtures/anki_media.apkg"
  open="$(open_to_others "$sandbox/imported/data")"
  [[ -z "$open" ]] || { echo "imported: open to others:"; echo "$open"; fail=1; }
else
  echo "no Anki fixtures at '$fixtures': the import is skipped"
fi
exit $fail
