#!/usr/bin/env bash
# The cards JSON interface through the real program, in a fresh scratch
# collection: every word of the help, the refusals with their error objects
# and status 1, value-less flags that never swallow a file name, and a
# hostile batch that leaves the content log byte for byte as it was; files of
# cards (CSV, notes, PDF, an Anki deck) read as the add-cards sheet reads them.
set -u
bin="$1"
fixtures="${2:-}"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-cards-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" && mkdir -m 700 "$sandbox/runtime"
support="$sandbox/support"

# run NAME EXPECTED-STATUS ARGUMENTS... (standard input is passed through)
run() {
  local name="$1" expected="$2"
  shift 2
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_DATA_HOME="$sandbox/data" XDG_RUNTIME_DIR="$sandbox/runtime" VERUDUVA_HOME="$support" \
    timeout 60 "$bin" "$@" >"$sandbox/$name.out" 2>"$sandbox/$name.err"
  local status=$?
  if [[ $status -ne $expected ]]; then
    echo "$name: exited $status, expected $expected"; cat "$sandbox/$name.out" "$sandbox/$name.err"; fail=1
  fi
}
has() { # NAME PATTERN
  grep -Eq -- "$2" "$sandbox/$1.out" || { echo "$1: no line matches $2:"; cat "$sandbox/$1.out"; fail=1; }
}
value() { # NAME KEY: the first string value of KEY in the answer
  sed -nE "s/^ *\"$2\" : \"([^\"]*)\".*/\1/p" "$sandbox/$1.out" | head -1
}

run help 0 cards
[[ "$(wc -l <"$sandbox/help.out")" -eq 64 ]] || { echo "help: not 64 lines"; fail=1; }
run help-flag 0 cards --help
cmp -s "$sandbox/help.out" "$sandbox/help-flag.out" || { echo "--help differs from help"; fail=1; }

run no-collection 1 cards decks
has no-collection '"error" : '
has no-collection '"hint" : "run `vellorin cards help`"'
has no-collection '"scratch" : true'

run new 0 collection new
run add 0 cards add --deck "Géo::Asie" --front "Capitale du Japon ?" --back Tokyo --source agent
has add '"status" : "added"'
card="$(value add card_id)"
run duplicate 1 cards add --deck Géo --front "  capitale du japon ?" --back Kyoto
has duplicate '"status" : "duplicate"'
run forced 0 cards add --deck Géo --front "capitale du japon ?" --back Kyoto --force --dry-run
has forced '"status" : "dry-run"'
run cloze-empty 1 cards add --deck Géo --type Cloze --text "pas de trou"
has cloze-empty 'needs at least one \{\{c1::…\}\} deletion'
run cloze 0 cards add --deck Géo --type Cloze --text "Le {{c1::Rhône}} va dans la {{c2::Méditerranée}}."
has cloze '"status" : "added"'
grep -c '"op":"create"' "$support/content.jsonl" >/dev/null 2>&1 || true

run decks 0 cards decks
has decks '"deck" : "Géo"'
run notetypes 0 cards notetypes
has notetypes '"cards_per_note" : "one per \{\{c1::…\}\} number"'
run list 0 cards list --search JAPON
has list '"total" : 1'
run list-limit 1 cards list --limit -5
run get 0 cards get "$card"
has get '"siblings" : \[\]'
run get-bad 1 cards get 12ab
has get-bad 'give a card id'
run edit 0 cards edit "$card" --back "Tōkyō"
has edit '"status" : "edited"'
run edit-same 0 cards edit "$card" --back "Tōkyō"
has edit-same '"status" : "unchanged"'
run delete 0 cards delete "$card"
has delete '"status" : "deleted"'
run list-deleted 0 cards list --include-deleted --search japon
has list-deleted '"deleted" : true'
run restore 0 cards restore "$card"
run deck-new 0 cards deck-new " HdA :: Renaissance "
has deck-new '"shows_in_deck_list_as" : "HdA"'
run deck-new-again 1 cards deck-new "HdA::Renaissance"
has deck-new-again 'HdA::Renaissance already exists'
run rename 0 cards deck-rename Géo Geo
has rename '"cards_moved" : 3'
run deck-delete 1 cards deck-delete Geo
has deck-delete 'still holds'
run options 0 cards deck-options Geo --new-per-day 0 --walk-new YES
has options '"walk_new" : true'
run options-range 1 cards deck-options Geo --reviews-per-day 100000
run options-sub 1 cards deck-options Geo::Asie --walk-new on
has options-sub 'set it on \\"Geo\\"'
run unknown 1 cards Help
has unknown 'unknown command \\"Help\\"'

