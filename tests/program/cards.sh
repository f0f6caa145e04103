#!/usr/bin/env bash
# The cards JSON interface through the real program, in a fresh scratch
# collection: every word of the help, the refusals with their error objects
# and status 1, value-less flags that never swallow a file name, and a
# hostile batch that leaves the content log byte for byte as it was; files of
# cards (CSV, notes, PDF, an Anki deck) read as the add-cards sheet reads them;
# then every word and option of the help over a generated collection in a
# fresh home, with pictures and sounds attached and refused.
set -u
bin="$1"
fixtures="${2:-}"
writer="${3:-}"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-cards-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" && mkdir -m 700 "$sandbox/runtime"
support="$sandbox/support"
extra=() # further variables of the environment

# run NAME EXPECTED-STATUS ARGUMENTS... (standard input is passed through)
run() {
  local name="$1" expected="$2"
  shift 2
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_DATA_HOME="$sandbox/data" XDG_RUNTIME_DIR="$sandbox/runtime" ${support:+VERUDUVA_HOME="$support"} "${extra[@]}" \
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
run unknown-utf8 1 cards $'Hel\xfflo'
has unknown-utf8 'unknown command \\"Hel�lo\\"'
run options-utf8 0 cards deck-options $'G\xe9o'
has options-utf8 '"deck" : "G�o"'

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
run hostile 1 cards import "$sandbox/hostile.json"
has hostile '"added" : 0'
has hostile '"skipped" : 9'
printf '%s' "$deep" | run deep 1 cards import -
printf '[{"deck":"D","front":"deep","fields":{"Back":%s%s}}]' "$(printf '[%.0s' $(seq 1 200000))" \
  "$(printf ']%.0s' $(seq 1 200000))" | run deep-field 1 cards import -
has deep-field '"error" : "not valid JSON: nested deeper than 69 levels"'
printf '{"deck":"D","front":"alone","back":"x"}' | run lone-object 1 cards import -
has lone-object 'expected an array of card objects'
printf '[{"deck":"D","front":"q","back":"x","images":{"Verso":"%s"}}]' "$sandbox/noise.jpg" | run image-field 1 cards import -
has image-field 'Basic has no field \\"Verso\\"'
[[ "$(cat "$support/content.jsonl")" == "$before" ]] || { echo "hostile batch wrote"; fail=1; }
ls "$support"/media-user 2>/dev/null | grep -q . && { echo "hostile batch copied media"; fail=1; }

# Two writers at once: neither's cards vanish into the other's, and a question both add is added once.
for writer_name in a b; do
  { printf '[{"deck":"Race","front":"both","back":"x"}'
    for i in $(seq 1 25); do printf ',{"deck":"Race","front":"%s %s","back":"x"}' "$writer_name" "$i"; done
    printf ']'; } >"$sandbox/race-$writer_name.json"
done
run race-a 0 cards import "$sandbox/race-a.json" &
run race-b 0 cards import "$sandbox/race-b.json"
wait
run race 0 cards list --deck Race --limit 0
has race '"total" : 51'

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

# Every word and option of the help over a generated collection (1,200 cards,
# 3,000 reviews over two devices) in a fresh home with a shared folder.
if [[ ! -x "$writer" ]]; then
  echo "skipping the generated collection: no collection writer at '$writer'"
  exit $fail
fi
support="$sandbox/generated/support"
shared="$sandbox/generated/shared"
"$writer" "$support" "$shared" || { echo "the collection writer failed"; exit 1; }
extra=(VERUDUVA_SYNC_DIR="$shared")
# Every file of the collection with its digest, in a stable order (the diagnostics log aside).
snapshot() { (cd "$support" && find . -type f ! -name diagnostics.log -print0 | sort -z | xargs -0 sha256sum); }
png='\211\120\116\107\015\012\032\012\000\000\000\015\111\110\104\122\000\000\000\002\000\000\000\002\010\002\000\000\000\375\324\232\163\000\000\000\021\111\104\101\124\170\234\143\370\317\300\300\360\037\214\200\030\000\035\360\003\375\323\320\175\046\000\000\000\000\111\105\116\104\256\102\140\202'
printf "$png" >"$sandbox/tokyo.png"
printf "$png" >"$sandbox/kyoto.jpg.png"
printf 'ID3\003\000\000\000\000\000\000\377\373\220\000' >"$sandbox/tokyo.mp3"

run g-decks 0 cards decks
has g-decks '"voice_due" : [0-9]+'
has g-decks '"deck_names" : \['
deck="$(value g-decks deck)"
run g-notetypes 0 cards notetypes
has g-notetypes '"creatable" : true'
run g-list 0 cards list --deck "$deck" --search e --limit 3 --include-deleted
has g-list '"returned" : 3'
old="$(value g-list card_id)"
run g-get 0 cards get "$old"
has g-get '"siblings" : \['
has g-get '"reviews_in_anki" : [0-9]+'
run g-stats 0 cards stats
has g-stats '"card_counts" : \{'
run g-stats-deck 0 cards stats --deck "$deck" --timezone -05:30 --now 1797300000
has g-stats-deck "\"deck\" : \"$deck\""
run g-stats-every 0 cards stats --every-deck
has g-stats-every '"reports" : \['
run g-stats-far 1 cards stats --now 1e300
has g-stats-far '--now is seconds since 1970'

run g-add 0 cards add --deck Japon --type Basic --front "Capitale du Japon ?" --back Tokyo \
  --image "Back=$sandbox/tokyo.png" --image "Back=$sandbox/tokyo.mp3" --source agent
has g-add '"status" : "added"'
has g-add '"Back" : "Tokyo<br><img src=\\"vd-[0-9]+\.[a-z]+\\"><br>\[sound:vd-[0-9]+\.mp3\]"'
card="$(value g-add card_id)"
picture="$(sed -nE 's/.*img src=\\"(vd-[0-9]+\.[a-z]+)\\".*/\1/p' "$sandbox/g-add.out" | head -1)"
[[ -f "$support/media-user/$picture" ]] || { echo "g-add: $picture is not in the media folder"; fail=1; }
run g-add-again 1 cards add --deck Japon --front "capitale du japon ?" --back Kyoto
has g-add-again '"status" : "duplicate"'
run g-add-dry 0 cards add --deck Japon --field "Front=Capitale du Japon ?" --field Back=Kyoto --force --dry-run
has g-add-dry '"cards_would_be_created" : [0-9]+'
run g-edit 0 cards edit "$card" --deck "Japon::Villes" --front "Capitale du Japon ?" --back "Tōkyō" \
  --field "Back=Tōkyō" --image "Back=$sandbox/kyoto.jpg.png" --remove-image "$picture"
has g-edit '"status" : "edited"'
has g-edit '"deck" : "Japon::Villes"'
grep -q "$picture" "$sandbox/g-edit.out" && { echo "g-edit: $picture was not removed"; fail=1; }
run g-delete 0 cards delete "$card" --source agent
run g-restore 0 cards restore --id "$card"
has g-restore '"status" : "restored"'
printf '[{"deck": "Japon", "type": "Basic", "front": "Plus haute montagne du Japon ?", "back": "Fuji",
  "images": {"Back": "%s"}}, {"deck": "Japon", "type": "Cloze", "text": "Le {{c1::Shinano}} est le plus long {{c2::fleuve}}."}]' \
  "$sandbox/tokyo.png" >"$sandbox/g-batch.json"
