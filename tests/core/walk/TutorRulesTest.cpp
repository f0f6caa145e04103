// The walk's word matching, grading rule, closing line and fixed lines, case
// by case against the worked examples.
#include "core/walk/TutorRules.hpp"

#include "core/base/TeacherLanguage.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

// An apostrophe or hyphen splits a word instead of vanishing, so "J'arrête" becomes the two words
// "j arrete". Outer and repeated blanks go too, and a text of signs alone ends up empty.
TEST(TutorRulesNormalized, FoldsAccentsCaseAndPunctuation) {
    EXPECT_EQ(TutorRules::normalized("Garde-la pour plus tard !"), "garde la pour plus tard");
    EXPECT_EQ(TutorRules::normalized("J'arrête"), "j arrete");
    EXPECT_EQ(TutorRules::normalized("  Ça,  va ?? "), "ca va");
    EXPECT_EQ(TutorRules::normalized("?!"), "");
}

// walk is set only in cases where stop is set too: ending the walk is the narrower of the two
// requests.
struct StopCase {
    const char* name;
    const char* text;
    bool stop;
    bool walk;
};

class StopRequests : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRequests, ReadsStopAndWalkStop) {
    const auto& c = GetParam();
    // Both questions are put to the same raw text, accents and capitals included, so the cleaning
    // has to happen inside the two functions.
    EXPECT_EQ(TutorRules::isStopRequest(c.text), c.stop) << c.text;
    EXPECT_EQ(TutorRules::stopsTheWalk(c.text), c.walk) << c.text;
}

