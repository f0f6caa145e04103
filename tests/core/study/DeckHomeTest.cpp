// The deck screen's home from the collection alone: the rest line, the
// captions and states of its buttons, and what it does on arrival.
#include "core/study/DeckHome.hpp"

#include "core/base/Json.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::learningState;
using testing_support::makeCard;
using testing_support::makeStore;
using testing_support::reviewState;

// This is the collection's creation time. Now lies 1000 whole days and two hours after it, so a
// due time of now - day or now + 5 * day falls on a clearly earlier or later study day, not near a
// day boundary.
constexpr double crt = 1'700'000'000;
constexpr double day = 86'400;
constexpr double now = crt + 1000 * day + 7200;
const TeacherLanguage en = TeacherLanguage::en;
const TeacherLanguage fr = TeacherLanguage::fr;

// A card the voice tutor cannot ask. The tutor's counts and the cards held for a walk leave it
// out, while the Study button still counts it. With reviews set to 0 it is a new card.
BundleCard visualCard(int64_t cid, const std::string& deck, int64_t reviews = 1) {
    BundleCard card = makeCard(cid, deck, reviews);
    card.voice_eligible = false;
    return card;
}

// An empty deck means the whole collection. The defaults describe a screen with no tutor, no
// reviews awaited from another device and no habit display, so a test names only what it varies.
DeckHome::Context at(std::optional<std::string> deck, double when, StudyScope scope, bool tutorSetUp = false,
                     std::optional<int64_t> awaiting = {}, bool habit = false) {
    return {std::move(deck), when, scope, tutorSetUp, awaiting, habit};
}

// The time is fixed at now and no tutor is set up, so the answer depends on the store, deck, scope
// and language alone.
std::optional<std::string> rest(const Store& store, const std::optional<std::string>& deck,
                                StudyScope scope = StudyScope::all, TeacherLanguage language = en) {
    return DeckHome::make(store, at(deck, now, scope), language).restLine;
}

TEST(DeckRest, SaysWhyNothingIsLeftAndWhatComesNext) {
    // The card came due a day ago. With something left to study there is no rest line at all,
    // rather than an empty one.
    const Store due = makeStore({makeCard(1, "Geo")}, {{1, reviewState(now - day, now - 10 * day)}}, crt);
    EXPECT_EQ(rest(due, "Geo"), std::nullopt);

    // The only card is in Geo and due in five days. Asking for Empty therefore finds no cards,
    // while asking for Geo finds a card but nothing to do today, and the two get different
    // sentences.
    const Store other = makeStore({makeCard(1, "Geo")}, {{1, reviewState(now + 5 * day, now - day)}}, crt);
    EXPECT_EQ(rest(other, "Empty", StudyScope::visualOnly), "No cards in Empty yet. Add one, or import a CSV.");
    EXPECT_EQ(rest(other, "Empty", StudyScope::all, fr),
              "Aucune carte dans Empty pour l’instant. Ajoutes-en une ou importe un CSV.");
    EXPECT_EQ(rest(other, "Geo"), "All caught up. Nothing more is due today.");
    EXPECT_EQ(rest(other, "Geo", StudyScope::all, fr), "Tout est à jour. Plus rien à réviser aujourd’hui.");

    // A deleted card does not count as a card: the collection reads as having none, and with no
    // deck chosen the sentence names none.
    Store retired = other;
    retired.cards.edit()[0].deleted = true;
    EXPECT_EQ(rest(retired, std::nullopt), "No cards yet. Add one, or import a CSV.");

    // Askable cards due, none on screen: the note about the walk says it, not the rest line.
    EXPECT_EQ(rest(due, "Geo", StudyScope::visualOnly), std::nullopt);

    // A learning card due in 1800 seconds is past the learn-ahead span but still to come today, so
    // the line gives the wait, 1800 / 60 = 30 min, instead of saying that the day is done.
    const Store soon = makeStore({visualCard(1, "Geo")}, {{1, learningState(now + 1800, now - 60)}}, crt);
    EXPECT_EQ(rest(soon, "Geo"), "All caught up for now. The next card is back in 30 min.");
    EXPECT_EQ(rest(soon, "Geo", StudyScope::all, fr),
              "Tout est à jour pour l’instant. La prochaine carte revient dans 30 min.");
    const Store within = makeStore({visualCard(1, "Geo")}, {{1, learningState(now + 600, now - 60)}}, crt);
    EXPECT_EQ(rest(within, "Geo"), std::nullopt) << "due within the learn-ahead span: due now";
}

