#include "cli/selftest/TutorTestCommand.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/client/MnemonicCoach.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace vellorin {
namespace {

TEST(TutorTestStopPhrases, HoldForTheWalksReadingAndNameTheFirstMisjudgedUtterance) {
    std::ostringstream out;
    CLI::stopPhrasesCheck(out);
    EXPECT_EQ(out.str(), "  ✓ the teacher hears «on arrête», «let's stop» and «Siri, stop» — and grades «arrêter» and «stop»\n");

    struct Case {
        bool (*isStop)(std::string_view);
        const char* failure;
    } cases[] = {
        {[](std::string_view) { return false; }, "FAILED: «Dis Siri arrête ma révision avec vert du va.» should stop the walk"},
        {[](std::string_view text) { return TutorRules::isStopRequest(text) || text == "stop"; },
         "FAILED: «stop» is an answer, not a stop"},
        {[](std::string_view text) { return TutorRules::isStopRequest(text) && text != "Hey Siri, stop"; },
         "FAILED: «Hey Siri, stop» should stop the walk"},
    };
    for (const auto& c : cases) {
        std::ostringstream broken;
        try {
            CLI::stopPhrasesCheck(broken, c.isStop);
            // Reached only if the check returned without throwing, meaning it accepted a wrong
            // reading.
            ADD_FAILURE() << c.failure;
        } catch (const CLI::TestFailure& failure) {
            EXPECT_STREQ(failure.what(), c.failure);
        }
        // The ✓ line may be written only once all phrases have passed, so a failed check leaves
        // the stream empty.
        EXPECT_EQ(broken.str(), "");
    }
}

TEST(TutorTestWording, TheSendOffAndTheClockHoldAndABrokenOneIsNamed) {
    std::ostringstream out;
    CLI::sendOffCheck(out);
    CLI::sessionClockCheck(out);
    EXPECT_EQ(out.str(), "  ✓ the send-off carries the counts, in every register, in French and in English\n"
                         "  ✓ the session clock rounds to the spoken minute, in both languages\n");
    try {
        // Only the French line is broken here; English still goes through the real closingLine, so
        // the failure must come from the French half.
        CLI::sendOffCheck(out, [](int reviewed, int correct, double seconds, bool english) {
            return english ? TutorRules::closingLine(reviewed, correct, seconds, english) : std::string("Bravo.");
        });
        ADD_FAILURE() << "a send-off without counts passed";
    } catch (const CLI::TestFailure& failure) {
        EXPECT_STREQ(failure.what(), "FAILED: the send-off should carry both counts and the time: Bravo.");
    }
    try {
        CLI::sessionClockCheck(out, [](double seconds, bool english) {
            // 3585 seconds are 59 minutes 45 seconds, which round to 60 minutes and so to «une
            // heure»; a clock that cuts off the seconds says 59.
            return seconds == 3585 ? std::string("59 minutes") : TutorRules::spokenDuration(seconds, english);
        });
        ADD_FAILURE() << "a clock that does not round passed";
    } catch (const CLI::TestFailure& failure) {
        EXPECT_STREQ(failure.what(), "FAILED: 3585s should be said «une heure», not «59 minutes»");
    }
}

TEST(TutorTestHookLight, OwnWordsStandAndOnlyADeadLineIsSaidToBeOne) {
    std::ostringstream out;
    CLI::hookLightCheck(out);
    EXPECT_EQ(out.str(), "  ✓ the hook's light shows an error's own words; only a dead line is one\n");
    struct Case {
        std::string (*explain)(std::exception_ptr);
        const char* failure;
    } cases[] = {
        // Every error said to be a dead line.
        {[](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const std::exception& any) {
                 return "Couldn't reach the teacher: " + std::string(any.what());
             }
         },
         "FAILED: the hook's light must show an error's own words"},
        // A dead line said only in English.
        {[](std::exception_ptr error) {
             const std::string said = MnemonicCoach::explain(error);
             const std::string french = "Impossible de joindre le professeur\u00a0: ";
             // The prefix is cut by its own byte length, so the two-byte no-break space is removed
             // whole and only the error's words remain.
             return said.starts_with(french) ? "Couldn't reach the teacher: " + said.substr(french.size()) : said;
         },
         "FAILED: a network failure in French should say so, not «Couldn't reach the teacher: The Internet connection "
         "appears to be offline.»"},
    };
    for (const auto& c : cases) {
        try {
            CLI::hookLightCheck(out, c.explain);
            ADD_FAILURE() << c.failure;
        } catch (const CLI::TestFailure& failure) {
            EXPECT_STREQ(failure.what(), c.failure);
        }
        // The check must put the language override back even when it leaves by an exception, or
        // later tests would run in the wrong language.
        EXPECT_EQ(TeacherLanguage::override(), std::nullopt);
    }
}

TEST(TutorTestTexts, SecondsAndLists) {
    EXPECT_EQ(CLI::seconds(1.5), "1.5");
    // A whole number keeps one decimal, while 1.9270833 below is neither rounded nor padded.
    EXPECT_EQ(CLI::seconds(4), "4.0");
    EXPECT_EQ(CLI::seconds(1.9270833), "1.9270833");
    EXPECT_EQ(CLI::quotedList({"on creuse", ""}), "[\"on creuse\", \"\"]");
    EXPECT_EQ(CLI::quotedList({}), "[]");
}

} // namespace
} // namespace vellorin