// A name without a stop word is no request, and a negation cancels one. The thirteen words of
// tooLong are too many for a request, even with "on arrête" among them. A plain "on arrête" stops
// without ending the walk; that takes a name in front, as in "Dis Siri, arrête", or the review or
// the walk as the thing to stop. In resumeAfter the review is named as what comes next, so the
// walk goes on.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopRequests,
    ::testing::Values(StopCase{"empty", "", false, false}, StopCase{"punctuation", "?!", false, false},
                      StopCase{"wakeWithKeyword", "Dis Siri, arrête", true, true},
                      StopCase{"wakeAlone", "Siri", false, false},
                      StopCase{"productWake", "ok veruduva stoppe", true, true},
                      StopCase{"negation", "J'arrête pas de me tromper", false, false},
                      StopCase{"negationSecondPerson", "tu arrêtes pas", false, false},
                      StopCase{"tooLong", "alors bon je crois que vraiment là maintenant on arrête ici ok merci", false,
                               false},
                      StopCase{"stopNotWalk", "C'est tout, on arrête", true, false},
                      StopCase{"thanksStop", "merci pour tout, on arrête là", true, false},
                      StopCase{"namesTheReview", "Arrête la révision", true, true},
                      StopCase{"resumeAfter", "on arrête là, on reprend la révision", true, false},
                      StopCase{"insideWords", "bon on arrete la", true, false},
                      StopCase{"english", "let's stop", true, false},
                      StopCase{"englishWalk", "stop the walk please", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntentCase {
    const char* name;
    const char* heard;
    // Whether digging in has just been offered. It changes how a bare yes is read: "oui" is a dive
    // after an offer and nothing without one.
    bool offered;
    // The card's answer, needed because a reply that merely repeats it must not count as a
    // request.
    const char* expected;
    WalkIntent intent;
};

class Intents : public ::testing::TestWithParam<IntentCase> {};

TEST_P(Intents, ReadsTheReply) {
    const auto& c = GetParam();
    // The intent is worked out a second time for the failure message, where description turns it
    // into readable text.
    EXPECT_EQ(TutorRules::intent(c.heard, c.offered, c.expected), c.intent)
        << c.heard << " gave " << TutorRules::intent(c.heard, c.offered, c.expected).description();
}

// A real question travels with its dive as it was heard, while a bare command such as
// "explique-moi" carries no text. Keeping for later wins over digging in, as in "On en parle plus
// tard", and a "non" in front does not cancel it. "À la fin" inside a remark is not enough to keep
// a card. "Qui a volé le gâteau ?" opens like a question but repeats the expected answer, so it
// gives none. "Pourquoi pas" accepts an offer and means nothing without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Intents,
    ::testing::Values(
        IntentCase{"empty", "", false, "", WalkIntent::none()},
        IntentCase{"punctuationOnly", " ... ", true, "", WalkIntent::none()},
        IntentCase{"stop", "on arrête", false, "", WalkIntent::stop()},
        IntentCase{"okExplain", "OK, explique-moi", false, "", WalkIntent::dive()},
        IntentCase{"tellOpening", "Raconte-moi son histoire", false, "", WalkIntent::dive()},
        IntentCase{"diveEnding", "Bon, je sais pas trop, explique-moi", false, "", WalkIntent::dive()},
        IntentCase{"whyQuestion", "Pourquoi il l'a peint ?", false, "", WalkIntent::dive("Pourquoi il l'a peint ?")},
        IntentCase{"questionWord", "Qui a construit ce pont", false, "", WalkIntent::dive("Qui a construit ce pont")},
        IntentCase{"remark", "C'est ce qu'il raconte", false, "", WalkIntent::none()},
        IntentCase{"yesRemarkNoOffer", "Ah oui, ça s'explique", false, "", WalkIntent::none()},
        IntentCase{"yesRemarkOffered", "Ah oui, ça s'explique", true, "", WalkIntent::dive()},
        IntentCase{"keepEnd", "Garde-la pour la fin", false, "", WalkIntent::keep()},
        IntentCase{"keepTonight", "garde-la pour ce soir", false, "", WalkIntent::keep()},
        IntentCase{"keepOverDive", "On en parle plus tard", false, "", WalkIntent::keep()},
        IntentCase{"refusedThenKept", "non, garde-la pour la fin", false, "", WalkIntent::keep()},
        IntentCase{"notKept", "Il l'a peint à la fin de sa vie", false, "", WalkIntent::none()},
        IntentCase{"notKeepOpening", "note-le pour plus tard", false, "", WalkIntent::none()},
        IntentCase{"repeatsExpected", "Qui a volé le gâteau ?", false, "Qui a volé le gâteau ? (une comptine)",
                   WalkIntent::none()},
        IntentCase{"whyNotOffered", "pourquoi pas", true, "", WalkIntent::dive()},
        IntentCase{"whyNotPlain", "pourquoi pas", false, "", WalkIntent::none()},
        IntentCase{"noOffered", "non", true, "", WalkIntent::none()},
        IntentCase{"noThanks", "no thanks", true, "", WalkIntent::none()},
        IntentCase{"plainYesNoOffer", "oui", false, "", WalkIntent::none()},
        IntentCase{"plainYesOffered", "oui", true, "", WalkIntent::dive()},
        IntentCase{"courtesyOnce", "explique moi s'il te plaît merci", false, "", WalkIntent::dive()},
        IntentCase{"oneWordInExpected", "Lisbonne", false, "Lisbonne", WalkIntent::none()}),
    [](const auto& info) { return std::string(info.param.name); });

// Silence counts as blank, and so does a known phrase after a filler. "Je sais" shows that a piece
// of such a phrase is not enough.
TEST(TutorRulesBlank, DontKnowAndFillers) {
    EXPECT_TRUE(TutorRules::isBlankAnswer("Euh, je sais pas"));
    EXPECT_TRUE(TutorRules::isBlankAnswer("Je ne me souviens plus."));
    EXPECT_TRUE(TutorRules::isBlankAnswer(""));
    // This order works because "euh" is tried before "bah". Turned round, as on the next line,
    // "euh" is not in front when its turn comes, and only "bah" is taken off.
    EXPECT_TRUE(TutorRules::isBlankAnswer("euh bah je sais pas"));
    EXPECT_FALSE(TutorRules::isBlankAnswer("bah euh je sais pas")); // each opening is tried once
    EXPECT_FALSE(TutorRules::isBlankAnswer("Je sais"));
    EXPECT_TRUE(TutorRules::isBlankAnswer("I don't know"));
}

struct SplitCase {
    const char* name;
    const char* heard;
    const char* expected;
    // said is what remains to be graded as the answer, and dive tells whether a request to dig in
    // was cut from it.
    TutorRules::SplitAnswer result;
};

class SplitAnswers : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAnswers, CutsTheDigInTail) {
    const auto& c = GetParam();
    auto result = TutorRules::splitAnswer(c.heard, c.expected);
    // The halves are compared one by one, so a failure shows whether the cut or the flag went
    // wrong.
    EXPECT_EQ(result.said, c.result.said);
    EXPECT_EQ(result.dive, c.result.dive);
}