TEST(DeckHome, ButtonsNotesAndTiles) {
    // Card 1 can be asked aloud and was due yesterday; card 2 is visual only and due in five days.
    // Each row below follows from this pair together with its time, scope and tutor setting.
    const Store store = makeStore({makeCard(1, "Geo"), visualCard(2, "Geo")},
                                  {{1, reviewState(now - day, now - 10 * day)},
                                   {2, reviewState(now + 5 * day, now - day)}},
                                  crt);
    struct Case {
        const char* name;
        DeckHome::Context context;
        TeacherLanguage language;
        const char* study;
        bool studyEnabled;
        const char* tutor;
        // Without a tutor the button leads to the setup, so it stays enabled even for an empty
        // deck. With a tutor set up it needs at least one card to ask.
        bool tutorEnabled;
        std::optional<std::string> held;
    };
    // In the visual-only scope card 1 is left out and card 2 is not yet due, so Study is disabled
    // and one card is held. Twenty days later both are due, yet the tutor still counts 1, because
    // card 2 cannot be asked.
    const Case cases[] = {
        {"all cards, tutor set up", at("Geo", now, StudyScope::all, true), en, "Study Now", true, "Voice tutor (1)", true,
         std::nullopt},
        {"visual only: the askable card is held", at("Geo", now, StudyScope::visualOnly, true), en,
         "Study visual cards", false, "Voice tutor (1)", true, "1 held for the walk — put them back"},
        {"French, no tutor", at("Geo", now, StudyScope::visualOnly, false), fr, "Étudier les cartes visuelles", false,
         "Prof vocal — configurer", true, "1 gardée pour la marche — les remettre"},
        {"twenty days on: both due, one askable", at("Geo", now + 20 * day, StudyScope::all, true), en, "Study Now",
         true, "Voice tutor (1)", true, std::nullopt},
        {"an empty deck", at("Empty", now, StudyScope::all, true), en, "Study Now", false, "Voice tutor (0)", false,
         std::nullopt},
        {"an empty deck, no tutor", at("Empty", now, StudyScope::all, false), en, "Study Now", false,
         "Voice tutor — set it up", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeckHome home = DeckHome::make(store, c.context, c.language);
        EXPECT_EQ(home.studyLabel, c.study);
        EXPECT_EQ(home.studyEnabled, c.studyEnabled);
        EXPECT_EQ(home.tutorLabel, c.tutor);
        EXPECT_EQ(home.tutorEnabled, c.tutorEnabled);
        EXPECT_EQ(home.heldForWalk, c.held);
        // A single deck has four tiles; the whole collection, checked further down, has three.
        EXPECT_EQ(home.tiles.size(), 4u);
        EXPECT_FALSE(home.showsHabit);
    }

    // The whole collection, with one review awaited from another device and the habit display
    // switched on.
    DeckHome::Context whole = at(std::nullopt, now, StudyScope::all, true, 1, true);
    DeckHome home = DeckHome::make(store, whole, fr);
    EXPECT_EQ(home.title, "Toute la collection");
    EXPECT_EQ(home.tiles.size(), 3u);
    EXPECT_TRUE(home.showsHabit);
    EXPECT_EQ(home.staleNote, "Ces comptes ne sont peut-être pas à jour — 1 révision de ton autre appareil ne sont "
                              "pas encore arrivées.");
    home = DeckHome::make(store, whole, en);
    EXPECT_EQ(home.staleNote,
              "These counts may be out of date — 1 reviews from your other device haven't arrived yet.");
    EXPECT_EQ(home.hero[2].label, "Due");
    // Only card 1 is due at now. The number is ready-made text, so it is compared with a string.
    EXPECT_EQ(home.hero[2].number, "1");
    whole.awaiting.reset();
    EXPECT_FALSE(DeckHome::make(store, whole, en).staleNote);
}

TEST(DeckHome, NewCardsHeldBackFromWalksAreOfferedOnArrival) {
    // Three cards never reviewed and without any state. Two of them can be asked aloud, which is
    // where each 2 below comes from; the visual card never enters the walk's counts.
    Store store = makeStore({makeCard(1, "Langues::Espagnol", 0), makeCard(2, "Geo", 0), visualCard(3, "Geo", 0)},
                            {}, crt);
    double clock = now;
    // Each call moves the clock on by one second and returns the new time, so lines made one after
    // another get different, rising times.
    const auto tick = [&] { return clock += 1; };

    const DeckHome home = DeckHome::make(store, at(std::nullopt, now, StudyScope::all, true), en);
    // New cards stay out of walks until their deck allows them: none is ready to walk, and the two
    // that could be asked are counted as locked.
    EXPECT_EQ(home.walkCount, 0);
    EXPECT_EQ(home.lockedNew, 2);
    EXPECT_EQ(home.newOnWalkLink, "Ask new cards on a walk (2)");

    EXPECT_FALSE(DeckHome::arrival(store, std::nullopt, false, tick).prompt);
    const DeckHome::Arrival arrival = DeckHome::arrival(store, std::nullopt, true, tick);
    EXPECT_FALSE(arrival.beginWalk);
    EXPECT_EQ(arrival.prompt, 2);

    // There is one line for each top-level deck that has locked cards, so the card in
    // Langues::Espagnol is recorded under Langues.
    const auto lines = DeckHome::walkNewLines(store, std::nullopt, now, tick);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].deck, "Geo"); // in the order of the study queue
    EXPECT_EQ(lines[1].deck, "Langues");
    EXPECT_LT(lines[0].ts, lines[1].ts);
    for (const ContentRecord& line : lines) {
        // The whole line is compared, so an extra field or another key order fails too. The time
        // and iso text come from the line itself, as they depend on the clock.
        EXPECT_EQ(encodeJsonLine(line), "{\"deck\":\"" + *line.deck + "\",\"iso\":\"" + line.iso +
                                            "\",\"kind\":\"deck\",\"ts\":" + formatDouble(line.ts) +
                                            ",\"walk_new\":true}");
        // Applies each line's effect to the store by hand. The override on Langues also has to
        // reach its subdeck.
        store.deckOverrides[*line.deck].walkNew = true;
    }
    // With both decks opened, the same arrival that prompted before begins the walk at once.
    EXPECT_TRUE(DeckHome::arrival(store, std::nullopt, true, tick).beginWalk);
    // No locked card is left in Geo, so the link disappears instead of showing a count of zero.
    EXPECT_FALSE(DeckHome::make(store, at("Geo", now, StudyScope::all, true), en).newOnWalkLink);
}

} // namespace
} // namespace vellorin
