// The content self-test's family of deck presets: a card written here takes
// its deck's preset as the deck stood then (a parent's for a deck made here),
// and no later rename or move changes it.
#include "cli/selftest/DeckPresetChecks.hpp"
#include "cli/selftest/SelfTest.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vellorin::CLI {

namespace {

using namespace ContentRows;

// Builds a card as the collection would hold it, with one id serving as both card and note id.
// Deck and preset are passed separately, so a deck can hold cards of different presets, which
// `foldedPresets` uses.
BundleCard imported(int64_t id, const std::string& deck, std::optional<std::string> preset) {
    BundleCard card;
    card.cid = id;
    card.nid = id;
    card.home_deck = deck;
    card.notetype = "Basic";
    card.notetype_id = 1;
    card.ord = 0;
    card.preset = std::move(preset);
    card.fields = {{"Front", "q" + std::to_string(id)}, {"Back", "a"}};
    card.spoken_question = "q";
    card.expected_answer = "a";
    card.voice_eligible = true;
    card.state.state = 1;
    card.state.step = 0;
    card.state.due = "2026-01-01T00:00:00Z";
    return card;
}

// The log line that writes a new card into `deck` at time `at`. It carries no preset: the fold has
// to work that out from the deck, and that is what the rows test.
ContentRecord created(int64_t id, const std::string& deck, double at) {
    return cardCreation(at, id, id, deck, 1, 0, FieldMap{{"Front", "w" + std::to_string(id)}, {"Back", "a"}});
}

std::string presetName(const std::optional<std::string>& preset) {
    return preset ? *preset : "the defaults";
}

// Folds a small invented log over nine invented cards and compares the resulting presets with a
// table. Times order the story: cards written at 10 to 14, Alpha renamed to Gamma at 20, card 100
// moved at 30, more cards written at 40 to 42. Only the note types come from the real store.
void foldedPresets(const Store& store, std::ostream& out) {
    std::vector<BundleCard> cards;
    for (int64_t id : {1, 2, 3, 4}) cards.push_back(imported(id, "Alpha", "A"));
    // One card of preset B among four of preset A. The table still expects A for Alpha, so a
    // single odd card must not decide its deck's preset.
    cards.push_back(imported(5, "Alpha", "B"));
    for (int64_t id : {6, 7, 8}) cards.push_back(imported(id, "Beta", "B"));
    cards.push_back(imported(9, "Loose", std::nullopt));

    ContentStore log;
    log.url = "/dev/null";
    log.records = {created(100, "Alpha", 10), created(101, "Alpha::Made here", 11),
                   created(102, "Alpha::Made here", 12), created(103, "Brand new", 13), created(104, "Loose", 14)};
    // The rename is worked out from the imported cards alone, as `cards` holds none of the cards
    // the log creates.
    for (ContentRecord& line : Authoring::renameDeck("Alpha", "Gamma", cards, 20)) log.records.push_back(std::move(line));
    // Sets a deck and nothing else on card 100. Beta's cards have preset B, so a fold that
    // recomputed the preset on a move would turn this card's A into B and fail the first row.
    ContentRecord move;
    move.ts = 30;
    move.iso = ContentRecord::isoText(30);
    move.kind = "card";
    move.card_id = 100;
    move.op = "update";
    move.deck = "Beta";
    log.records.push_back(move);
    for (ContentRecord line : {created(105, "Gamma", 40), created(106, "Alpha", 41), created(107, "Beta::Sub::Deeper", 42)})
        log.records.push_back(std::move(line));
    // Puts the log in time order before the fold. The sort is stable because lines may share a
    // time, as those of one rename can, and they must keep the order they were added in.
    std::stable_sort(log.records.begin(), log.records.end(),
                     [](const ContentRecord& a, const ContentRecord& b) { return a.ts < b.ts; });
    const ContentStore::Folded folded = log.fold(cards, store.notetypes);

    // Points into `folded.cards`, so `folded` must stay alive and unchanged while the map is used.
    std::unordered_map<int64_t, const BundleCard*> byID;
    for (const BundleCard& card : folded.cards) byID.emplace(card.cid, &card);
    const auto presetOf = [&](int64_t id) -> std::optional<std::string> {
        auto found = byID.find(id);
        return found == byID.end() ? std::nullopt : found->second->preset;
    };
    struct Row {
        int64_t card;
        std::optional<std::string> expected;
        const char* description;
    };
    // Cards 105 and 106 are a pair: after the rename at 20, Gamma answers with A and Alpha with
    // nothing. Card 107 goes into Beta::Sub::Deeper, where neither that deck nor Beta::Sub has
    // cards, so the search has to climb to Beta and find B.
    static const Row rows[] = {
        {100, "A", "its deck's preset — and it keeps it when moved among another preset's cards"},
        {101, "A", "the nearest parent's, for a deck made here"},
        {102, "A", "the same as the card written there before it"},
        {103, std::nullopt, "none, for a deck with no family: the collection's defaults"},
        {104, std::nullopt, "none, where the deck's own cards have none"},
        {105, "A", "the renamed deck's, which its cards brought with them"},
        {106, std::nullopt, "none under the old name, which no longer holds anything"},
        {107, "B", "a parent's, two levels up"},
    };
    for (const Row& row : rows) {
        const std::optional<std::string> actual = presetOf(row.card);
        if (actual != row.expected)
            throw TestFailure(fmt::format("card {} should be scheduled by {} ({}), not {}", row.card,
                                          presetName(row.expected), row.description, presetName(actual)));
    }
    // The rows look at cards only; this looks at the decks. Card 100 must really have arrived in
    // Beta, or keeping its preset would prove nothing, and the old name Alpha must no longer
    // answer with a preset.
    const auto moved = byID.find(100);
    if (moved == byID.end() || moved->second->home_deck != "Beta" ||
        folded.deckPresets.preset("Gamma") != std::optional<std::string>("A") ||
        folded.deckPresets.preset("Gamma::Made here") != std::optional<std::string>("A") ||
        folded.deckPresets.preset("Beta") != std::optional<std::string>("B") || folded.deckPresets.preset("Alpha"))
        throw TestFailure("the decks' presets after the fold are wrong");
    out << "  ✓ a written card takes its deck's preset as the deck stood then — a parent's for a deck made here — "
           "and a later rename or move never changes it\n";
    out.flush();
}

// Repeats the proof on a real deck, through the sandbox's log and a reload. It writes one card
// into the deck itself and one into a sub-deck, and both must come back with the deck's preset.
// Without a suitable deck or a Basic note type the row is reported as skipped, not failed.
void writtenIntoItsPreset(const Store& store, const ContentWrite& write, const ContentReload& reload,
                          std::ostream& out) {
    const BundleCard* chosen = nullptr;
    for (const BundleCard& card : store.cards) {
        if (card.deleted || !card.preset) continue;
        // Wants a preset whose scheduler parameters differ from the collection's own, so that
        // being scheduled by it can be told from falling back to the defaults.
        auto scheduler = store.ankiSchedulers.find(*card.preset);
        if (scheduler == store.ankiSchedulers.end() ||
            scheduler->second.parameters() == store.ankiScheduler.parameters())
            continue;
        // Passes over a card whose preset is not the one its deck hands to new cards, since the
        // new card would rightly get a different one.
        if (store.deckPresets.preset(card.home_deck) != card.preset) continue;
        chosen = &card;
        break;
    }
    const std::optional<Store::CreatableNotetype> basic = creatable(store, "Basic");
    if (!chosen || !basic) {
        SelfTest::skipped(out, {"a card written into a deck with a preset of its own is scheduled by it",
                                !basic ? "no Basic note type here to write a card with"
                                       : "no deck here has a preset of its own to write a card into"});
        return;
    }
    const std::string deck = chosen->home_deck;
    const std::string preset = *chosen->preset;
    const double now = Authoring::nowSeconds();
    const std::string stamp = fmt::format("{}", now);
    Authoring::TakenIDs taken = cardIDs(store);
    const Authoring::TakenIDs loaded = taken;
    std::vector<ContentRecord> first =
        noteLines(*basic, deck, {{"Front", "Écrite dans " + deck + " " + stamp}, {"Back", "Oui"}}, taken, now);
    // Starts again from the loaded ids and adds those of the first note's lines, card and note ids
    // alike, so the second note cannot be given an id the first already uses.
    taken = loaded;
    for (const ContentRecord& line : first) {
        taken.insert(*line.card_id);
        taken.insert(*line.note_id);
    }
    std::vector<ContentRecord> second = noteLines(*basic, deck + "::Fait ici",
                                             {{"Front", "Écrite sous " + deck + " " + stamp}, {"Back", "Oui"}}, taken,
                                             now + 1);
    const std::string failure = "a card written into " + deck + " is not scheduled by its preset, " + preset;
    // Checked before anything is written, because `front()` below needs at least one line in each
    // note.
    if (first.empty() || second.empty()) throw TestFailure(failure);
    std::vector<ContentRecord> lines = first;
    lines.insert(lines.end(), second.begin(), second.end());
    write(lines);
    const Store reloaded = reload();
    for (const ContentRecord* line : {&first.front(), &second.front()}) {
        auto found = reloaded.cardsByID.find(*line->card_id);
        if (found == reloaded.cardsByID.end() || reloaded.cards[found->second].preset != preset)
            throw TestFailure(failure);
    }
    out << "  ✓ a card written into " << deck << " is scheduled by “" << preset << "”, like every card there\n";
    out.flush();
}

} // namespace

// The invented fold goes first because it needs neither `write` nor `reload`; a broken rule is
// then reported before any line reaches the sandbox's log.
void deckPresetChecks(const Store& store, const ContentWrite& write, const ContentReload& reload, std::ostream& out) {
    foldedPresets(store, out);
    writtenIntoItsPreset(store, write, reload, out);
}

} // namespace vellorin::CLI
