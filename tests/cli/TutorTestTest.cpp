/*
 * Checks the stop-phrase self-check with the real rule, which must print its ✓ line, and with
 * three wrong ones, which must each make it throw a TestFailure with its own message. A second
 * test fixes how seconds and quoted lists are written.
 */
#include "cli/TutorTest.hpp"
#include "core/walk/TutorRules.hpp"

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
    // Each wrong rule gets a fresh stream, so the empty-output check below speaks for that run
    // alone.
    for (const auto& c : cases) {
        std::ostringstream broken;
        try {
            CLI::stopPhrasesCheck(broken, c.isStop);
            // Runs only when the check let a wrong rule pass without throwing.
            ADD_FAILURE() << c.failure;
        } catch (const CLI::TestFailure& failure) {
            EXPECT_STREQ(failure.what(), c.failure);
        }
        EXPECT_EQ(broken.str(), "");
    }
}

TEST(TutorTestTexts, SecondsAndLists) {
    EXPECT_EQ(CLI::seconds(1.5), "1.5");
    EXPECT_EQ(CLI::seconds(4), "4.0");
    EXPECT_EQ(CLI::seconds(1.9270833), "1.9270833");
    // An empty string still shows as a quoted item, which tells it apart from the empty list
    // below.
    EXPECT_EQ(CLI::quotedList({"on creuse", ""}), "[\"on creuse\", \"\"]");
    EXPECT_EQ(CLI::quotedList({}), "[]");
}

} // namespace
} // namespace vellorin