run g-import 0 cards import "$sandbox/g-batch.json"
has g-import '"added" : 2'
printf '{"cards": [{"deck": "Japon", "front": "Monnaie du Japon ?", "back": "Yen"}]}' | run g-import-stdin 0 cards import -
has g-import-stdin '"added" : 1'
printf 'Question|Réponse\nCapitale de la Corée ?|<b>Séoul</b>\nMonnaie de la Corée ?|*won*\n' >"$sandbox/g.txt"
run g-csv-dry 0 cards import "$sandbox/g.txt" --deck Corée --type Basic --separator pipe --html --header \
  --column Front=1 --column Back=2 --update --dry-run
has g-csv-dry '"would_add" : 2'
has g-csv-dry '"if_exists" : "update"'
run g-csv 0 cards import "$sandbox/g.txt" --deck Corée --separator "|" --no-html --no-header --no-formatting --force
has g-csv '"added" : 3'
has g-csv '"first_row_names_columns" : false'
run g-deck-new 0 cards deck-new "Asie::Corée"
run g-deck-rename 0 cards deck-rename Corée Korea
has g-deck-rename '"cards_moved" : 6'
run g-deck-rename-to 0 cards deck-rename Korea --to "Corée du Sud"
has g-deck-rename-to '"to" : "Corée du Sud"'
run g-deck-delete 0 cards deck-delete "Asie::Corée"
has g-deck-delete '"status" : "deleted"'
run g-options-read 0 cards deck-options Japon
has g-options-read '"imported_from_anki" : [0-9]+'
run g-options 0 cards deck-options Japon --new-per-day 5 --reviews-per-day 50 --walk-new off
has g-options '"new_per_day" : 5'
has g-options '"walk_new" : false'
for bad in -1 100000; do
  run g-options-bad 1 cards deck-options Japon --new-per-day "$bad"
  has g-options-bad '--new-per-day takes a number from 0 to 99999'
done

