// Folding the merged content log over the bundle's cards, and the preset
// tally new cards take their preset from.
#include "core/content/ContentStore.hpp"

#include <gtest/gtest.h>

using namespace vellorin;

namespace {

// Each test builds bundle cards and content records in memory, folds the records over the cards,
// and checks the resulting cards, deck settings, declared decks and preset tally. The fold helper
// puts the records straight into a store, so they take effect in the order a test lists them,
// without the merging and sorting that reading from disk involves. Both folds and lookups rest on
// the same tally of presets per deck, which the last two tests fill by hand to check its tie and
// parent rules. These two notetypes, keyed by id as text, are the ones passed to each fold.
const std::map<std::string, NotetypeMeta> notetypes{
    {"10",
     NotetypeMeta{"Basic", "", {"Front", "Back"}, {TemplateMeta{0, "Card 1", "{{Front}}", "{{Back}}"}}}},
    {"20", NotetypeMeta{"Cloze", "", {"Text", "Extra"}, {TemplateMeta{0, "Cloze", "{{cloze:Text}}", ""}}}}};

// The stored question and answer differ on purpose from what the fields would give: card 1 holds
// "stored question" while its Front is "front 1". A test can thus tell whether a fold derived the
// texts again or left the card alone.
BundleCard bundleCard(int64_t cid, std::string deck, std::optional<std::string> preset = std::nullopt) {
    BundleCard card;
    card.cid = cid;
    card.nid = cid;
    card.home_deck = std::move(deck);
    card.notetype = "Basic";
    card.notetype_id = 10;
    card.ord = 0;
    card.preset = std::move(preset);
    card.fields = {{"Front", "front " + std::to_string(cid)}, {"Back", "back"}};
    card.spoken_question = "stored question";
    card.expected_answer = "stored answer";
    card.voice_eligible = true;
    card.reviews = 3;
    card.state.state = 2;
    card.state.due = "2026-01-01T00:00:00Z";
    return card;
}

// The iso text is derived from ts here, so a test that changes ts afterwards leaves the two out of
// step.
ContentRecord record(double ts, std::string kind, std::optional<std::string> op) {
    ContentRecord r;
    r.ts = ts;
    r.iso = ContentRecord::isoText(ts);
    r.kind = std::move(kind);
    r.op = std::move(op);
    return r;
}

ContentRecord cardLine(double ts, int64_t cardID, std::string op) {
    ContentRecord r = record(ts, "card", std::move(op));
    r.card_id = cardID;
    return r;
}

// Sets neither note_id nor ord, so a plain create line exercises the fallbacks for both. The
// markup in Front shows whether the spoken question is reduced to plain text.
ContentRecord createLine(double ts, int64_t cardID, std::optional<std::string> deck) {
    ContentRecord r = cardLine(ts, cardID, "create");
    r.deck = std::move(deck);
    r.notetype_id = 10;
    r.fields = FieldMap{{"Front", "<b>new</b>"}, {"Back", "nouveau"}};
    return r;
}

// Without an op the line only carries settings; "create" and "delete" act on the deck itself.
ContentRecord deckLine(double ts, std::string deck, std::optional<std::string> op) {
    ContentRecord r = record(ts, "deck", std::move(op));
    r.deck = std::move(deck);
    return r;
}

ContentStore::Folded fold(std::vector<ContentRecord> records, std::vector<BundleCard> cards) {
    ContentStore store;
    store.records = std::move(records);
    return store.fold(std::move(cards), notetypes);
}

// Returns null when no card has the id. The pointer refers into folded.cards, so the Folded must
// outlive it.
const BundleCard* find(const ContentStore::Folded& folded, int64_t cid) {
    for (const auto& card : folded.cards)
        if (card.cid == cid) return &card;
    return nullptr;
}

} // namespace

TEST(ContentFold, EmptyLogKeepsTheCardsAndTalliesThem) {
    const std::vector<BundleCard> cards{bundleCard(1, "A", "P"), bundleCard(2, "A::B")};
    const auto folded = fold({}, cards);
    EXPECT_EQ(folded.cards, cards);
    EXPECT_TRUE(folded.deckOverrides.empty());
    EXPECT_TRUE(folded.declaredDecks.empty());
    // With nothing logged, the tally must equal one counted directly from the bundle cards. The
    // second card has no preset and adds no count.
    EXPECT_EQ(folded.deckPresets, DeckPresets(cards));
    EXPECT_EQ(folded.deckPresets.tally.at("A").at("P"), 1);
}

