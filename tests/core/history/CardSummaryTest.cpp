// How a card is named in a review row: the question actually asked, read as
// words, its answer beside it, and the fallbacks when either is missing.
#include "core/history/CardSummary.hpp"

#include "core/base/TeacherLanguage.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

// GoogleTest builds a new fixture for each test, so a test may switch to French halfway and the
// next one still starts in English.
struct CardSummaryTest : ::testing::Test {
    CardSummaryTest() { TeacherLanguage::setOverride(TeacherLanguage::en); }
    ~CardSummaryTest() override { TeacherLanguage::setOverride(std::nullopt); }
};

// The id and deck matter beyond filling the card: the deck is the title of last resort when a card
// has no words.
BundleCard basic(std::string question, std::string answer) {
    BundleCard card;
    card.cid = 7;
    card.home_deck = "Art::Peinture";
    card.spoken_question = std::move(question);
    card.expected_answer = std::move(answer);
    return card;
}

TEST_F(CardSummaryTest, TheAskedWordingTitlesTheRowAsWordsAndTheAnswerIsItsSecondLine) {
    BundleCard card = basic(" Qui a peint Guernica ?\n", "Pablo Picasso");
    // The .mp3 comes first and is passed over although it sits in an <img> tag; the upper-case
    // .JPG is accepted as the picture. The sound in Front adds nothing to the title.
    card.fields = {{"Back", "<img src=\"a.mp3\"><img src=\"Guernica.JPG\">"}, {"Front", "[sound:q.mp3]"}};
    EXPECT_EQ(CardSummary::make(&card, 7, std::nullopt),
              (CardSummary{"Qui a peint Guernica ?", std::nullopt, "Pablo Picasso", "Guernica.JPG"}));
    // The NUL is appended as a char because a string literal with a NUL in it would end there when
    // made into a std::string. The reworded question replaces the card's own, its asterisks are
    // dropped, and the NUL with "a0" after it reads as a no-break space.
    const std::string reworded = std::string("Qui a peint *Guernica*") + '\0' + "a0?";
    EXPECT_EQ(CardSummary::make(&card, 7, reworded).title, "Qui a peint Guernica\u00a0?");
}

// The derived question and answer are plain text: what the learner typed literally shows as typed.
TEST_F(CardSummaryTest, TextTypedLiterallyIsShownAsTyped) {
    const BundleCard card = basic("Is <b>bold?</b> a tag?", "<b>bold?</b> &amp; <br> too");
    EXPECT_EQ(CardSummary::make(&card, 7, std::nullopt),
              (CardSummary{"Is <b>bold?</b> a tag?", std::nullopt, "<b>bold?</b> &amp; <br> too"}));
    // An answer moved up to the title is kept literally too, with its tags intact.
    const BundleCard answerOnly = basic("", "<i>x</i>");
    EXPECT_EQ(CardSummary::make(&answerOnly, 7, std::nullopt).title, "<i>x</i>");
}

TEST_F(CardSummaryTest, AnEmptySideFallsBackToTheOtherThenToTheDeckAndAMissingCardToItsID) {
    BundleCard soundOnly = basic("", "Myron"); // a picture alone derives no words
    soundOnly.fields = {{"Front", "<img src=\"x.png\">"}, {"Back", "Myron"}};
    // The answer is used once: as it now serves as the title, the second line stays empty. The
    // picture is found in Front here and in Back in the first test, so both fields are searched.
    EXPECT_EQ(CardSummary::make(&soundOnly, 7, std::nullopt), (CardSummary{"Myron", std::nullopt, std::nullopt, "x.png"}));
    const BundleCard empty = basic("", "");
    EXPECT_EQ(CardSummary::make(&empty, 7, std::nullopt).title, "Art::Peinture");
    // Without a card there is just the id to go by, so even the wording that was asked is ignored.
    EXPECT_EQ(CardSummary::make(nullptr, 42, "Qui ?"), (CardSummary{"card 42"}));
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    EXPECT_EQ(CardSummary::make(nullptr, 42, std::nullopt).title, "carte 42");
}

TEST_F(CardSummaryTest, AnOcclusionCardIsItsHeaderWithWhichMaskOfHowMany) {
    BundleCard card = basic("ignored", "ignored");
    card.notetype = "Image Occlusion";
    // ord counts from 0, so 2 stands for c3. Its place is 2 because c1 comes before it by number,
    // though it is written after it. The two c3 masks do not give it two places.
    card.ord = 2;
    card.fields = {{"Header", "Bones of the <i>hand</i>"},
                   {"Back Extra", ""},
                   {"Occlusion", "{{c3::image-occlusion:rect:left=.1:top=.1:width=.1:height=.1}}"
                                 "{{c1::image-occlusion:rect:left=.2:top=.2:width=.1:height=.1}}"
                                 "{{c3::image-occlusion:rect:left=.3:top=.3:width=.1:height=.1}}"}};
    // The header wins over both the derived question and the asked wording. It is field HTML, so
    // its tags are removed, unlike those in a derived question.
    EXPECT_EQ(CardSummary::make(&card, 7, "Asked?"), (CardSummary{"Bones of the hand", "blank 2 of 3"}));
    // ord 8 would be c9, which no mask has; the badge then gives place 1. With the header empty
    // the title falls back to the deck, and Back Extra supplies the second line.
    card.ord = 8;
    card.fields["Header"] = "";
    card.fields["Back Extra"] = "Carpals";
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    EXPECT_EQ(CardSummary::make(&card, 7, std::nullopt),
              (CardSummary{"Art::Peinture", "cache 1 sur 3", "Carpals"}));
}

// Every shape Anki writes is a mask and counts as its blank.
TEST_F(CardSummaryTest, EachOcclusionShapeCountsAsItsBlank) {
    BundleCard card = basic("ignored", "ignored");
    card.notetype = "Image Occlusion";
    // The shapes carry different attributes: radii, a list of points with commas and spaces, and a
    // text of its own. A parser that expects a rectangle's width and height would miss all three
    // and get the total wrong.
    card.fields = {{"Header", "Map"},
                   {"Occlusion", "{{c1::image-occlusion:ellipse:left=.1:top=.1:rx=.1:ry=.05}}"
                                 "{{c2::image-occlusion:polygon:points=.1,.1 .3,.1 .2,.3}}"
                                 "{{c3::image-occlusion:text:left=.5:top=.5:text=Lima:fs=.05}}"}};
    // Each ord from 0 to 2 must give the place one higher, out of the same total of 3.
    for (int64_t ord : {0, 1, 2}) {
        card.ord = ord;
        EXPECT_EQ(CardSummary::make(&card, 7, std::nullopt).badge, "blank " + std::to_string(ord + 1) + " of 3");
    }
}

} // namespace
} // namespace vellorin
