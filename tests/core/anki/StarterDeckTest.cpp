// The starter deck: its lines, the form of its sixty texts, its deck
// queries, and a collection started from it as the store loads it.
#include "core/anki/StarterDeck.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vellorin {
namespace {

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream stream{std::string(text)};
    for (std::string word; std::getline(stream, word, ' ');)
        if (!word.empty()) out.push_back(word);
    return out;
}

size_t count(std::string_view text, std::string_view piece) {
    size_t found = 0;
    for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size()))
        ++found;
    return found;
}

struct LanguageCase {
    TeacherLanguage language;
    std::string deck;
};

void PrintTo(const LanguageCase& item, std::ostream* out) {
    *out << item.language.rawValue();
}

class StarterDeckLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

INSTANTIATE_TEST_SUITE_P(Languages, StarterDeckLanguageTest,
                         ::testing::Values(LanguageCase{TeacherLanguage::fr, "Culture générale"},
                                           LanguageCase{TeacherLanguage::en, "General knowledge"}),
                         [](const auto& info) { return std::string(info.param.language.rawValue()); });

TEST_P(StarterDeckLanguageTest, RecordsAreADeckItsSettingsAndThirtyBasicNotes) {
    const double t = 1709679540.1234; // epoch millisecond 1709679540123
    const int64_t m = 1709679540123;
    const auto records = StarterDeck::records(GetParam().language, t);
    ASSERT_EQ(records.size(), 32u);

    EXPECT_EQ(records[0], ContentRecord::deckLine(GetParam().deck, "create", t));

    ContentRecord settings;
    settings.ts = t + 0.031;
    settings.iso = ContentRecord::isoText(settings.ts);
    settings.kind = "deck";
    settings.deck = GetParam().deck;
    settings.walk_new = true;
    EXPECT_EQ(records[1], settings);

    const auto& cards = StarterDeck::cards(GetParam().language);
    for (int64_t k = 1; k <= 30; ++k) {
        const ContentRecord& card = records[static_cast<size_t>(k + 1)];
        const StarterDeck::Card& source = cards[static_cast<size_t>(k - 1)];
        ContentRecord expected;
        expected.ts = t + static_cast<double>(k) / 1000.0;
        expected.iso = ContentRecord::isoText(expected.ts);
        expected.kind = "card";
        expected.note_id = m + 2 * k - 1;
        expected.card_id = m + 2 * k;
        expected.op = "create";
        expected.deck = GetParam().deck;
        expected.notetype_id = 1;
        expected.ord = 0;
        expected.fields = FieldMap{{"Front", std::string(source.front)}, {"Back", std::string(source.back)}};
        EXPECT_EQ(card, expected) << "card " << k;
    }
    EXPECT_EQ(records[2].note_id, m + 1);
    EXPECT_EQ(records[31].card_id, m + 60);
    // The settings line is the latest of all.
    for (const auto& record : records)
        EXPECT_LE(record.ts, records[1].ts);
}

TEST_P(StarterDeckLanguageTest, TextsKeepTheirForm) {
    const bool french = GetParam().language == TeacherLanguage::fr;
    const auto& cards = StarterDeck::cards(GetParam().language);
    std::set<std::string_view> questions;
    for (const auto& card : cards) {
        const std::string_view q = card.front;
        questions.insert(q);
        EXPECT_GE(words(q).size(), 5u) << q;
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(q.back(), '?') << q;
        if (french) {
            EXPECT_TRUE(q.ends_with(" ?") && !q.ends_with("  ?")) << q;
        } else {
            EXPECT_FALSE(q.ends_with(" ?")) << q;
        }
        EXPECT_EQ(count(q, "?"), 1u) << q;

        EXPECT_FALSE(card.back.empty());
        EXPECT_LE(words(card.back).size(), 5u) << card.back;

        for (std::string_view text : {card.front, card.back}) {
            // French: plain apostrophe and guillemets; English: typographic apostrophe and quotes.
            EXPECT_EQ(count(text, french ? "’" : "'"), 0u) << text;
            EXPECT_EQ(count(text, "“") + count(text, "”"), french ? 0u : 2 * count(text, "“")) << text;
            EXPECT_EQ(count(text, "«") + count(text, "»"), french ? 2 * count(text, "«") : 0u) << text;
            if (french && count(text, "«")) {
                EXPECT_EQ(count(text, "« "), 1u) << text;
                EXPECT_EQ(count(text, " »"), 1u) << text;
            }
        }
    }
    EXPECT_EQ(questions.size(), StarterDeck::cardCount);
}

// The fronts the first-run self-tests script their answers for, at their places.
TEST(StarterDeckTest, TheEnglishFrontsTheSelfTestsAnswer) {
    const auto& cards = StarterDeck::cards(TeacherLanguage::en);
    const std::pair<size_t, std::string_view> named[] = {
        {1, "What is the capital city of Australia?"},
        {4, "In what year did the French Revolution begin?"},
        {6, "Who wrote the novel \u201cPride and Prejudice\u201d?"},
        {9, "Who developed the theory of general relativity?"},
        {11, "What is the largest planet in the Solar System?"},
    };
    for (const auto& [place, front] : named) EXPECT_EQ(cards[place - 1].front, front) << place;
    EXPECT_EQ(cards[0].back, "Canberra");
}