TEST(ContentFold, CreateBuildsANewCardOnce) {
    // The fraction .9 is there for the due time checked below, which must drop it rather than
    // round up.
    ContentRecord withNote = createLine(1700000000.9, 500, "Lang::French");
    withNote.note_id = 499;
    ContentRecord unknownType = createLine(1700000001, 600, "Other");
    // Id 99 is in neither notetype above. The card is still made: it keeps 99 as its notetype id
    // and gets the name "Basic".
    unknownType.notetype_id = 99;
    unknownType.ord.reset();
    // A peer's time in milliseconds: no date holds the card's first due time, so the line is passed over.
    ContentRecord pastEveryDate = createLine(1700000003, 800, "Lang");
    // Only ts changes; iso still holds a valid date. The line being passed over shows that ts
    // decides.
    pastEveryDate.ts = 1.8e12;
    // Of the two lines creating 500 the first listed wins, so the deck stays "Lang::French". The
    // line for 700 names no deck and makes no card, which leaves cards 1, 500 and 600.
    const auto folded = fold({withNote, createLine(1700000002, 500, "Elsewhere"), createLine(3, 1, "X"),
                              createLine(4, 700, std::nullopt), unknownType, pastEveryDate},
                             {bundleCard(1, "Lang")});
    ASSERT_EQ(folded.cards.size(), 3u);
    EXPECT_EQ(folded.cards[0], bundleCard(1, "Lang")); // an id the bundle holds is not created again
    const BundleCard& made = folded.cards[1];
    EXPECT_EQ(made.cid, 500);
    EXPECT_EQ(made.nid, 499);
    EXPECT_EQ(made.home_deck, "Lang::French");
    EXPECT_EQ(made.notetype, "Basic");
    EXPECT_EQ(made.ord, 0);
    // The nearest bundle card sits in "Lang" but has no preset, so there is none to inherit.
    EXPECT_FALSE(made.preset);
    EXPECT_EQ(made.spoken_question, "new");
    EXPECT_EQ(made.expected_answer, "nouveau");
    EXPECT_TRUE(made.voice_eligible);
    EXPECT_EQ(made.reviews, 0);
    // 1700000000.9 becomes 22:13:20, not 22:13:21: the due time is cut to whole seconds.
    EXPECT_EQ(made.state,
              (BundleCardState{1, 0, std::nullopt, std::nullopt, "2023-11-14T22:13:20Z", std::nullopt}));
    const BundleCard& other = folded.cards[2];
    // Without a note_id the note takes the card's own id.
    EXPECT_EQ(other.nid, 600);
    EXPECT_EQ(other.notetype, "Basic");
    EXPECT_EQ(other.notetype_id, 99);
    EXPECT_EQ(other.ord, 0);
    EXPECT_EQ(find(folded, 700), nullptr);
    EXPECT_EQ(find(folded, 800), nullptr);
}

TEST(ContentFold, UpdateMergesFieldsAndRederives) {
    ContentRecord edit = cardLine(1, 1, "update");
    // An empty value replaces the old one instead of being ignored, and a field that the notetype
    // doesn't list is still added. Front isn't named and keeps its text.
    edit.fields = FieldMap{{"Back", ""}, {"Extra", "x"}};
    ContentRecord early = cardLine(0.5, 9, "update"); // its "create" comes later
    early.fields = FieldMap{{"Front", "early"}};
    const auto folded = fold({early, edit, createLine(2, 9, "A")}, {bundleCard(1, "A")});
    const BundleCard& card = *find(folded, 1);
    EXPECT_EQ(card.fields, (FieldMap{{"Front", "front 1"}, {"Back", ""}, {"Extra", "x"}}));
    // The bundle had "stored question" here, so this text can only come from deriving it again
    // after the merge.
    EXPECT_EQ(card.spoken_question, "front 1");
    EXPECT_EQ(card.expected_answer, "");
    // An update isn't held back for a later create: "early" is lost and the create's own fields
    // stand.
    EXPECT_EQ(find(folded, 9)->fields.at("Front"), "<b>new</b>");
}

TEST(ContentFold, MovingACardMovesItsPresetCount) {
    ContentRecord move = cardLine(1, 1, "update");
    move.deck = "Y";
    // The move takes the only count of "P" from "X" to "Y". The create that follows finds no count
    // in "Y::Sub", goes up to "Y" and takes "P", so it depends on the tally being updated between
    // the two lines.
    const auto folded =
        fold({move, createLine(2, 50, "Y::Sub")}, {bundleCard(1, "X", "P"), bundleCard(2, "Z", "Q")});
    EXPECT_EQ(find(folded, 1)->home_deck, "Y");
    EXPECT_EQ(find(folded, 1)->preset, "P");
    // A deck whose last count leaves must vanish from the tally, not stay with an empty entry.
    EXPECT_FALSE(folded.deckPresets.tally.contains("X"));
    EXPECT_EQ(folded.deckPresets.tally.at("Y").at("P"), 1);
    EXPECT_EQ(find(folded, 50)->preset, "P");
    EXPECT_EQ(folded.deckPresets.tally.at("Y::Sub").at("P"), 1);
}

TEST(ContentFold, DeletedCardsStillDecideThePreset) {
    BundleCard gone = bundleCard(1, "D", "P");
    gone.deleted = true;
    const auto folded = fold({createLine(1, 60, "D")}, {gone});
    EXPECT_EQ(find(folded, 60)->preset, "P");
}