// The cut also takes the comma or ellipsis before the tail and any courtesy after it, so
// "Lisbonne… on creuse ?" leaves "Lisbonne". A request on its own leaves an empty answer. If the
// card's answer is the command itself, nothing is cut. "L'explique" and "s'explique" are verb
// forms, not commands. Capitals are ignored, so "en Creuse" is cut as a tail as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitAnswers,
    ::testing::Values(
        SplitCase{"explain", "je sais pas, explique-moi", "Porto", {"je sais pas", true}},
        SplitCase{"ellipsis", "Lisbonne… on creuse ?", "Porto", {"Lisbonne", true}},
        SplitCase{"politeTail", "je sais pas, raconte-moi s'il te plaît", "Porto", {"je sais pas", true}},
        SplitCase{"aloneGivesEmpty", "explique-moi", "Porto", {"", true}},
        SplitCase{"belongsToAnswer", "explique-moi", "Explique-moi", {"explique-moi", false}},
        SplitCase{"noTail", "il l'explique mal", "", {"il l'explique mal", false}},
        SplitCase{"verbForm", "Ça s'explique", "", {"Ça s'explique", false}},
        SplitCase{"placeName", "Lisbonne, en Creuse", "Porto", {"Lisbonne", true}},
        // The English command the answer turn listens for, alone and after an answer.
        SplitCase{"englishCommand", "let's talk about it", "Canberra", {"", true}},
        SplitCase{
            "englishCommandAfterAnAnswer", "Sydney, let's talk about it", "Canberra", {"Sydney", true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TutorRulesOffer, OnlyMissedCardsAtMostTwice) {
    // A grade above again rules the offer out, although every other argument here speaks for it.
    EXPECT_FALSE(TutorRules::shouldOffer(Grade::hard, "wrong", true, 5, 1.0, "x", 0));
    // The last argument counts the offers already made: 2 ends them, while 1 on the next line
    // still allows another.
    EXPECT_FALSE(TutorRules::shouldOffer(Grade::again, "wrong", true, 0, 1.0, "x", 2));
    // A true third argument is enough by itself, with no onset and nothing said.
    EXPECT_TRUE(TutorRules::shouldOffer(Grade::again, "wrong", true, 0, std::nullopt, "", 1));
    // So is a 2 as the fourth argument, even for a partial answer.
    EXPECT_TRUE(TutorRules::shouldOffer(Grade::again, "partial", false, 2, std::nullopt, "", 0));
    // With neither of those two, the offer depends on a quick, wrong and real answer, and "je sais
    // pas" is not a real one.
    EXPECT_FALSE(TutorRules::shouldOffer(Grade::again, "wrong", false, 1, 1.0, "je sais pas", 0));
    // An onset of 2.5 is still quick while exactly 3.0 is not, and a missing onset counts as not
    // quick. The last check shows that a partial answer does not qualify by speed.
    EXPECT_TRUE(TutorRules::shouldOffer(Grade::again, "wrong", false, 1, 2.5, "Paris", 0));
    EXPECT_FALSE(TutorRules::shouldOffer(Grade::again, "wrong", false, 1, 3.0, "Paris", 0));
    EXPECT_FALSE(TutorRules::shouldOffer(Grade::again, "wrong", false, 1, std::nullopt, "Paris", 0));
    EXPECT_FALSE(TutorRules::shouldOffer(Grade::again, "partial", false, 1, 1.0, "Paris", 0));
}

struct GradeCase {
    const char* name;
    const char* verdict;
    // Seconds until the answer began; nullopt when no start is known.
    std::optional<double> onset;
    double confidence;
    int grade;
    // True only when timing pulled a correct answer down to 2. A partial answer gets 2 from its
    // verdict, so it is not marked, however late it came.
    bool capped;
};

class Grading : public ::testing::TestWithParam<GradeCase> {};

TEST_P(Grading, VerdictAndTimingGiveTheGrade) {
    const auto& c = GetParam();
    auto outcome = TutorRules::gradeOutcome(c.verdict, "ok", std::nullopt, c.confidence, c.onset);
    EXPECT_EQ(gradeNumber(outcome.finalGrade), c.grade);
    EXPECT_EQ(outcome.timingCapped, c.capped);
    // The verdict comes back exactly as given, even "Correct", which the rule does not recognise.
    EXPECT_EQ(outcome.verdict, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, Grading,
    ::testing::Values(GradeCase{"quickSure", "correct", 2.5, 0.9, 4, false},
                      GradeCase{"quickUnsure", "correct", 2.5, 0.8, 3, false},
                      GradeCase{"slow", "correct", 30.0, 0.9, 2, true},
                      GradeCase{"correctNoOnset", "correct", std::nullopt, 0.9, 2, true},
                      GradeCase{"partialNoOnset", "partial", std::nullopt, 0.9, 2, false},
                      GradeCase{"wrongQuick", "wrong", 1.0, 0.9, 1, false},
                      GradeCase{"wrongNoOnset", "wrong", std::nullopt, 0.9, 1, false},
                      GradeCase{"capitalCorrect", "Correct", 1.0, 0.99, 1, false},
                      GradeCase{"onsetExactlyFour", "correct", 4.0, 0.95, 3, false},
                      GradeCase{"confidenceAtBoundary", "correct", 3.9, 0.85, 4, false},
                      GradeCase{"onsetExactly25", "correct", 25.0, 0.5, 3, false},
                      GradeCase{"justOver25", "correct", 25.001, 0.5, 2, true},
                      GradeCase{"partialSlow", "partial", 30.0, 0.9, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TutorRulesGrading, CleansFeedbackAndKeepsMissingEnrichmentAbsent) {
    auto outcome = TutorRules::gradeOutcome("correct", "**Bravo** !", std::nullopt, 0.9, 1.0);
    EXPECT_EQ(outcome.feedback.find('*'), std::string::npos);
    // No enrichment stays absent and does not become an empty text, so a caller can test for it.
    EXPECT_FALSE(outcome.enrichment);
    auto enriched = TutorRules::gradeOutcome("correct", "Oui", std::string("Une *tour*"), 0.9, 1.0);
    // ASSERT ends the test here if there is none, because reading an empty optional on the next
    // line would be undefined.
    ASSERT_TRUE(enriched.enrichment);
    EXPECT_EQ(*enriched.enrichment, "Une tour");
}

TEST(TutorRulesDuration, SpokenInBothLanguages) {
    struct Case {
        double seconds;
        const char* en;
        const char* fr;
    };
    // Anything below 60 seconds is under a minute; from there the time is rounded to whole
    // minutes, halves going up: 90 s is 1.5 and gives 2, 150 s is 2.5 and gives 3. Hours are split
    // off after the rounding, so 3599 s becomes 60 minutes and is said as one hour, not 60
    // minutes. 7260 s is 121 minutes, 2 hours and one minute. A count of one is said as a word,
    // larger ones as digits.
    for (const Case& c : {Case{59.9, "under a minute", "moins d'une minute"}, Case{60, "one minute", "une minute"},
                          Case{89, "one minute", "une minute"}, Case{90, "2 minutes", "2 minutes"},
                          Case{150, "3 minutes", "3 minutes"}, Case{3599, "one hour", "une heure"},
                          Case{3600, "one hour", "une heure"},
                          Case{3720, "one hour and 2 minutes", "une heure et 2 minutes"},
                          Case{5400, "one hour and 30 minutes", "une heure et 30 minutes"},
                          Case{7260, "2 hours and one minute", "2 heures et une minute"}}) {
        EXPECT_EQ(TutorRules::spokenDuration(c.seconds, true), c.en) << c.seconds;
        EXPECT_EQ(TutorRules::spokenDuration(c.seconds, false), c.fr) << c.seconds;
    }
}

TEST(TutorRulesClosing, ThreeEndings) {
    // The arguments are cards, right answers, seconds and whether to speak English. 430 s is about
    // 7.2 minutes and is said as 7.
    EXPECT_EQ(TutorRules::closingLine(12, 9, 430, true),
              "And that's it \u2014 12 cards in 7 minutes, 9 right answers. Well done. See you next time!");
    // All cards right replaces the count of right answers with praise for a faultless round.
    EXPECT_EQ(TutorRules::closingLine(1, 1, 45, false),
              "Et voil\u00e0, c'est termin\u00e9 \u2014 une carte revue en moins d'une minute, sans faute ! Bravo. "
              "\u00c0 la prochaine !");
    EXPECT_EQ(TutorRules::closingLine(5, 1, 200, true),
              "And that's it \u2014 5 cards in 3 minutes, one right answer. Well done. See you next time!");
    // With no right answer the count and the praise are both dropped, and a promise to go over the
    // cards takes their place.
    EXPECT_EQ(TutorRules::closingLine(5, 0, 200, true),
              "And that's it \u2014 5 cards in 3 minutes. We'll go over them again together. See you next time!");
    // Here right answers equal cards, but both are 0. The case for no right answer has to be
    // tested before the faultless one, or an empty session would be praised.
    EXPECT_EQ(TutorRules::closingLine(0, 0, 10, false),
              "Et voil\u00e0, c'est termin\u00e9 \u2014 0 cartes revues en moins d'une minute. On les reverra "
              "ensemble. \u00c0 la prochaine !");
    EXPECT_EQ(TutorRules::closingLine(3, 2, 200, false),
              "Et voil\u00e0, c'est termin\u00e9 \u2014 3 cartes revues en 3 minutes, 2 bonnes r\u00e9ponses. Bravo. "
              "\u00c0 la prochaine !");
}

TEST(TutorRulesLines, EightFixedLinesExactly) {
    using L = WalkLine;
    struct Case {
        L line;
        const char* en;
        const char* fr;
    };
    // Each line is compared whole, dashes and the French space before "!" included, so any
    // rewording must be made here as well. closingFallback is the closing line without its counts.
    for (const Case& c : {
             Case{L::closingFallback, "And that's it. Well done. See you next time!",
                  "Et voil\u00e0, c'est termin\u00e9. Bravo. \u00c0 la prochaine !"},
             Case{L::error, "Oops \u2014 the session stopped on an error. Check the screen for the details.",
                  "Oups \u2014 la session s'est arr\u00eat\u00e9e sur une erreur. Regarde l'\u00e9cran pour les "
                  "d\u00e9tails."},
             Case{L::silence, "I can't hear you any more \u2014 let's stop here. See you next time!",
                  "Je n'entends plus rien \u2014 on s'arr\u00eate l\u00e0. \u00c0 la prochaine !"},
             Case{L::stop, "All right, let's stop here. See you next time!",
                  "D'accord, on s'arr\u00eate l\u00e0. \u00c0 la prochaine !"},
             Case{L::digIn, "Let's dig in.", "Allez, on creuse."},
             Case{L::backToCards, "Back to the cards.", "On reprend."},
             Case{L::keep, "Noted \u2014 we'll talk about it at the end.", "C'est not\u00e9, on en parle \u00e0 la fin."},
             Case{L::microphone, "Sorry, I couldn't hear you for a moment. Here's the question again.",
                  "Pardon, je ne t'entendais plus. Je repose la question."},
         }) {
        EXPECT_EQ(TutorRules::line(c.line, true), c.en);
        EXPECT_EQ(TutorRules::line(c.line, false), c.fr);
    }
}

TEST(TutorRulesSmall, ComesBackTodayAtTheLearnAheadEdge) {
    fsrs::FSRSCard learning;
    learning.state = fsrs::FSRSState::learning;
    // The edge is 1200 seconds, 20 minutes, from now and is inclusive: one second more and the
    // card no longer comes back today.
    learning.due = 1000 + 1200;
    EXPECT_TRUE(TutorRules::comesBackToday(learning, 1000));
    learning.due = 1000 + 1201;
    EXPECT_FALSE(TutorRules::comesBackToday(learning, 1000));
    // The copy starts with the due time that just failed, so due is set again to leave the state
    // as the only thing under test.
    fsrs::FSRSCard relearning = learning;
    relearning.state = fsrs::FSRSState::relearning;
    relearning.due = 1000;
    EXPECT_TRUE(TutorRules::comesBackToday(relearning, 1000));
    // A review card due this very moment still does not count: the state decides before the time
    // does.
    fsrs::FSRSCard review = learning;
    review.state = fsrs::FSRSState::review;
    review.due = 1000;
    EXPECT_FALSE(TutorRules::comesBackToday(review, 1000));
}

TEST(TutorRulesSmall, IntervalCaptions) {
    // Ten seconds would be 0 minutes, so the shortest caption is held at 1.
    EXPECT_EQ(IntervalText::format(10, true), "in 1 min");
    // Minutes are cut, not rounded: 5399 s is 89.98 minutes and reads 89. From 5400 s the caption
    // turns to hours, which are rounded, so 1.5 h reads 2.
    EXPECT_EQ(IntervalText::format(5399, true), "in 89 min");
    EXPECT_EQ(IntervalText::format(5400, false), "dans 2 h");
    // 129600 s is 36 hours, or 1.5 days, and rounds up to 2 in the same way.
    EXPECT_EQ(IntervalText::format(129600, true), "in 2 d");
    EXPECT_EQ(IntervalText::format(129600, false), "dans 2 j");
}

TEST(TutorRulesSmall, StopLineFollowsTheTeacherLanguage) {
    // stopLine takes no language argument and reads the current one on each call, so switching the
    // override between calls changes the line.
    TeacherLanguage::setOverride(TeacherLanguage::en);
    EXPECT_EQ(TutorRules::stopLine(), "All right, let's stop here. See you next time!");
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    EXPECT_EQ(TutorRules::stopLine(), "D'accord, on s'arr\u00eate l\u00e0. \u00c0 la prochaine !");
    // The override outlives the test, so it is cleared for those that run later in the same
    // process. The checks above are EXPECTs, which let the test go on after a failure and reach
    // this line.
    TeacherLanguage::setOverride(std::nullopt);
}

} // namespace
} // namespace vellorin
