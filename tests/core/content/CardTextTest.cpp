// Card text derivation: plain text of field HTML, cloze questions and
// answers, back-field de-duplication and voice eligibility.
#include "core/content/CardText.hpp"

#include <gtest/gtest.h>

using namespace vellorin;

namespace {

// Checks the texts CardText derives from field HTML: speakable plain text, the question and answer
// of a card, and the cloze numbers in a text. A table of PlainCase rows covers the stripping rules
// on their own. The derive tests then build on them with whole field maps, where the note type
// name, the ordinal and the cloze flag decide how the fields are read. The tests share no changing
// state.
struct PlainCase {
    const char* name;
    const char* html;
    const char* expected;
};

class CardTextPlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(CardTextPlain, GivesSpeakableText) {
    EXPECT_EQ(CardText::plain(GetParam().html), GetParam().expected);
}

// A tag is replaced by a space, and runs of white space, Unicode spaces included, then shrink to
// one and vanish at the ends. A tag runs from an opening angle to the first closing one: in "1 < 2
// <b>3" it starts at the first angle, so the 2 is lost and "1 3" remains. Empty angles and an
// unclosed angle stay as text. The literal after \xFF is split off because the following a would
// otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardTextPlain,
    ::testing::Values(
        PlainCase{"wordsAroundMarkup", "<b>bonjour</b>&nbsp;monde<br>[sound:a.mp3]", "bonjour monde"},
        PlainCase{"styleElementWhole", "a<style type=\"x\">\n.card { color: red }\n</style >b", "a b"},
        PlainCase{"scriptAnyCase", "a<SCRIPT>var x = '<b>';</script>b", "a b"},
        PlainCase{"onlyMarkup", " <div> </div>\n[sound:x.ogg]\t<img src=\"p.png\"> ", ""},
        PlainCase{"separatorsBecomeSpaces", "one\x1ftwo\x1c\x1d three", "one two three"},
        PlainCase{"entitiesDecoded", "caf&eacute; &amp; th&#233;", "caf\u00E9 & th\u00E9"},
        PlainCase{"unicodeSpacesCollapse", "a\u2003\u2003b\u3000", "a b"},
        PlainCase{"doubleSpacesCollapse", "\u00E9t\u00E9  chaud", "\u00E9t\u00E9 chaud"},
        PlainCase{"literalNoBreakSpaces", "a\u00A0\u00A0b", "a b"},
        PlainCase{"tabAndLineBreaks", "a\t\r\nb", "a b"},
        PlainCase{"plainTextUnchanged", "L'\u00E9t\u00E9", "L'\u00E9t\u00E9"},
        PlainCase{"tagsLeaveOneSpace", "the <b>word</b>  <i>here</i>", "the word here"},
        PlainCase{"emptyAnglesAreNoTag", "a <> b", "a <> b"},
        PlainCase{"unclosedAngleKept", "<b>3</b> < 4", "3 < 4"},
        PlainCase{"tagRunsOverALoneAngle", "1 < 2 <b>3", "1 3"},
        PlainCase{"tagRunsToTheFirstClosingAngle", "a<b<c>d>e", "a d>e"},
        PlainCase{"tagOverLines", "a<span\nclass=\"x\">b", "a b"},
        PlainCase{"badByteBesideATagReadsAsReplacement", "\xFF" "a<b>c", "\uFFFDa c"},
        PlainCase{"styleOnlyWhereItOpens", "<b>s</b>tyle <s>x</s>", "s tyle x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The order matters: the first name is the field searched for cloze markers, and the rest are the
// backs.
const std::vector<std::string> clozeFields{"Text", "Extra"};

} // namespace

TEST(CardTextDerive, BasicCardAsksTheFrontAndExpectsTheBack) {
    const auto derived =
        CardText::derive({{"Front", "<i>chat</i>"}, {"Back", "cat"}}, {"Front", "Back"}, "Basic", 0, false);
    EXPECT_EQ(derived, (CardText::Derived{"chat", "cat", true}));
}

TEST(CardTextDerive, WithoutFieldNamesTheSortedKeysGiveTheOrder) {
    // The keys sort as Back, Front, so with no names given the question comes from Back, the
    // reverse of the usual reading.
    const auto derived = CardText::derive({{"Front", "question"}, {"Back", "answer"}}, {}, "Basic", 0, false);
    EXPECT_EQ(derived.question, "answer");
    EXPECT_EQ(derived.answer, "question");
}

TEST(CardTextDerive, MissingFieldsReadAsEmpty) {
    // A card without text is still voice eligible; emptiness does not clear that flag.
    EXPECT_EQ(CardText::derive({}, {"Front", "Back"}, "Basic", 0, false), (CardText::Derived{"", "", true}));
    EXPECT_EQ(CardText::derive({}, {}, "Basic", 0, false), (CardText::Derived{"", "", true}));
}

TEST(CardTextDerive, ClozeGapsTheTargetAndKeepsTheOthers) {
    const FieldMap fields{{"Text", "{{c1::Paris}} is the capital of {{c2::France::country}}"},
                          {"Extra", "geo"}};
    // Ordinal 0 asks c1, so the number is one more than the ordinal. The target becomes an
    // ellipsis, while other markers show their text. The hint after the second "::" appears in
    // neither question nor answer.
    EXPECT_EQ(CardText::derive(fields, clozeFields, "Cloze", 0, true),
              (CardText::Derived{"\u2026 is the capital of France", "Paris", true}));
    EXPECT_EQ(CardText::derive(fields, clozeFields, "Cloze", 1, true),
              (CardText::Derived{"Paris is the capital of \u2026", "France", true}));
}

TEST(CardTextDerive, ClozeJoinsRepeatedTargetsAndSpansLines) {
    const FieldMap fields{{"Text", "{{c1::<b>un</b>}} et {{c1::deux\nlignes}} puis {{c2::trois}}"}};
    // Both c1 markers are targets: each leaves its own gap, and their texts are joined with a
    // comma. Markup and the line break inside them are cleaned as in plain text.
    const auto derived = CardText::derive(fields, clozeFields, "Cloze", 0, true);
    EXPECT_EQ(derived.question, "\u2026 et \u2026 puis trois");
    EXPECT_EQ(derived.answer, "un, deux lignes");
}

TEST(CardTextDerive, ClozeWithoutTheTargetAnswersFromTheBacks) {
    const FieldMap fields{{"Text", "{{c1::Paris}} is big"}, {"Extra", "a city"}};
    // Ordinal 4 asks c5, which the text lacks. Nothing is hidden then, and the answer falls back
    // to the Extra field.
    const auto derived = CardText::derive(fields, clozeFields, "Cloze", 4, true);
    EXPECT_EQ(derived.question, "Paris is big");
    EXPECT_EQ(derived.answer, "a city");
}

TEST(CardTextDerive, ClozeIsChosenByNameOrFlag) {
    const FieldMap fields{{"Text", "{{c1::Paris}} is big"}, {"Extra", ""}};
    EXPECT_EQ(CardText::derive(fields, clozeFields, "Cloze", 0, false).answer, "Paris");
    EXPECT_EQ(CardText::derive(fields, clozeFields, "Mine", 0, true).answer, "Paris");
    // The name must match with case. Without the flag, "cloze" is treated as an ordinary type and
    // the markers stay in the question.
    EXPECT_EQ(CardText::derive(fields, clozeFields, "cloze", 0, false).question, "{{c1::Paris}} is big");
}

TEST(CardTextDerive, PointedAndUnpointedBacksGiveOneAnswer) {
    const std::string pointed = "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD"; // shalom with points
    const std::string unpointed = "\u05E9\u05DC\u05D5\u05DD";
    const std::vector<std::string> names{"Front", "Plain", "Pointed"};
    // Both spellings are the same word once the vowel points are ignored, so only one is kept. The
    // pointed one wins although it comes second, since it says more about how to read the word.
    EXPECT_EQ(CardText::derive({{"Front", "peace"}, {"Plain", unpointed}, {"Pointed", pointed}}, names,
                               "Basic", 0, false)
                  .answer,
              pointed);
    // The first text stays on a tie; accents and case count as marks and letters.
    EXPECT_EQ(CardText::derive({{"Front", "q"}, {"Plain", "\u00C9t\u00E9!"}, {"Pointed", "\u00E9te"}}, names,
                               "Basic", 0, false)
                  .answer,
              "\u00C9t\u00E9!");
    // Backs that differ in their letters are all kept, joined by a space in field order.
    EXPECT_EQ(
        CardText::derive({{"Front", "q"}, {"Plain", "chien"}, {"Pointed", "dog"}}, names, "Basic", 0, false)
            .answer,
        "chien dog");
    // A back that holds only markup is empty as plain text and is skipped, so no stray space leads
    // the answer.
    EXPECT_EQ(
        CardText::derive({{"Front", "q"}, {"Plain", "<br>"}, {"Pointed", "dog"}}, names, "Basic", 0, false)
            .answer,
        "dog");
}

TEST(CardTextDerive, PicturesAndOcclusionAreNotVoiceEligible) {
    const std::vector<std::string> names{"Front", "Back"};
    // Only a picture in the first field rules out voice, and the tag is found in either case. A
    // picture on the back does no harm, as the next check shows.
    EXPECT_FALSE(
        CardText::derive({{"Front", "x<IMG SRC=\"a.png\">"}}, names, "Basic", 0, false).voiceEligible);
    EXPECT_TRUE(CardText::derive({{"Front", "x"}, {"Back", "<img src=a.png>"}}, names, "Basic", 0, false)
                    .voiceEligible);
    // For this note type the name alone decides, even when the field is plain text.
    EXPECT_FALSE(CardText::derive({{"Front", "x"}}, names, "Image Occlusion", 0, false).voiceEligible);
}

TEST(CardTextClozeOrdinals, NumbersInOrderSkippingThoseThatAskNoCard) {
    // The numbers come back as written, in text order and with repeats; Authoring::ordinals is
    // where they are sorted, made unique and lowered by one. Leading zeros do not change the base,
    // so c010 is 10 and c00 is 0, which is skipped.
    const std::vector<std::pair<std::string, std::vector<int64_t>>> cases{
        {"{{c2::a}} {{c1::b}} {{c2::c}}", {2, 1, 2}},
        {"none {{c::x}}", {}},
        // Too large for 64 bits, and Arabic-Indic digits.
        {"{{c99999999999999999999::a}}{{c\u0663::b}}{{c3::c}}", {3}},
        // An occlusion text label is written as cloze 0; no number below 1 asks for a card.
        {"{{c1::rect}}<br>{{c0::image-occlusion:text:text=Label}}<br>{{c00::x}}", {1}},
        {"{{c-1::x}}{{c0::y}}", {}},
        {"{{c010::a}}", {10}},
    };
    for (const auto& [text, numbers] : cases) EXPECT_EQ(CardText::clozeOrdinals(text), numbers) << text;
}