TEST(ContentFold, DeleteAndRestoreOverwriteTheBundleFlag) {
    BundleCard deleted = bundleCard(2, "A");
    deleted.deleted = true;
    // Card 1 goes through delete, restore and then "archive", an op that leaves the flag as it
    // was. The restore of card 2 overrides a deletion that came from the bundle itself.
    const auto folded = fold({cardLine(1, 1, "delete"), cardLine(2, 1, "restore"), cardLine(3, 2, "restore"),
                              cardLine(4, 3, "delete"), cardLine(5, 1, "archive")},
                             {bundleCard(1, "A"), deleted, bundleCard(3, "A")});
    EXPECT_FALSE(find(folded, 1)->deleted);
    EXPECT_FALSE(find(folded, 2)->deleted);
    EXPECT_TRUE(find(folded, 3)->deleted);
}

TEST(ContentFold, DeckLinesDeclareSetAndForget) {
    ContentRecord walk = deckLine(1, "D", std::nullopt);
    walk.walk_new = true;
    ContentRecord limit = deckLine(2, "D", "update");
    limit.new_per_day = 5;
    ContentRecord after = deckLine(5, "D", std::nullopt);
    after.reviews_per_day = 80;
    ContentRecord bare = deckLine(6, "E", std::nullopt);
    ContentRecord noDeck = record(7, "deck", "create");
    // "D" is created twice but declared once. Its two settings lines add up, one giving walk_new
    // and the other new_per_day, and deleting the unknown "Never" leaves no trace.
    const auto folded = fold({deckLine(0, "D", "create"), deckLine(0.5, "D", "create"), walk, limit,
                              deckLine(3, "Never", "delete")},
                             {});
    EXPECT_EQ(folded.declaredDecks, (std::set<std::string>{"D"}));
    EXPECT_EQ(folded.deckOverrides.at("D"), (DeckOverride{5, std::nullopt, true}));

    // The delete drops both the declaration and the settings of "D". The line after it starts a
    // fresh override with 80 reviews alone and doesn't declare the deck again.
    const auto later = fold({deckLine(0, "D", "create"), walk, limit, deckLine(4, "D", "delete"), after, bare,
                             noDeck, record(8, "note", "create")},
                            {});
    EXPECT_TRUE(later.declaredDecks.empty());
    EXPECT_EQ(later.deckOverrides.at("D"), (DeckOverride{std::nullopt, 80, std::nullopt}));
    // A settings line without any setting still makes an entry, whereas the deck line with no deck
    // and the line of kind "note" make none.
    EXPECT_EQ(later.deckOverrides.at("E"), DeckOverride{});
    EXPECT_EQ(later.deckOverrides.size(), 2u);
}

TEST(DeckPresetsLookup, LeadingPresetOfTheNearestCountedDeck) {
    DeckPresets presets;
    // Both presets end at two counts, with "Q" added first, so answering "P" shows that insertion
    // order doesn't break the tie.
    for (const char* preset : {"Q", "P", "Q", "P"})
        presets.add(bundleCard(1, "Lang::French", preset));
    presets.add(bundleCard(2, "Lang", "R"));
    presets.add(bundleCard(3, "Lang::French::Verbs::Other")); // no preset: not counted
    presets.add(bundleCard(4, "Lang::German::Nouns", "S"));   // a sibling's child: never looked at
    EXPECT_EQ(presets.preset("Lang::French::Verbs"), "P");
    EXPECT_EQ(presets.preset("Lang::French"), "P");
    // The deck has no count of its own and its child isn't consulted, so the lookup goes up to
    // "Lang".
    EXPECT_EQ(presets.preset("Lang::German"), "R");
    EXPECT_EQ(presets.preset("Lang"), "R");
    EXPECT_EQ(presets.preset("Other"), std::nullopt);
    EXPECT_EQ(presets.preset(""), std::nullopt);

    // Ties go to the first name in code point order of the composed forms.
    presets.add(bundleCard(5, "T", "\u00C9"));
    // "F" is U+0046 and the composed letter is U+00C9, so "F" comes first. In decomposed form the
    // other name would begin with "E" and win instead.
    presets.add(bundleCard(6, "T", "F"));
    EXPECT_EQ(presets.preset("T"), "F");
    // More counts win over the name order.
    presets.add(bundleCard(7, "T", "\u00C9"));
    EXPECT_EQ(presets.preset("T::X"), "\u00C9");
}

TEST(DeckPresetsLookup, SplitsTheNameLeftToRight) {
    DeckPresets presets;
    presets.add(bundleCard(1, "A", "P"));
    // The two possible parents hold different presets, so the answer reveals which split was made.
    presets.add(bundleCard(2, "A:", "Q"));
    // "A:::B" is the parts "A" and ":B": its parent is "A", not "A:".
    EXPECT_EQ(presets.preset("A:::B"), "P");
}
