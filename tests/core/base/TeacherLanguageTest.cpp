// The teacher language with its override and tracker, the first-run choice,
// and the answer wait.
#include "core/base/TeacherLanguage.hpp"

#include "core/base/AnswerWait.hpp"
#include "tests/core/base/MachineLocale.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vellorin {
namespace {

using testing::TestSandbox;

class TeacherLanguageTest : public ::testing::Test {
protected:
    // The overrides are set through static calls and would carry over into the next test of the
    // process. gtest runs this before it destroys the fixture, so the sandbox's settings are still
    // in place.
    void TearDown() override {
        TeacherLanguage::setOverride(std::nullopt);
        AnswerWait::setOverrideSeconds(std::nullopt);
    }
    TestSandbox sandbox;
};

TEST_F(TeacherLanguageTest, RawValuesReadBackAndNothingElseDoes) {
    EXPECT_EQ(TeacherLanguage::fromRawValue("fr"), TeacherLanguage::fr);
    EXPECT_EQ(TeacherLanguage::fromRawValue("en"), TeacherLanguage::en);
    for (const char* other : {"", "EN", "Fr", "english", "de"}) {
        EXPECT_EQ(TeacherLanguage::fromRawValue(other), std::nullopt) << other;
    }
    auto all = TeacherLanguage::allCases();
    EXPECT_EQ(all[0], TeacherLanguage::fr);
    EXPECT_EQ(all[1], TeacherLanguage::en);
    std::unordered_set<TeacherLanguage> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), 2u);
}

TEST_F(TeacherLanguageTest, StoredTextOtherThanExactlyEnReadsAsFrench) {
    EXPECT_EQ(TeacherLanguage::current(), TeacherLanguage::fr);
    struct Case {
        const char* stored;
        TeacherLanguage expected;
    };
    const Case cases[] = {{"en", TeacherLanguage::en},
                          {"EN", TeacherLanguage::fr},
                          {"English", TeacherLanguage::fr},
                          {"fr", TeacherLanguage::fr},
                          {"", TeacherLanguage::fr}};
    for (const auto& c : cases) {
        sandbox.settings->setString("teacherLanguage", c.stored);
        EXPECT_EQ(TeacherLanguage::current(), c.expected) << c.stored;
    }
    // A value of another type under the same key must read as French too, not count as the second
    // case.
    sandbox.settings->setInteger("teacherLanguage", 1);
    EXPECT_EQ(TeacherLanguage::current(), TeacherLanguage::fr);
}