TEST(StarterDeckTest, ListsAreParallelWhereTheyShareAnAnswer) {
    // Names, years and places read the same in both languages except where the subject differs.
    const auto& fr = StarterDeck::cards(TeacherLanguage::fr);
    const auto& en = StarterDeck::cards(TeacherLanguage::en);
    for (size_t index : {0, 3, 8, 10, 11, 12, 15, 19, 20, 25, 26})
        EXPECT_EQ(fr[index].back, en[index].back) << "position " << index + 1;
    for (size_t index : {5, 17, 22})
        EXPECT_NE(fr[index].back, en[index].back) << "position " << index + 1;
}

Store storeWith(std::vector<std::pair<std::string, bool>> cards) {
    const fsrs::SchedulerConfig preset = {
        {fsrs::FSRSScheduler::defaultParameters.begin(), fsrs::FSRSScheduler::defaultParameters.end()},
        0.9,
        {60, 600},
        {600},
        36500};
    Store store(fsrs::FSRSScheduler(preset, fsrs::Fuzzing::off), fsrs::AnkiScheduler(preset));
    int64_t id = 1;
    for (auto& [deck, deleted] : cards) {
        BundleCard card;
        card.cid = id;
        card.nid = id++;
        card.home_deck = deck;
        card.deleted = deleted;
        store.cards.edit().push_back(card);
    }
    return store;
}

struct OnlyDeckCase {
    std::string name;
    std::vector<std::pair<std::string, bool>> cards; // home deck, deleted
    bool expected;
};

void PrintTo(const OnlyDeckCase& item, std::ostream* out) {
    *out << item.name;
}

class IsOnlyDeckTest : public ::testing::TestWithParam<OnlyDeckCase> {};

TEST_P(IsOnlyDeckTest, LooksAtTheTopDecksOfLiveCards) {
    const Store store = storeWith(GetParam().cards);
    EXPECT_EQ(StarterDeck::isOnlyDeck(&store), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Collections, IsOnlyDeckTest,
    ::testing::Values(
        OnlyDeckCase{"NoCards", {}, false}, OnlyDeckCase{"OnlyDeletedCards", {{"Spanish", true}}, false},
        OnlyDeckCase{"English", {{"General knowledge", false}}, true},
        OnlyDeckCase{"EnglishSubDeck", {{"General knowledge::Science", false}}, true},
        OnlyDeckCase{"French", {{"Culture générale", false}}, true},
        OnlyDeckCase{"AnkiDefault", {{"Default", false}, {"Culture générale", false}}, true},
        OnlyDeckCase{"OneOtherLiveCard", {{"General knowledge", false}, {"Spanish", false}}, false},
        OnlyDeckCase{"OtherDeckOnlyDeleted", {{"General knowledge", false}, {"Spanish", true}}, true},
        OnlyDeckCase{"NameInLowerCase", {{"general knowledge", false}}, false}),
    [](const auto& info) { return info.param.name; });

TEST(IsOnlyDeckTest, NoStoreIsNotTheStarterDeck) {
    EXPECT_FALSE(StarterDeck::isOnlyDeck(nullptr));
}

TEST(IsStarterDeckTest, MatchesTheTwoNamesAndTheirSubDecksExactly) {
    EXPECT_TRUE(StarterDeck::isStarterDeck("Culture générale"));
    EXPECT_TRUE(StarterDeck::isStarterDeck("General knowledge"));
    EXPECT_TRUE(StarterDeck::isStarterDeck("General knowledge::History::Rome"));
    EXPECT_TRUE(StarterDeck::isStarterDeck("Culture générale::Sciences"));
    EXPECT_FALSE(StarterDeck::isStarterDeck("general knowledge"));
    EXPECT_FALSE(StarterDeck::isStarterDeck("Culture generale"));
    EXPECT_FALSE(StarterDeck::isStarterDeck("General knowledge extra"));
    EXPECT_FALSE(StarterDeck::isStarterDeck("Default"));
    EXPECT_FALSE(StarterDeck::isStarterDeck(std::nullopt));
}

TEST(StarterDeckTest, AStartedCollectionOpensOnOneDeckOfThirtyCardsInListOrder) {
    testing_support::StoreSandbox sandbox;
    SetupSources sources;
    sources.now = [] { return 1709679540.0; };
    sources.timeZone = "Europe/Paris";
    sources.resolveSyncRoot = [] { return std::optional<std::filesystem::path>(); };
    CollectionSetup::startSample(sandbox.support(), TeacherLanguage::en, sources);

    const Store store = Store::load(*sandbox.sync, {}, [] { return 1709679600.0; });
    EXPECT_EQ(store.deckNames(), std::vector<std::string>{"General knowledge"});
    ASSERT_EQ(store.cards.size(), 30u);
    const auto& cards = StarterDeck::cards(TeacherLanguage::en);
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(store.cards[i].home_deck, "General knowledge");
        EXPECT_EQ(store.cards[i].fields.at("Front"), cards[i].front);
        EXPECT_EQ(store.cards[i].fields.at("Back"), cards[i].back);
        EXPECT_FALSE(store.cards[i].deleted);
    }
    EXPECT_TRUE(store.introducesNewOnWalk("General knowledge"));
    const auto walk = StudyQueues(store).walkNewQueue(std::string("General knowledge"), 1709679600.0);
    ASSERT_FALSE(walk.empty());
    for (size_t i = 0; i < walk.size(); ++i)
        EXPECT_EQ(walk[i].cid, store.cards[i].cid) << "walk position " << i;
    EXPECT_TRUE(StarterDeck::isOnlyDeck(&store));
}

} // namespace
} // namespace vellorin