# A flag before a file name stays a flag: this is a dry run of the file, never a write from standard input.
printf '[{"deck":"D","front":"from a file","back":"x"}]' >"$sandbox/batch.json"
[[ -s "$support/content.jsonl" ]] || { echo "no content log"; fail=1; }
before="$(cat "$support/content.jsonl")"
run dry 0 cards import --dry-run "$sandbox/batch.json" </dev/null
has dry '"status" : "dry-run"'
[[ "$(cat "$support/content.jsonl")" == "$before" ]] || { echo "dry run wrote"; fail=1; }

# A hostile batch: refused item by item, nothing written.
mkfifo "$sandbox/fifo"
head -c 20 /dev/urandom >"$sandbox/noise.jpg"
deep="$(printf '%.0s[' $(seq 1 300))"
printf '[{"deck":5},{"deck":"D","fields":{"Nope":"x"},"front":"q1"},{"deck":"D","front":""},
 {"deck":"D","front":"q2","images":{"Back":"/etc/passwd"}},{"deck":"D","front":"q3","images":{"Back":"/dev/zero"}},
 {"deck":"D","front":"q4","images":{"Back":"%s"}},{"deck":"D","front":"q5","images":{"Back":"%s"}},
 {"deck":"D","type":"Cloze","text":"none"},{"deck":"D","type":"Nope","front":"q6"}]' \
  "$sandbox/fifo" "$sandbox/noise.jpg" >"$sandbox/hostile.json"
run hostile 0 cards import "$sandbox/hostile.json"
has hostile '"added" : 0'
has hostile '"skipped" : 9'
printf '%s' "$deep" | run deep 1 cards import -
[[ "$(cat "$support/content.jsonl")" == "$before" ]] || { echo "hostile batch wrote"; fail=1; }
ls "$support"/media-user 2>/dev/null | grep -q . && { echo "hostile batch copied media"; fail=1; }

# Files of cards. The deck comes from the options or the file's own header.
printf 'Front;Back\nCapitale du Pérou ?;Lima\nCapitale du Chili ?;Santiago\nCapitale du Pérou ?;Cuzco\nQuestion sans réponse;\n' \
  >"$sandbox/capitals.csv"
{ printf '#deck:Amérique\n'; cat "$sandbox/capitals.csv"; } >"$sandbox/with-deck.csv"
run csv-no-deck 1 cards import "$sandbox/capitals.csv"
has csv-no-deck '--deck is required \(or a #deck: line in the file\)'
run csv-bad-separator 1 cards import "$sandbox/capitals.csv" --deck X --separator x
has csv-bad-separator '--separator is one of comma, semicolon, tab, pipe, colon, space'
for column in Front=-1 Nope=2 Front=; do
  run csv-bad-column 1 cards import "$sandbox/capitals.csv" --deck X --column "$column"
  has csv-bad-column '--column expects Field=N with N counted from 1'
done
run csv-bad-type 1 cards import "$sandbox/capitals.csv" --deck X --type Nope
has csv-bad-type 'no notetype called \\"Nope\\"'
before="$(cat "$support/content.jsonl")"
run csv-dry 0 cards import --dry-run "$sandbox/with-deck.csv" --separator ";"
has csv-dry '"sync" : "skipped \(dry run\)"'
has csv-dry '"would_add" : 3'
has csv-dry '"added" : 0'
has csv-dry '"same_as_line" : 3'
has csv-dry '"deck" : "Amérique"'
has csv-dry '"separator" : "semicolon"'
[[ "$(cat "$support/content.jsonl")" == "$before" ]] || { echo "a dry run of a CSV wrote"; fail=1; }
run csv-dry-named 0 cards import --dry-run "$sandbox/with-deck.csv" --separator semicolon
cmp -s <(grep -v '"collection"' "$sandbox/csv-dry.out") <(grep -v '"collection"' "$sandbox/csv-dry-named.out") ||
  { echo "--separator ; and semicolon differ"; fail=1; }