TEST_F(TeacherLanguageTest, WritingStoresTheRawTextAndAlwaysAdvancesTheRevision) {
    auto& tracker = TeacherLanguage::tracker();
    std::vector<int64_t> heard;
    // The callback holds heard by reference, so it has to be removed before the test returns; the
    // write made after that must leave heard at two entries.
    auto id = tracker.observe([&](int64_t revision) { heard.push_back(revision); });
    int64_t before = tracker.revision();

    TeacherLanguage::setCurrent(TeacherLanguage::en);
    EXPECT_EQ(sandbox.settings->string("teacherLanguage"), "en");
    // Storing the value already there still counts as a write: two calls give two revisions, and
    // the observer gets each new number.
    TeacherLanguage::setCurrent(TeacherLanguage::en);
    EXPECT_EQ(tracker.revision(), before + 2);
    EXPECT_EQ(heard, (std::vector<int64_t>{before + 1, before + 2}));

    tracker.stopObserving(id);
    TeacherLanguage::setCurrent(TeacherLanguage::fr);
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(TeacherLanguageTest, OverrideWinsAndTakesWritesWhileSet) {
    sandbox.settings->setString("teacherLanguage", "fr");
    // Read after the direct write to the store, so the count below covers only the override and
    // the two setCurrent calls: 1 + 2 = 3.
    int64_t before = TeacherLanguage::tracker().revision();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    EXPECT_EQ(TeacherLanguage::current(), TeacherLanguage::en);

    TeacherLanguage::setCurrent(TeacherLanguage::fr);
    EXPECT_EQ(TeacherLanguage::override(), TeacherLanguage::fr);
    EXPECT_EQ(sandbox.settings->string("teacherLanguage"), "fr");
    // The write of fr above cannot show where it went, as the store already held fr. Writing en
    // does, because the store must still say fr.
    TeacherLanguage::setCurrent(TeacherLanguage::en);
    EXPECT_EQ(sandbox.settings->string("teacherLanguage"), "fr");
    EXPECT_EQ(TeacherLanguage::tracker().revision(), before + 3);

    TeacherLanguage::setOverride(std::nullopt);
    EXPECT_EQ(TeacherLanguage::current(), TeacherLanguage::fr);
}

TEST_F(TeacherLanguageTest, LabelsAreInTheCurrentLanguage) {
    // With no override and nothing stored the current language is French, so both names come out
    // in French first.
    EXPECT_EQ(TeacherLanguage::fr.label(), "Français");
    EXPECT_EQ(TeacherLanguage::en.label(), "Anglais");
    TeacherLanguage::setOverride(TeacherLanguage::en);
    EXPECT_EQ(TeacherLanguage::fr.label(), "French");
    EXPECT_EQ(TeacherLanguage::en.label(), "English");
}

// Dates and numbers of a language keep the machine's regional choice only when it is of that language.
TEST_F(TeacherLanguageTest, ALanguagesLocaleKeepsTheMachinesOnlyInThatLanguage) {
    struct Case {
        TeacherLanguage language;
        const char* machine;
        const char* locale;
    };
    // The machine's locale is kept when its language part matches: fr_CA stays for French, while
    // en_US gives way to fr_FR. en_US_POSIX becomes en_US even for English, and "french" shows
    // that beginning with fr is not enough.
    for (const Case& c : {Case{TeacherLanguage::fr, "en_US", "fr_FR"}, Case{TeacherLanguage::fr, "fr_CA", "fr_CA"},
                          Case{TeacherLanguage::en, "fr_FR", "en_US"}, Case{TeacherLanguage::en, "en_GB", "en_GB"},
                          Case{TeacherLanguage::en, "en_US_POSIX", "en_US"}, Case{TeacherLanguage::fr, "en_US_POSIX", "fr_FR"},
                          Case{TeacherLanguage::fr, "", "fr_FR"}, Case{TeacherLanguage::fr, "french", "fr_FR"}})
        EXPECT_EQ(c.language.locale(c.machine), c.locale) << c.machine;
}

// A number is grouped as its language writes it, whatever the machine's locale and the current language.
TEST_F(TeacherLanguageTest, IntegersTakeTheirLanguagesGrouping) {
    struct Case {
        const char* machine;
        const char* english;
        const char* french;
    };
    // Only the Canadian row differs: French then groups with U+00A0, where the other rows use the
    // narrow U+202F. The de_DE row shows that a machine of neither language changes neither
    // result.
    for (const Case& c : {Case{"en_US", "1,234,567", "1\u202f234\u202f567"}, Case{"fr_FR", "1,234,567", "1\u202f234\u202f567"},
                          Case{"en_US_POSIX", "1,234,567", "1\u202f234\u202f567"}, Case{"de_DE", "1,234,567", "1\u202f234\u202f567"},
                          Case{"fr_CA", "1,234,567", "1\u00a0234\u00a0567"}})
        for (TeacherLanguage current : TeacherLanguage::allCases()) {
            testing_support::MachineLocale machine(c.machine);
            TeacherLanguage::setOverride(current);
            EXPECT_EQ(TeacherLanguage::en.integer(1'234'567), c.english) << c.machine;
            EXPECT_EQ(TeacherLanguage::fr.integer(1'234'567), c.french) << c.machine;
        }
}

TEST_F(TeacherLanguageTest, FirstRunChoiceLooksAtTheFirstPreferredLanguageOnly) {
    using Presence = TeacherLanguage::CollectionPresence;
    struct Case {
        const char* name;
        Presence collection;
        std::vector<std::string> languages;
        TeacherLanguage expected;
    };
    // A collection already present gives French whatever the languages. Without one, the first
    // entry's language must be fr in either case: FR-fr passes, a lone f does not, and an empty
    // list gives English.
    const Case cases[] = {
        {"english", Presence::absent, {"en-US"}, TeacherLanguage::en},
        {"frenchFirst", Presence::absent, {"fr-FR", "en-US"}, TeacherLanguage::fr},
        {"canadianFrench", Presence::absent, {"fr-CA"}, TeacherLanguage::fr},
        {"frenchSecond", Presence::absent, {"en-GB", "fr-FR"}, TeacherLanguage::en},
        {"german", Presence::absent, {"de-DE"}, TeacherLanguage::en},
        {"none", Presence::absent, {}, TeacherLanguage::en},
        {"upperCase", Presence::absent, {"FR-fr"}, TeacherLanguage::fr},
        {"justF", Presence::absent, {"f"}, TeacherLanguage::en},
        {"collectionEnglish", Presence::present, {"en-US"}, TeacherLanguage::fr},
        {"collectionGerman", Presence::present, {"de-DE"}, TeacherLanguage::fr},
        {"collectionNone", Presence::present, {}, TeacherLanguage::fr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TeacherLanguage::initial(c.collection, c.languages), c.expected) << c.name;
    }
}

TEST_F(TeacherLanguageTest, AnswerWaitKeepsTheOfferedValuesAndGivesEightOtherwise) {
    EXPECT_EQ(AnswerWait::seconds(), 8);
    struct Case {
        int64_t stored;
        int64_t seconds;
    };
    // Only the first four rows keep their number. The others become 8 and do not move to the
    // nearest offered value: 16 does not become 15, nor 31 become 30.
    const Case cases[] = {{12, 12}, {15, 15}, {20, 20}, {30, 30}, {0, 8},  {8, 8},
                          {10, 8},  {16, 8},  {25, 8},  {31, 8},  {60, 8}, {-12, 8}};
    for (const auto& c : cases) {
        // Written straight to the store, past setSeconds, so the value has to be checked on
        // reading as well.
        sandbox.settings->setInteger("answerNoSpeechSeconds", c.stored);
        EXPECT_EQ(AnswerWait::seconds(), c.seconds) << c.stored;
    }
}

TEST_F(TeacherLanguageTest, AnswerWaitStoresNormalisedValuesInTheOverrideWhileSet) {
    // 25 is not offered, so 8 is stored and not the raw number.
    AnswerWait::setSeconds(25);
    EXPECT_EQ(sandbox.settings->integer("answerNoSpeechSeconds"), 8);
    AnswerWait::setSeconds(20);
    EXPECT_EQ(sandbox.settings->integer("answerNoSpeechSeconds"), 20);

    AnswerWait::setOverrideSeconds(12);
    EXPECT_EQ(AnswerWait::seconds(), 12);
    // The override takes the write and normalises it too: 31 becomes 8 there, while the store
    // keeps its 20.
    AnswerWait::setSeconds(31);
    EXPECT_EQ(AnswerWait::overrideSeconds(), 8);
    EXPECT_EQ(sandbox.settings->integer("answerNoSpeechSeconds"), 20);
    AnswerWait::setOverrideSeconds(std::nullopt);
    EXPECT_EQ(AnswerWait::seconds(), 20);
}

TEST_F(TeacherLanguageTest, AnswerWaitReadsACommandLinePair) {
    // This second sandbox takes over the shared settings while it lives. It is destroyed at the
    // end of the body, before the fixture's own, so the overrides are undone in reverse order.
    TestSandbox withArgument({.arguments = {"-answerNoSpeechSeconds", "15"}});
    EXPECT_EQ(AnswerWait::seconds(), 15);
}

} // namespace
} // namespace vellorin
