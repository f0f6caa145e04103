#!/usr/bin/env bash
# The collection from a terminal, in fresh scratch folders: status, new, import
# of a real Anki package, due and render, and the refusals that leave a
# collection byte for byte as it was. Every run gets an explicit environment.
# Arguments: the program, then the folder of real Anki packages (the steps
# that need it are skipped, with a message, when it is absent).
set -u
bin="$1"
fixtures="${2:-}"
fail=0
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-collection-XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" && mkdir -m 700 "$sandbox/runtime"

# run HOME-NAME NAME EXPECTED-STATUS ARGUMENTS...: the scratch support folder is
# $sandbox/HOME-NAME; stdout and stderr land in $sandbox/NAME.out and .err.
run() {
  local support="$sandbox/$1" name="$2" expected="$3"
  shift 3
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_DATA_HOME="$sandbox/data" XDG_RUNTIME_DIR="$sandbox/runtime" VERUDUVA_HOME="$support" \
    timeout 60 "$bin" "$@" >"$sandbox/$name.out" 2>"$sandbox/$name.err"
  local status=$?
  if [[ $status -ne $expected ]]; then
    echo "$name: exited $status, expected $expected"; cat "$sandbox/$name.out" "$sandbox/$name.err"; fail=1
  fi
}

expect_text() { # NAME STREAM TEXT
  if [[ "$(cat "$sandbox/$1.$2")" != "$3" ]]; then
    echo "$1: unexpected $2:"; cat "$sandbox/$1.$2"; echo "expected: $3"; fail=1
  fi
}

expect_line() { # NAME PATTERN: some line of stdout matches the extended pattern
  grep -Eq -- "$2" "$sandbox/$1.out" || { echo "$1: no line matches $2:"; cat "$sandbox/$1.out"; fail=1; }
}

escaped() { local text="$1"; printf '%s' "${text//\//\\/}"; }

# Every folder and every file's bytes under the support folder.
tree_state() { (cd "$1" && find . | sort && find . -type f -exec sha256sum {} + | sort); }

# --- An empty collection -------------------------------------------------------
first="$(escaped "$sandbox/first")"
run first status 0 collection status
expect_text status out "{\"bundle\":null,\"collection\":\"$first\",\"ready\":false,\"scratch\":true}"
expect_text status err ""

run first new 0 collection new
expect_text new out "{\"collection\":\"$first\",\"created\":true,\"scratch\":true}"

run first statusAfterNew 0 collection status
expect_text statusAfterNew out \
  "{\"bundle\":\"$first\\/data\\/bundle.json\",\"collection\":\"$first\",\"ready\":true,\"scratch\":true}"

run first dueEmpty 0 due
expect_line dueEmpty '^Deck .*: 0 due \(voice-eligible\)\.$'
run first renderEmpty 1 render
expect_text renderEmpty out "card not found"

before="$(tree_state "$sandbox/first")"
run first newAgain 1 collection new
expect_text newAgain out '{"error":"A collection already exists; nothing was changed.","scratch":true}'
expect_text newAgain err ""
run first noSubcommand 1 collection
expect_line noSubcommand '^\{"error":"Use collection status, collection new, .*","scratch":true\}$'
[[ "$before" == "$(tree_state "$sandbox/first")" ]] || { echo "a refusal changed the empty collection"; fail=1; }

if [[ -z "$fixtures" || ! -d "$fixtures" ]]; then
  echo "no Anki fixtures at '$fixtures': the import steps are skipped"
  exit $fail
fi

# --- A real Anki package ---------------------------------------------------------
second="$(escaped "$sandbox/second")"
run second import 0 collection import "$fixtures/srs_mixed-legacy-2.apkg"
expect_text import out \
  "{\"cards\":13,\"collection\":\"$second\",\"decks\":2,\"dry_run\":false,\"media\":1,\"reviews\":26,\"scratch\":true}"
expect_text import err ""
if ls -d "$sandbox/second"/import-* >/dev/null 2>&1; then echo "import left its staging folder"; fail=1; fi

run second due 0 due
expect_line due '^Deck .*: [0-9]+ due \(voice-eligible\)\.$'
count="$(sed -nE '1s/.*: ([0-9]+) due.*/\1/p' "$sandbox/due.out")"
listed="$(grep -c '^  r=[0-9]\.[0-9][0-9]  .*…$' "$sandbox/due.out")"
if [[ -n "$count" ]] && (( (count > 5 ? 5 : count) != listed )); then
  echo "due: $listed card lines for $count due cards"; cat "$sandbox/due.out"; fail=1
fi

# The statistics carry on the package's whole Anki history: 26 answers over its 13 cards.
run second stats 0 cards stats --timezone UTC
expect_line stats '^    "answers_in_anki" : 26,$'
expect_line stats '^    "history_source" : "anki file",$'
cards_total="$(sed -nE '/"card_counts"/,/}/s/^ *"[a-z]+" : ([0-9]+),?$/\1/p' "$sandbox/stats.out" | awk '{s+=$1} END {print s}')"
[[ "$cards_total" == 13 ]] || { echo "stats: card counts add up to $cards_total, not 13"; fail=1; }

# The phone media pack of the package's one picture: status, build, then nothing left to build.
pack="$sandbox/pack-root"
run second packNone 0 mediapack status
expect_text packNone out "no shared folder configured"
run second packStatus 0 mediapack status "$pack"
expect_text packStatus out "pack: 0/1 files, Zero KB, 1 to (re)build"
[[ -e "$pack" ]] && { echo "mediapack status wrote to the shared folder"; fail=1; }
run second packBuild 0 mediapack "$pack"
expect_line packBuild '^done in [0-9]+s: 1 files, [0-9]+ KB$'
run second packAgain 0 mediapack status "$pack"
expect_line packAgain '^pack: 1/1 files, [0-9]+ KB, 0 to \(re\)build · built [0-9-]{10}T[0-9:]{8}Z$'

run second renderDefault 0 render
expect_line renderDefault '^=== cid [0-9]+ ord [0-9]+ \(Image Occlusion\) FRONT ===$'
expect_line renderDefault '^=== BACK ===$'

cid="$(grep -oE '"cid":[0-9]+' "$sandbox/second/data/bundle.json" | head -n 1 | cut -d: -f2)"
run second renderCard 0 render "$cid"
expect_line renderCard "^=== cid $cid ord -?[0-9]+ \\(.*\\) FRONT ===\$"
expect_line renderCard '^<!DOCTYPE html>'

# Refusals and failing packages leave the imported collection byte for byte.
before="$(tree_state "$sandbox/second")"
run second importAgain 1 collection import "$fixtures/ankidroid_templates.apkg"
expect_text importAgain out '{"error":"A collection already exists; nothing was changed.","scratch":true}'

printf 'not a zip archive' >"$sandbox/broken.apkg"
run second importBroken 1 collection import "$sandbox/broken.apkg" --dry-run
expect_line importBroken '^\{"error":"[^"]+","scratch":true\}$'
expect_text importBroken err ""

run second dryRun 0 collection import "$fixtures/ankidroid_templates.apkg" --dry-run
expect_text dryRun out \
  "{\"cards\":146,\"collection\":\"$second\",\"decks\":11,\"dry_run\":true,\"media\":0,\"reviews\":102,\"scratch\":true}"
[[ "$before" == "$(tree_state "$sandbox/second")" ]] || { echo "the imported collection changed"; fail=1; }

exit $fail