# The help's way of trying things in a throwaway folder.
box="$sandbox/box"
support=""
extra=(VELLORIN_HOME="$box" VELLORIN_SYNC_DIR="$box/cloud")
mkdir -p "$box/cloud"
run g-box 0 collection new
run g-box-add 0 cards add --deck Essai --front "Une question ?" --back "Une réponse"
has g-box-add '"scratch" : true'
has g-box-add "\"collection\" : \"$box\""
support="$sandbox/generated/support"
extra=(VERUDUVA_SYNC_DIR="$shared")

# Attachments that are not a picture or sound are refused, and nothing is copied.
mkdir -p "$sandbox/home/.ssh" && head -c 400 /dev/urandom >"$sandbox/home/.ssh/id_ed25519"
head -c 2000 /dev/urandom >"$sandbox/noise.mp3"
truncate -s 51M "$sandbox/huge.jpg"
mkdir -p "$sandbox/folder.jpg"
media_before="$(ls "$support/media-user" | sort)"
for refused in "/etc/passwd:not a picture or a sound file" "/dev/zero:not a regular file" \
  "$sandbox/fifo:not a regular file" "$sandbox/folder.jpg:not a regular file" \
  "$sandbox/home/.ssh/id_ed25519:not a picture or a sound file" "$sandbox/huge.jpg:larger than 50 MB" \
  "$sandbox/noise.jpg:not a readable picture" "$sandbox/noise.mp3:not a readable sound file" \
  "$sandbox/missing.jpg:no file at"; do
  run g-image-refused 1 cards add --deck Japon --front "Refusée ${refused%%:*} ?" --back x --image "Back=${refused%%:*}"
  has g-image-refused "${refused#*:}"
done
run g-edit-image-refused 1 cards edit "$card" --image "Back=$sandbox/fifo"
has g-edit-image-refused 'not a regular file'
[[ "$(ls "$support/media-user" | sort)" == "$media_before" ]] || { echo "a refused attachment was copied"; fail=1; }

# A hostile batch is refused item by item and leaves every file of the collection as it was.
ten_mb="$(head -c 10000000 /dev/zero | tr '\0' 'q')"
{
  printf '[{"deck": [%s]},\n' "$(seq -s, 1 100000)"
  printf ' {"deck": %s"x"%s},\n' "$(printf '{"a": %.0s' $(seq 1 5000))" "$(printf '}%.0s' $(seq 1 5000))"
  printf ' {"deck": "D", "front": "%s", "images": {"Back": "%s"}},\n' "$ten_mb" "$sandbox/folder.jpg"
  printf ' {"deck": "D", "front": "q1", "images": {"Back": "%s"}},\n' "$sandbox/home/.ssh/id_ed25519"
  printf ' {"deck": "D", "front": "q2", "images": {"Back": "%s"}},\n' "$sandbox/huge.jpg"
  printf ' {"deck": "D", "front": "q3", "images": {"Back": "/dev/zero"}},\n'
  printf ' {"deck": "D", "front": "q4", "images": {"Back": "%s"}},\n' "$sandbox/fifo"
  printf ' {"deck": "D", "front": "q5", "images": {"Back": "/etc/passwd"}},\n'
  printf ' {"deck": "D", "type": "Cloze", "text": "pas de trou"},\n'
  printf ' {"deck": "D", "type": "Nope", "front": "q6"},\n'
  printf ' {"deck": "D", "fields": {"Nope": "x"}, "front": "q7"},\n'
  printf ' {"deck": "D", "front": ""}]\n'
} >"$sandbox/g-hostile.json"
before="$(snapshot)"
run g-hostile 1 cards import "$sandbox/g-hostile.json"
has g-hostile '"added" : 0'
has g-hostile '"skipped" : 12'
[[ "$(grep -c '"status" : "error"' "$sandbox/g-hostile.out")" -eq 12 ]] || { echo "g-hostile: not 12 errors"; fail=1; }
for message in 'every card needs a \\"deck\\"' 'is not a regular file' 'is larger than 50 MB' \
  'is not a picture or a sound file' 'needs at least one \{\{c1::…\}\} deletion' 'no notetype called \\"Nope\\"' \
  'Basic has no field \\"Nope\\"' 'Front cannot be empty' 'Front holds 10000000 bytes'; do
  has g-hostile "$message"
done
printf '[{"deck": "D", "front": "\377\376 pas de l’UTF-8", "back": "x"}]' | run g-invalid-utf8 1 cards import -
has g-invalid-utf8 'that is not JSON'
printf '%s' "$(printf '[%.0s' $(seq 1 100000))" | run g-deep 1 cards import -
has g-deep 'that is not JSON'
[[ "$(snapshot)" == "$before" ]] || { echo "a hostile batch changed the collection:"; diff <(echo "$before") <(snapshot); fail=1; }

exit $fail