run csv 0 cards import "$sandbox/with-deck.csv" --source sheet
has csv '"added" : 3'
has csv '"status" : "added"'
has csv '"voice" : "not asked aloud: it needs a question and an answer in words"'
[[ "$(grep -c '"device":"sheet"' "$support/content.jsonl")" -eq 3 ]] || { echo "csv: not 3 lines by sheet"; fail=1; }
run csv-again 0 cards import "$sandbox/with-deck.csv"
has csv-again '"matches" : \['
has csv-again '"sync" : "nothing to push"'
has csv-again '"skipped" : 4'
printf 'Front;Back\nCapitale du Pérou ?;Lima la grise\n' >"$sandbox/update.csv"
run csv-update 0 cards import "$sandbox/update.csv" --deck Amérique --update
has csv-update '"status" : "updated"'
has csv-update '"updated" : 1'
run csv-unchanged 0 cards import "$sandbox/update.csv" --deck Amérique --update
has csv-unchanged '"status" : "unchanged"'
run csv-force 0 cards import "$sandbox/update.csv" --deck Amérique --update --force
has csv-force '"status" : "added"'
run csv-no-front 0 cards import "$sandbox/update.csv" --deck Amérique --force --dry-run --column Front=0
has csv-no-front '"status" : "error"'
printf 'Ligne;Un\n' | run csv-stdin 0 cards import - --csv --deck Entrée
has csv-stdin '"added" : 1'

printf 'Q: Qui a peint Guernica ?\nA: Picasso\n\nQ: Qui a peint la Joconde ?\nA: Léonard\n' >"$sandbox/notes.md"
run notes 0 cards import "$sandbox/notes.md" --deck Peintres --csv
has notes '"added" : 2'
has notes '"question" : "Qui a peint la Joconde \?"'
run notes-flag 0 cards import - --notes --deck Peintres --dry-run <"$sandbox/notes.md"
has notes-flag '"status" : "duplicate"'

page='BT /F1 14 Tf 72 700 Td 16 TL (Q: What makes sugar from light?) Tj T* (A: Photosynthesis) Tj T* ET'
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>\nendobj\n5 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%%%EOF\n' \
  ${#page} "$page" >"$sandbox/Biology.pdf"
run pdf 0 cards import "$sandbox/Biology.pdf"
has pdf '"deck" : "Biology"'
has pdf '"question" : "What makes sugar from light\?"'
head -c 64 /dev/urandom >"$sandbox/noise.pdf"
run pdf-noise 1 cards import "$sandbox/noise.pdf"
has pdf-noise 'This PDF could not be opened'

before="$(cat "$support/content.jsonl")"
head -c 64 /dev/urandom >"$sandbox/noise.apkg"
run package-noise 1 cards import "$sandbox/noise.apkg" --deck X
[[ "$(cat "$support/content.jsonl")" == "$before" ]] || { echo "a broken package wrote"; fail=1; }
if [[ -f "$fixtures/anki_media.apkg" ]]; then
  staged="$(ls -d "${TMPDIR:-/tmp}"/vellorin-apkg-* 2>/dev/null | wc -l)"
  run package 0 cards import "$fixtures/anki_media.apkg"
  has package '"added" : 1'
  ls "$support"/media-user 2>/dev/null | grep -q '\.wav$' || { echo "package: its sound was not copied"; fail=1; }
  [[ "$(ls -d "${TMPDIR:-/tmp}"/vellorin-apkg-* 2>/dev/null | wc -l)" -eq "$staged" ]] ||
    { echo "package: a staging folder stayed behind"; fail=1; }
else
  echo "skipping the Anki deck import: no fixtures at '$fixtures'"
fi

exit $fail
