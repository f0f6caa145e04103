// Building content lines for notes, cards and decks, and the checks on deck names.
#include "core/content/Authoring.hpp"

#include "core/content/ContentStore.hpp"

#include <gtest/gtest.h>

using namespace vellorin;

namespace {

// Checks how Authoring turns edits of notes and decks into ContentRecord lines, and which names it
// refuses. The tests build cards with cardOf, call Authoring with the fixed time t, and compare
// the lines in the short form given by describe. Where the effect matters more than the lines,
// they are appended to a ContentStore and folded, and the resulting cards and decks are checked.
// The note types and t are shared constants, while stores and cards are built inside each test.
const NotetypeMeta basic{
    "Basic",
    "",
    {"Front", "Back"},
    {TemplateMeta{1, "Card 2", "{{Back}}", ""}, TemplateMeta{0, "Card 1", "{{Front}}", ""}}};
const NotetypeMeta cloze{"Cloze", "", {"Text", "Extra"}, {TemplateMeta{0, "Cloze", "{{cloze:Text}}", ""}}};
// The keys are note type ids written as strings, so they must match the numeric notetype_id on the
// cards: 10 here and in cardOf, 20 in the cloze tests.
const Authoring::Notetypes notetypes{{"10", basic}, {"20", cloze}};

// In milliseconds this is 1700000000000, the first id minted when nothing is taken. As a date it
// is 2023-11-14T22:13:20Z.
constexpr double t = 1700000000.0;

// Builds a live card of the Basic type. Tests about cloze notes must overwrite the notetype
// themselves, and the deck is stored exactly as given, without cleaning.
BundleCard cardOf(int64_t cid, int64_t nid, std::string deck, std::optional<int64_t> ord = 0,
                  const FieldMap& fields = {{"Front", "chat"}, {"Back", "cat"}}) {
    BundleCard card;
    card.cid = cid;
    card.nid = nid;
    card.home_deck = std::move(deck);
    card.notetype = "Basic";
    card.notetype_id = 10;
    card.ord = ord;
    card.fields = fields;
    return card;
}

// Gives kind, op and card id, then the deck and ordinal when set, as in
// "card:create:1700000000001:A:ord3". A missing op reads "-" and a missing card id reads 0, which
// is why deck lines show 0. Fields, note id and time are not part of the text, so a test that
// cares about them must check them on the record.
std::string describe(const ContentRecord& r) {
    std::string text = r.kind + ":" + r.op.value_or("-") + ":" + std::to_string(r.card_id.value_or(0));
    if (r.deck) text += ":" + *r.deck;
    if (r.ord) text += ":ord" + std::to_string(*r.ord);
    return text;
}

std::vector<std::string> describe(const std::vector<ContentRecord>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(describe(line));
    return out;
}

// Runs f and hands back the DeckError it throws, so that kind and text can both be checked. Other
// exceptions pass through and fail the test.
template <typename F> Authoring::DeckError deckError(F&& f) {
    try {
        f();
    } catch (const Authoring::DeckError& error) {
        return error;
    }
    // ADD_FAILURE is used because the fatal gtest macros need a function returning void. The error
    // returned after it only lets the caller carry on; the test has already failed.
    ADD_FAILURE() << "no DeckError";
    return Authoring::DeckError(Authoring::DeckError::Kind::emptyName, "");
}

} // namespace

