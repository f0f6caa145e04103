// What the service is told about a card, and the cleaning of its texts.
#include "tests/core/content/RenderStoreSupport.hpp"
#include "core/tutor/MnemonicText.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

// The name becomes the last part of the test's name, where GoogleTest wants it unique and made of
// letters, digits and underscores.
struct TextCase {
    const char* name;
    std::string in;
    std::string out;
};

class PlainText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainText, ReadsFieldHTML) {
    EXPECT_EQ(MnemonicText::plainText(GetParam().in), GetParam().out);
}

// &amp; is decoded before &lt;, so &amp;lt; ends as a bare < sign. Blanks and control characters
// fold to one space and newline runs to one newline, yet a space made from &nbsp; survives at the
// start of a line. In "\x1f b" the space also ends the hex escape: a b right after it would be
// read as one more hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, PlainText,
                         ::testing::Values(TextCase{"spaceAfterNewlineStays", "<div>one</div><div>&nbsp;two</div>", "one\n two"},
                                         TextCase{"breaksAndLists", "a<br>b<br/>c<br />d<ul><li>e</li><li>f</li></ul>",
                                                  "a\nb\nc\nde\nf"},
                                         TextCase{"entitiesInTurn", "&amp;lt; &quot;x&quot; &#39;y&rsquo;", "< \"x\" 'y'"},
                                         TextCase{"blankRunsAndNewlineRuns", " a \t\x1f b\n\n\nc ", "a b\nc"},
                                         TextCase{"upperCaseTagIsStillATag", "<BR>x</P>", "x"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpokenHook, DropsMarkdownSigns) {
    EXPECT_EQ(MnemonicText::spoken(" The **capital** of Peru#rhymes  with `lime` _ "),
              "The capital of Perurhymes with lime");
    // Taking out the sign leaves two spaces side by side, so blanks must be folded once the signs
    // are gone.
    EXPECT_EQ(MnemonicText::spoken("word # word"), "word word");
}

TEST(MnemonicContextOf, SendsPlainFieldsButNeverThePictureFields) {
    Store store = render_testing::storeWith({});
    BundleCard card;
    card.cid = 9;
    card.home_deck = "Geo::South America";
    card.notetype = "Basic";
    card.spoken_question = "<b>Capital</b> of Peru?";
    card.expected_answer = "Lima&nbsp;";
    card.reviews = 4;
    // Occlusion holds plain text and is still left out, so emptiness alone does not decide. Image
    // and Extra hold nothing but a picture tag.
    card.fields = {{"Front", "<b>Capital</b> of Peru?"}, {"Back", "Lima"}, {"Image", "<img src=a.png>"},
                   {"Occlusion", "x"}, {"Extra", "<img src=b.png>"}, {"Notes", "<i>coast</i>"}};
    store.appLapses[9] = 2;
    MnemonicContext context = MnemonicText::context(card, store, {"old hook"}, std::string("jpeg"));
    EXPECT_EQ(context.question, "Capital of Peru?");
    EXPECT_EQ(context.answer, "Lima");
    // The pairs are expected in name order, not in the order listed above.
    EXPECT_THAT(context.fields, ::testing::ElementsAre(::testing::Pair("Back", "Lima"),
                                                     ::testing::Pair("Front", "Capital of Peru?"),
                                                     ::testing::Pair("Notes", "coast")));
    EXPECT_EQ(context.lapses, 2);
    EXPECT_EQ(context.priorReviews, 4);
    EXPECT_FALSE(context.isOcclusion);
    EXPECT_FALSE(context.language);
    EXPECT_EQ(context.image, "jpeg");

    // The note type alone blanks the question, though spoken_question keeps its text. The fresh
    // store has no lapses for card 9, which reads as 0.
    card.notetype = "Image Occlusion";
    context = MnemonicText::context(card, render_testing::storeWith({}), {}, std::nullopt);
    EXPECT_TRUE(context.isOcclusion);
    EXPECT_EQ(context.question, "");
    EXPECT_EQ(context.lapses, 0);
}

} // namespace
} // namespace vellorin
