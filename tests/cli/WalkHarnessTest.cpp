#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"
#include "live/client/ServiceStandIn.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

struct WalkHarness : ::testing::Test {
    static void SetUpTestSuite() {
        // Qt keeps references to argc and argv for the application's whole life, so they are
        // static. The instance check lets several suites in one program share a single
        // application.
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    WalkHarness() {
        TeacherLanguage::setOverride(TeacherLanguage::fr);
        CollectionSetup::startEmpty(home.support);
        queues = CLI::walkDecks({"D1", "D2"}, *home.sync, home.config);
    }
    ~WalkHarness() override { TeacherLanguage::setOverride(std::nullopt); }

    CLI::Walked walk(const std::string& deck, std::vector<std::string> answers) {
        // The service is bound to a local so that it lives until blockingWait returns; the client
        // talks to it throughout the walk.
        auto [service, client] = ScriptedService::started();
        return blockingWait(
            CLI::walk(deck, queues.at(deck), client, std::move(answers), home.support, *home.sync, std::nullopt));
    }

    SelfTest::Sandbox sandbox{"walkharness", "Harness"};
    // A reference into sandbox, which must therefore be declared first.
    SelfTest::Home& home = sandbox.enter("support");
    std::map<std::string, std::vector<BundleCard>> queues;
};

TEST_F(WalkHarness, AScriptedWalkAsksGradesAndRecordsInQueueOrder) {
    ASSERT_EQ(queues.at("D1").size(), 4u);
    for (const auto& card : queues.at("D1")) EXPECT_TRUE(card.spoken_question.ends_with(" — D1 ?")) << card.spoken_question;

    // Without conversations the walk listens only for answers.
    auto walked = walk("D1", {"Pablo Picasso", "Myron", "on arrête"});
    // Reviews are told as positions in the queue counted from 1. The third answer, «on arrête»,
    // ends the walk and records nothing, yet it does use a third answer window.
    EXPECT_EQ(walked.reviewed(), (std::vector<int>{1, 2}));
    auto said = walked.said();
    ASSERT_GE(said.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 4),
              (std::vector<std::string>{"question 1", "verdict", "question 2", "verdict"}));
    EXPECT_EQ(said.back(), "stop");
    EXPECT_EQ(CLI::printed(walked.phase), "finished(reviewed: 2)");
    EXPECT_EQ(walked.earsMade, 1);
    ASSERT_EQ(walked.answerWindows.size(), 3u);
    EXPECT_EQ(walked.answerWindows[0], (ScriptedEars::AnswerWindow{std::chrono::seconds(8), std::chrono::seconds(30)}));
}

TEST_F(WalkHarness, EarsWithoutAnswersStopAtTheFirstListen) {
    auto walked = walk("D2", {});
    EXPECT_TRUE(walked.reviews.empty());
    ASSERT_FALSE(walked.said().empty());
    EXPECT_EQ(walked.said().front(), "question 1");
    // With no scripted answer the first listen ends the walk: one question spoken, one listen, no
    // review.
    EXPECT_EQ(walked.listens, 1);
}

TEST(WalkHarnessSaid, LabelsClipsByWhatTheyRead) {
    TeacherLanguage::setOverride(TeacherLanguage::en);
    CLI::Walked walked;
    walked.queue.resize(2);
    walked.queue[1].spoken_question = "Q2";
    walked.played = {ScriptedService::question("Q2"), ScriptedService::question("not a card"),
                     ScriptedService::line("All right, let's stop here. See you next time!"),
                     ScriptedService::line("Bravo."), "(no such clip)"};
    EXPECT_EQ(walked.said(), (std::vector<std::string>{"question 2", "something else", "stop", "verdict", "something else"}));
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    // The same clip changes its label with the language: the English goodbye is a "stop" only
    // while the teacher speaks English.
    EXPECT_EQ(walked.said()[2], "verdict");
    TeacherLanguage::setOverride(std::nullopt);
    walked.reviews.resize(1);
    walked.reviews[0].card_id = CardID(99);
    // Card 99 is not in the queue, and 0 stands for that since real positions start at 1.
    EXPECT_EQ(walked.reviewed(), std::vector<int>{0});
}

} // namespace
} // namespace vellorin