TEST(AuthoringMintID, MillisecondsRaisedWhileTaken) {
    // The time becomes whole milliseconds by cutting off the rest: 1700000000123.9 gives ...123.
    EXPECT_EQ(Authoring::mintID({}, 1700000000.1239), 1700000000123);
    // Both ...000 and ...001 are taken, so the id is raised step by step to ...002.
    EXPECT_EQ(Authoring::mintID({1700000000000, 1700000000001}, t), 1700000000002);
    // An infinite time has no millisecond value, so it is refused instead of being converted.
    EXPECT_THROW(Authoring::mintID({}, std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(AuthoringTakenIDs, HoldsNoteIdsBesideCardIds) {
    // Notes and cards draw from one pool of ids, so both kinds count as taken. Note 4 has two
    // cards but appears once.
    EXPECT_EQ(Authoring::takenIDs({cardOf(5, 4, "A"), cardOf(6, 4, "A")}), (Authoring::TakenIDs{4, 5, 6}));
}

TEST(AuthoringOrdinals, ClozeNumbersOrTemplates) {
    // Cloze ordinals are the marker numbers less one, sorted and without repeats: c3, c1, c3 gives
    // 0 and 2.
    EXPECT_EQ(Authoring::ordinals(cloze, {{"Text", "{{c3::a}} {{c1::b}} {{c3::c}}"}}),
              (std::vector<int64_t>{0, 2}));
    // A cloze note without markers still gets ordinal 0, so it is never left without a card.
    EXPECT_EQ(Authoring::ordinals(cloze, {{"Text", "no markers"}}), (std::vector<int64_t>{0}));
    // Only the first field of the note type is searched for markers, so c2 in Extra has no effect.
    EXPECT_EQ(Authoring::ordinals(cloze, {{"Extra", "{{c2::not the first field}}"}}),
              (std::vector<int64_t>{0}));
    // For an ordinary note type the templates decide and markers are ignored. The templates of
    // basic are listed with ordinal 1 first, so this also shows that the result is sorted.
    EXPECT_EQ(Authoring::ordinals(basic, {{"Front", "{{c5::x}}"}}), (std::vector<int64_t>{0, 1}));
    const NotetypeMeta occlusion{"Image Occlusion", "", {"Occlusion"}, {}};
    EXPECT_EQ(Authoring::ordinals(occlusion, {{"Occlusion", "{{c2::r}}{{c4::s}}"}}),
              (std::vector<int64_t>{1, 3}));
    // A label numbered 0 asks for no card; without that rule it would yield ordinal -1.
    EXPECT_EQ(Authoring::ordinals(occlusion, {{"Occlusion", "{{c1::r}}{{c0::text label}}{{c2::s}}"}}),
              (std::vector<int64_t>{0, 1}));
    // A note type with no templates still yields one ordinal.
    EXPECT_EQ(Authoring::ordinals(NotetypeMeta{"Empty", "", {}, {}}, {}), (std::vector<int64_t>{0}));
}

TEST(AuthoringCreate, MintsTheNoteThenItsCards) {
    const FieldMap fields{{"Front", "chat"}, {"Back", "cat"}};
    const auto lines = Authoring::create(" Lang :: French ", 10, basic, fields, {}, t);
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The note takes the millisecond itself, ...000, and its cards the ids after it, ...001
        // and ...002, in ordinal order.
        EXPECT_EQ(lines[i].card_id, 1700000000001 + static_cast<int64_t>(i));
        EXPECT_EQ(lines[i].note_id, 1700000000000);
        EXPECT_EQ(lines[i].ord, static_cast<int64_t>(i));
        EXPECT_EQ(lines[i].deck, "Lang::French");
        EXPECT_EQ(lines[i].notetype_id, 10);
        EXPECT_EQ(lines[i].fields, fields);
        EXPECT_EQ(lines[i].iso, "2023-11-14T22:13:20Z");
        EXPECT_EQ(lines[i].ts, t);
    }
    // A second note in the same millisecond takes neither the first note's id nor its cards'.
    ContentStore store;
    store.records = lines;
    const auto folded = store.fold({}, notetypes);
    // The first note and its cards occupy ...000 to ...002. Passing those ids as taken makes the
    // second note start at ...003 although the time is the same.
    const auto again = Authoring::create("Lang", 10, basic, fields, Authoring::takenIDs(folded.cards), t);
    EXPECT_EQ(again[0].note_id, 1700000000003);
    EXPECT_THROW(Authoring::create(" :: ", 10, basic, fields, {}, t), Authoring::DeckError);
}

TEST(AuthoringUpdate, SameFieldsAndDeckGiveNothing) {
    const BundleCard card = cardOf(1, 1, "A");
    EXPECT_TRUE(Authoring::update(card, {card}, card.fields, "A", &basic, {}, t).empty());
    // A key the new map lacks is no change either.
    EXPECT_TRUE(Authoring::update(card, {card}, {{"Front", "chat"}}, "A", &basic, {}, t).empty());
}

TEST(AuthoringUpdate, ChangedFieldsGoToEverySibling) {
    const BundleCard card = cardOf(1, 9, "A");
    const std::vector<BundleCard> siblings{card, cardOf(2, 9, "A", 1)};
    const auto lines = Authoring::update(card, siblings, {{"Front", "chat"}, {"Back", "kitty"}, {"New", "x"}},
                                         "A", &basic, {}, t);
    EXPECT_EQ(describe(lines), (std::vector<std::string>{"card:update:1", "card:update:2"}));
    // The line carries only what differs: Back changed and New was added, while the unchanged
    // Front is left out.
    EXPECT_EQ(lines[0].fields, (FieldMap{{"Back", "kitty"}, {"New", "x"}}));
    // An edit of fields alone leaves the deck unset, so it cannot move a card by accident.
    EXPECT_FALSE(lines[0].deck);
    // Lines are written for the siblings passed in, not for the card itself, so an empty list
    // gives no lines even though Back differs. The caller must include the card among its
    // siblings.
    EXPECT_TRUE(Authoring::update(card, {}, {{"Back", "kitty"}}, "A", &basic, {}, t).empty());
}

TEST(AuthoringUpdate, MovingANoteCarriesOnlyTheDeck) {
    const BundleCard card = cardOf(1, 9, "Old :: Name");
    const std::vector<BundleCard> siblings{card, cardOf(2, 9, "Old :: Name", 1),
                                           cardOf(3, 9, "Old :: Name", 2)};
    const auto lines = Authoring::update(card, siblings, card.fields, " New ::Deck", &basic, {}, t);
    // A move reaches each sibling, and the new name is cleaned first: " New ::Deck" is stored as
    // New::Deck.
    EXPECT_EQ(describe(lines), (std::vector<std::string>{"card:update:1:New::Deck", "card:update:2:New::Deck",
                                                         "card:update:3:New::Deck"}));
    EXPECT_FALSE(lines[0].fields);
    // The card's own deck, however it is written, is no move.
    EXPECT_TRUE(Authoring::update(card, siblings, card.fields, "Old :: Name", &basic, {}, t).empty());
    // The target name goes through the same check as a new deck, so an empty last part throws and
    // no lines come back.
    EXPECT_THROW(Authoring::update(card, siblings, card.fields, "A::", &basic, {}, t), Authoring::DeckError);
}

TEST(AuthoringUpdate, ClozeNumbersAddAndDropCards) {
    const FieldMap before{{"Text", "{{c1::a}} {{c2::b}} {{c3::c}}"}};
    BundleCard first = cardOf(1, 9, "A", 0, before);
    first.notetype = "Cloze";
    first.notetype_id = 20;
    // The copies keep note id 9, the cloze type and the old text; only card id and ordinal are
    // changed below.
    BundleCard second = first, third = first;
    second.cid = 2;
    second.ord = 1;
    third.cid = 3;
    third.ord = 2;
    const std::vector<BundleCard> siblings{first, second, third};
    // Unchanged text gives nothing, because the ordinals 0, 1 and 2 already have their cards.
    EXPECT_TRUE(Authoring::update(first, siblings, before, "A", &cloze, {}, t).empty());

    const FieldMap after{{"Text", "{{c1::a}} {{c3::c}} {{c4::d}}"}};
    // The ordinals go from 0, 1, 2 to 0, 2, 3. So ordinal 3 needs a new card, and card 2, which
    // holds ordinal 1, is deleted. The new id skips the taken ...000.
    const auto lines = Authoring::update(first, siblings, after, "A", &cloze, {1700000000000}, t);
    // Updates come first, then the create, then the delete. Card 2 receives the new fields as
    // well, although it is deleted in the same edit.
    EXPECT_EQ(describe(lines),
              (std::vector<std::string>{"card:update:1", "card:update:2", "card:update:3",
                                        "card:create:1700000000001:A:ord3", "card:delete:2"}));
    EXPECT_EQ(lines[3].note_id, 9);
    EXPECT_EQ(lines[3].notetype_id, 20);
    // A new card has no earlier state to build on, so its line holds the full field map and not
    // only the difference.
    EXPECT_EQ(lines[3].fields, after);
}

TEST(AuthoringUpdate, ABroughtBackClozeRestoresItsRetiredCard) {
    // The deleted c2 card either was retired by an edit that dropped {{c2::…}}
    // or was deleted by hand while the text still held it.
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        std::vector<std::string> lines;
    };
    // A deleted card is restored only if the new text has its number and the old text did not. In
    // deletedByHandStaysDeleted the old text still had c2, so the deletion was a choice and
    // editing c1 must not undo it. The deleted card gets the field update in all four cases, which
    // keeps its text current for a later restore.
    const std::vector<Case> cases{
        {"typedBack", "{{c1::a}}", "{{c1::a}} {{c2::b}}", {"card:update:1", "card:update:2", "card:restore:2"}},
        {"deletedByHandStaysDeleted", "{{c1::a}} {{c2::b}}", "{{c1::A}} {{c2::b}}", {"card:update:1", "card:update:2"}},
        {"stillDropped", "{{c1::a}}", "{{c1::A}}", {"card:update:1", "card:update:2"}},
        {"droppedNow", "{{c1::a}} {{c2::b}}", "{{c1::a}}", {"card:update:1", "card:update:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BundleCard first = cardOf(1, 9, "A", 0, {{"Text", c.before}});
        first.notetype = "Cloze";
        BundleCard gone = first;
        gone.cid = 2;
        gone.ord = 1;
        // The card for c2 stays in the sibling list marked as deleted; that is how update can find
        // it and restore it instead of minting a new one.
        gone.deleted = true;
        const auto lines = Authoring::update(first, {first, gone}, {{"Text", c.after}}, "A", &cloze, {}, t);
        EXPECT_EQ(describe(lines), c.lines);
    }
}

TEST(AuthoringCard, RederiveUsesTheNoteType) {
    BundleCard card = cardOf(1, 1, "A", 1);
    // The derived texts are written into the card in place, so the second call below replaces the
    // results of this one.
    Authoring::rederive(card, notetypes);
    EXPECT_EQ(card.spoken_question, "chat"); // the first field of the note type, whatever the ordinal
    EXPECT_EQ(card.expected_answer, "cat");
    card.notetype_id = 404; // unknown: sorted field keys decide the front
    Authoring::rederive(card, notetypes);
    EXPECT_EQ(card.spoken_question, "cat");
}

TEST(AuthoringCleanDeckName, TrimsEveryPart) {
    EXPECT_EQ(Authoring::cleanDeckName("  Spanish ::  Verbs \n"), "Spanish::Verbs");
    EXPECT_EQ(Authoring::cleanDeckName("Solo"), "Solo");
    // An empty part is refused wherever it stands: the whole name, the start, the end or the
    // middle, including parts that hold only spaces.
    for (const char* bad : {"", "   ", "::A", "A::", "A:: ::B", "A::::B"}) {
        const auto error = deckError([&] { Authoring::cleanDeckName(bad); });
        EXPECT_EQ(error.kind, Authoring::DeckError::Kind::emptyName) << bad;
        EXPECT_EQ(error.description(),
                  "a deck name cannot be empty, and \"::\" must have a name on both sides");
    }
    // One L and 29 times "::L" make exactly 30 levels, the most that is allowed.
    std::string levels = "L";
    for (int i = 1; i < 30; ++i) levels += "::L";
    EXPECT_EQ(Authoring::cleanDeckName(levels), levels);
    // The last letter takes two bytes in UTF-8, so this name has 999 characters in 1000 bytes.
    EXPECT_EQ(Authoring::cleanDeckName(std::string(998, 'a') + "é"), std::string(998, 'a') + "é");
    struct Bound {
        std::string name;
        const char* error;
    };
    // Length is counted in characters: the second name has 1002 bytes but is reported as 1001. The
    // last name is 10000 separators around 10001 empty parts. It breaks the rules on empty parts,
    // length and levels together, and the level error is the one reported.
    for (const Bound& b : {Bound{levels + ":: L", "a deck name can have at most 30 levels (\"A::B\" has 2), not 31"},
                           Bound{std::string(1000, 'a') + "é", "a deck name can be at most 1000 characters long, not 1001"},
                           Bound{std::string(20000, ':'), "a deck name can have at most 30 levels (\"A::B\" has 2), not 10001"}}) {
        const auto error = deckError([&] { Authoring::cleanDeckName(b.name); });
        EXPECT_EQ(error.kind, Authoring::DeckError::Kind::tooLong);
        EXPECT_EQ(error.description(), b.error);
    }
}

TEST(AuthoringCreateDeck, RefusesAnExistingName) {
    // Names are compared with case, so lang::spanish does not block Lang::Spanish.
    const auto lines = Authoring::createDeck(" Lang :: Spanish ", {"Lang", "lang::spanish"}, t);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ContentRecord::deckLine("Lang::Spanish", "create", t));
    // The name is cleaned before it is compared, so extra spaces cannot slip a second copy of a
    // deck past the check.
    const auto error = deckError([] { Authoring::createDeck("Lang :: Spanish", {"Lang::Spanish"}, t); });
    EXPECT_EQ(error.kind, Authoring::DeckError::Kind::exists);
    EXPECT_EQ(error.description(), "Lang::Spanish already exists");
}

TEST(AuthoringDeleteDeck, OnlyWithoutLiveCards) {
    BundleCard deleted = cardOf(1, 1, "A");
    deleted.deleted = true;
    // A deleted card does not hold the deck, and neither does a card in AB, because only A itself
    // and names beginning "A::" belong to it.
    EXPECT_EQ(Authoring::deleteDeck("A", {deleted, cardOf(2, 2, "AB")}, t, {}),
              (std::vector<ContentRecord>{ContentRecord::deckLine("A", "delete", t)}));
    // A card in a sub-deck blocks the parent as well.
    const auto one = deckError([] { Authoring::deleteDeck("A", {cardOf(1, 1, "A::B")}, t, {}); });
    EXPECT_EQ(one.kind, Authoring::DeckError::Kind::holdsCards);
    EXPECT_EQ(one.description(), "A still holds 1 card \u2014 move or delete them first");
    const auto two = deckError([] {
        Authoring::deleteDeck("A", {cardOf(1, 1, "A"), cardOf(2, 2, "A::B")}, t, {});
    });
    EXPECT_EQ(two.description(), "A still holds 2 cards \u2014 move or delete them first");
}

TEST(AuthoringDeleteDeck, FoldedItLeavesNoEmptySubDeckToKeepItListed) {
    ContentStore store;
    store.records = {ContentRecord::deckLine("A", "create", t - 2),
                     ContentRecord::deckLine("A::Empty", "create", t - 2),
                     ContentRecord::deckLine("A::Empty::Deep", "create", t - 2),
                     ContentRecord::deckLine("AB", "create", t - 2)};
    BundleCard retired = cardOf(1, 1, "A::Empty");
    retired.deleted = true;
    const std::vector<BundleCard> cards{retired, cardOf(2, 2, "AB")};
    // The declared decks let deleteDeck retire the empty sub-decks too. The range is evaluated
    // once, before the loop body runs, so the fold sees the store without the new lines.
    for (auto& line : Authoring::deleteDeck("A", cards, t, store.fold(cards, notetypes).declaredDecks))
        store.records.push_back(line);
    // A deck whose name merely begins the same stays.
    EXPECT_EQ(store.fold(cards, notetypes).declaredDecks, (std::set<std::string>{"AB"}));
}

TEST(AuthoringRenameDeck, MovesTheTreeUnderTheNewName) {
    BundleCard deleted = cardOf(3, 3, "A::Sub::Deep");
    deleted.deleted = true;
    const std::vector<BundleCard> cards{cardOf(1, 1, "A"), cardOf(2, 2, "AB"), deleted, cardOf(4, 4, "B")};
    // The new name lies under the old one, so a prefix must be replaced once only: A::Sub::Deep
    // becomes A::B::Sub::Deep. The deleted card 3 moves too, while AB and B are left alone. The
    // new deck is created first and the old one deleted last.
    EXPECT_EQ(describe(Authoring::renameDeck("A", " A :: B ", cards, t)),
              (std::vector<std::string>{"deck:create:0:A::B", "card:update:1:A::B",
                                        "card:update:3:A::B::Sub::Deep", "deck:delete:0:A"}));
    // After cleaning, the name is the same, so there is nothing to write.
    EXPECT_TRUE(Authoring::renameDeck("A", " A ", cards, t).empty());
    EXPECT_THROW(Authoring::renameDeck("A", "", cards, t), Authoring::DeckError);
}

TEST(AuthoringRenameDeck, FoldedItLeavesNoCardBehind) {
    ContentStore store;
    ContentRecord settings = ContentRecord::deckLine("A", "update", t - 1);
    // A deck line without an op carries settings, so the op is cleared after deckLine has set it.
    settings.op.reset();
    settings.new_per_day = 3;
    store.records = {ContentRecord::deckLine("A", "create", t - 2), settings,
                     ContentRecord::deckLine("A::Empty::Deep", "create", t - 2),
                     ContentRecord::deckLine("AB", "create", t - 2)};
    const std::vector<BundleCard> cards{cardOf(1, 1, "A"), cardOf(2, 2, "A::Sub")};
    // A::Empty::Deep holds no cards, so only this set tells renameDeck that it exists. It must be
    // read before the rename lines are added.
    const auto declared = store.fold(cards, notetypes).declaredDecks;
    for (auto& line : Authoring::renameDeck("A", "Z", cards, t, declared))
        store.records.push_back(line);
    // Z::Sub is known only through its card, so it shows up as a home deck but not among the
    // declared decks.
    const auto folded = store.fold(cards, notetypes);
    EXPECT_EQ(folded.cards[0].home_deck, "Z");
    EXPECT_EQ(folded.cards[1].home_deck, "Z::Sub");
    // An empty sub-deck goes along; a deck whose name merely begins the same stays.
    EXPECT_EQ(folded.declaredDecks, (std::set<std::string>{"AB", "Z", "Z::Empty::Deep"}));
    EXPECT_TRUE(folded.deckOverrides.empty()); // the old deck's settings are not carried over
}

TEST(AuthoringRenameDeck, TheSettingsGoToTheNewNamesUnlessTheyHaveTheirOwn) {
    const std::map<std::string, DeckOverride> settings{{"A", {7, std::nullopt, true}},
                                                       {"A::Sub", {std::nullopt, 50, std::nullopt}},
                                                       {"AB", {1, 1, std::nullopt}},
                                                       {"Z::Sub", {2, std::nullopt, std::nullopt}}};
    // Only A yields a line. A::Sub would go to Z::Sub, which has settings of its own that must not
    // be overwritten, and AB is not part of the tree.
    const auto lines = Authoring::renamedDeckSettings("A", "Z", settings, t);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, "deck");
    EXPECT_FALSE(lines[0].op);
    EXPECT_EQ(lines[0].deck, "Z");
    EXPECT_EQ(lines[0].new_per_day, 7);
    EXPECT_FALSE(lines[0].reviews_per_day);
    EXPECT_EQ(lines[0].walk_new, true);

    ContentStore store;
    // Nothing is set under Y yet, so this time the settings of the sub-deck move as well. The
    // rename lines go in before the settings lines.
    store.records = Authoring::renameDeck("A", "Y", {}, t, {"A", "A::Sub"});
    for (auto& line : Authoring::renamedDeckSettings("A", "Y", settings, t)) store.records.push_back(line);
    const auto folded = store.fold({}, notetypes).deckOverrides;
    EXPECT_EQ(folded.at("Y"), (DeckOverride{7, std::nullopt, true}));
    EXPECT_EQ(folded.at("Y::Sub"), (DeckOverride{std::nullopt, 50, std::nullopt}));
}

TEST(AuthoringDuplicates, FoldsCaseAndAccentsOneCardPerNote) {
    BundleCard gone = cardOf(1, 1, "A", 0, {{"Front", "ecole"}});
    gone.deleted = true;
    BundleCard cloze = cardOf(2, 2, "A", 0, {{"Front", "ecole"}});
    cloze.notetype = "Cloze";
    // Only cards 3 and 5 count. Card 1 is deleted, card 2 has another note type, card 4 belongs to
    // the same note as card 3, and card 6 has no Front. Markup and outer spaces in card 3 do not
    // hide the match.
    const std::vector<BundleCard> cards{gone,
                                        cloze,
                                        cardOf(3, 3, "A", 0, {{"Front", "<i>ecole</i> "}}),
                                        cardOf(4, 3, "A", 1, {{"Front", "ecole"}}),
                                        cardOf(5, 5, "A", 0, {{"Front", "\u00E9cole"}}),
                                        cardOf(6, 6, "A", 0, {{"Back", "ecole"}})};
    const auto found = Authoring::duplicates("\u00C9COLE", basic, cards);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].cid, 3);
    EXPECT_EQ(found[1].cid, 5);
    // Text that is blank once its markup is gone matches nothing; otherwise notes with an empty
    // front would be reported as duplicates of each other.
    EXPECT_TRUE(Authoring::duplicates(" <br> ", basic, cards).empty());
    // Without a first field in the note type there is nothing to compare.
    EXPECT_TRUE(Authoring::duplicates("ecole", NotetypeMeta{"Basic", "", {}, {}}, cards).empty());
}
