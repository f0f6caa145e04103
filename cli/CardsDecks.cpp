// The words that make, rename, delete and set up decks.
#include "cli/CardsRun.hpp"

#include "core/collection/DeckName.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace vellorin::CardsCLI {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The deck words each load the collection, take their names from the words or options, have
// Authoring or ContentRecord build content lines, and put those through a single append. The
// answer is built afterwards, so push() runs once the lines are written and before anything is
// printed. deckNew and deckOptions load again after the append and report the limits found there.
// Two paths write nothing and push nothing: a rename that produces no lines, and deckOptions
// called with no setting to change.
constexpr int64_t deckOptionLimit = 99'999;

} // namespace

// The first word wins over --deck: `deck-delete HdA --deck Bio` gives HdA. With neither, the
// result is empty and the caller throws its own usage message.
std::optional<std::string> Run::deckName() const {
    return options.words.empty() ? options.string("deck") : std::optional<std::string>(options.words.front());
}

void Run::deckNew() {
    Store store = load();
    auto name = deckName();
    if (!name) throw CardsError("name it: `vellorin cards deck-new \"HdA::Renaissance\"`");
    auto lines = Authoring::createDeck(*name, store.deckNames(), Authoring::nowSeconds());
    // Taken from the line itself because the stored name can differ from the typed one; the limits
    // below are looked up under the stored name. This relies on createDeck giving a first line
    // with a deck.
    std::string cleaned = *lines.front().deck;
    append(lines, store);
    Store reloaded = load();
    DeckLimits limits = reloaded.deckLimits(cleaned);
    emit({{"status", "created"},
          {"deck", cleaned},
          {"shows_in_deck_list_as", std::string(topDeckOf(cleaned))},
          {"new_per_day", limits.newPerDay},
          {"reviews_per_day", limits.reviewsPerDay},
          {"sync", push()}});
}

void Run::deckRename() {
    Store store = load();
    std::optional<std::string> from, to;
    // Two words are old and new name. One word is the old name and --to the new one, with --deck
    // ignored; with no words, --deck and --to are used.
    if (options.words.size() >= 2) {
        from = options.words[0];
        to = options.words[1];
    } else if (options.words.size() == 1) {
        from = options.words[0];
        to = options.string("to");
    } else {
        from = options.string("deck");
        to = options.string("to");
    }
    if (!from || !to)
        throw CardsError("give both names: `vellorin cards deck-rename \"Old name\" \"New name\"`");
    requireDeck(store, *from);
    auto lines = Authoring::renameDeck(*from, *to, store.cards, Authoring::nowSeconds(), store.declaredDecks);
    // Returning here also keeps lines.back() below from being called on an empty list.
    if (lines.empty()) {
        emit({{"status", "unchanged"}, {"deck", *from}});
        return;
    }
    // Counted before the settings lines join the list, and by kind, so only card lines are
    // reported as moved.
    int64_t moved = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.kind == "card"; });
    // The settings lines and the answer use this spelling, not the typed one. The settings also
    // take the time of the last rename line instead of a second reading of the clock.
    std::string cleaned = Authoring::cleanDeckName(*to);
    // Its limits and walk setting, and its sub-decks', go to the new names, as the options sheet keeps them.
    for (ContentRecord& line :
         Authoring::renamedDeckSettings(*from, cleaned, store.deckOverrides, lines.back().ts))
        lines.push_back(std::move(line));
    append(lines, store);
    emit({{"status", "renamed"}, {"from", *from}, {"to", cleaned}, {"cards_moved", moved}, {"sync", push()}});
}

void Run::deckDelete() {
    Store store = load();
    auto name = deckName();
    if (!name) throw CardsError("name it: `vellorin cards deck-delete \"HdA::Renaissance\"`");
    requireDeck(store, *name);
    auto lines = Authoring::deleteDeck(*name, store.cards, Authoring::nowSeconds(), store.declaredDecks);
    append(lines, store);
    emit({{"status", "deleted"}, {"deck", *name}, {"sync", push()}});
}

void Run::deckOptions() {
    Store store = load();
    auto name = deckName();
    if (!name) throw CardsError("name the deck: `vellorin cards deck-options HdA --new-per-day 0`");
    // An option not given stays empty, which later means "leave it alone". Both ends are allowed:
    // 0 and 99999 pass, -1 and 100000 are refused before anything is written.
    auto limit = [&](const char* option) -> std::optional<int64_t> {
        auto value = options.integer(option);
        if (value && (*value < 0 || *value > deckOptionLimit))
            throw CardsError(fmt::format("--{} takes a number from 0 to {}", option, deckOptionLimit));
        return value;
    };
    auto newPerDay = limit("new-per-day");
    auto reviewsPerDay = limit("reviews-per-day");
    // Three states: empty when not asked for, otherwise on or off. `--walk-new off` is therefore a
    // change to write, not a request to read.
    std::optional<bool> walkNew;
    if (auto given = options.string("walk-new")) {
        std::string word = *given;
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (word == "on" || word == "true" || word == "yes")
            walkNew = true;
        else if (word == "off" || word == "false" || word == "no")
            walkNew = false;
        else
            throw CardsError("--walk-new takes on or off");
        if (topDeckOf(*name) != *name)
            throw CardsError("--walk-new is a top-level deck's option: set it on \"" +
                             std::string(topDeckOf(*name)) + "\"");
    }
    // This tests whether options were given, not their values, so `--new-per-day 0` goes on to
    // write a limit of 0.
    if (!newPerDay && !reviewsPerDay && !walkNew) {
        DeckLimits limits = store.deckLimits(*name);
        auto imported = store.importedLimits.find(canonicalDeckName(*name));
        emit({{"deck", *name},
              {"new_per_day", limits.newPerDay},
              {"reviews_per_day", limits.reviewsPerDay},
              {"walk_new", store.introducesNewOnWalk(*name)},
              {"imported_from_anki",
               imported == store.importedLimits.end() ? 20 : imported->second.newPerDay}});
        return;
    }
    // One line carries all the settings given, with no op. With `--new-per-day 5` alone, the other
    // two fields stay empty.
    ContentRecord line = ContentRecord::deckLine(*name, "", Authoring::nowSeconds());
    line.op.reset();
    line.new_per_day = newPerDay;
    line.reviews_per_day = reviewsPerDay;
    line.walk_new = walkNew;
    append({line}, store);
    // Options left out of this line are still answered, so their values must come from the whole
    // collection.
    Store reloaded = load();
    DeckLimits limits = reloaded.deckLimits(*name);
    emit({{"status", "set"},
          {"deck", *name},
          {"new_per_day", limits.newPerDay},
          {"reviews_per_day", limits.reviewsPerDay},
          {"walk_new", reloaded.introducesNewOnWalk(*name)},
          {"sync", push()}});
}

// The comparison is exact, case included. Callers run it before building lines, so an unknown name
// writes nothing.
void Run::requireDeck(const Store& store, const std::string& name) {
    auto names = store.deckNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw CardsError("no deck called \"" + name + "\"");
}

} // namespace vellorin::CardsCLI
