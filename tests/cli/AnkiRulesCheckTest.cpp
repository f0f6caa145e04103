#include "cli/CLI.hpp"
#include "cli/selftest/AnkiRulesCheck.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/base/Files.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/content/Authoring.hpp"
#include "core/store/SyntheticCollection.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace vellorin {
namespace {

struct AnkiRules : ::testing::Test {
    // A generated collection whose "Light" preset has weights of its own.
    void write(bool ownWeights) {
        SyntheticCollection collection;
        collection.cardCount = 1'500;
        nlohmann::json bundle = nlohmann::json::parse(collection.bundleJson());
        if (ownWeights) {
            auto& weights = bundle["schedulers"]["Light"]["parameters"];
            weights[2] = 3.5;
            weights[3] = 12.25;
        }
        writeFileAtomically(home.support / "data" / "bundle.json", bundle.dump());
    }
    std::string failureOf(const std::function<double()>& clock = {}) {
        try {
            CLI::ankiRulesTest(out, *home.sync, home.config, clock);
        } catch (const CLI::TestFailure& failure) {
            return failure.failure;
        }
        return "";
    }
    SelfTest::Sandbox sandbox{"ankirules", "Rules"};
    SelfTest::Home& home = sandbox.enter("support");
    std::ostringstream out;
};

TEST_F(AnkiRules, OnScreenStudyFollowsAnkisDayAfterTheSwitch) {
    write(true);
    EXPECT_EQ(failureOf(), "") << out.str();
    const std::string printed = out.str();
    for (const char* line :
         {"  ✓ the review limit covers new cards: a day's reviews that fill it leave 0 new, three more slots let 3 in\n",
          "  ✓ a new card failed on screen is back after its minute, ahead of the ",
          "  ✓ learning steps use no review slots, the Good button matches the answer, and 4 answers replay to the same "
          "second\n",
          "  ✓ answers from before the switch replay exactly as they were scheduled\n",
          " is scheduled by “Light” (Easy: 12.25 d of stability, not the defaults' 8.30) and counts in that preset's "
          "load\n"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\nin:\n" << printed;
    }
}

// The collection's day ends at its creation's time of day; a step failed in its last
// minute falls due at the next day's start, so the checks must not start there. The
// clock reads yesterday's last minute: a store loaded on the system's clock would count
// the checks' answers against another day.
TEST_F(AnkiRules, AStartInTheDaysLastMinuteStillProvesTheRules) {
    write(true);
    const double crt = double(SyntheticCollection{}.crt);
    const double dayEnd = startOfCollectionDay(collectionDay(Authoring::nowSeconds(), crt), crt);
    const double shift = dayEnd - 30 - Authoring::nowSeconds();
    EXPECT_EQ(failureOf([&] { return Authoring::nowSeconds() + shift; }), "") << out.str();
}

TEST_F(AnkiRules, WhatTheCollectionOrTheClockCannotProveIsNamed) {
    write(false);
    EXPECT_EQ(failureOf([] { return 1'789'743'599.0; }), "the clock reads earlier than the switch to Anki's rules");
    EXPECT_EQ(out.str(), "");
    // The other parts still run: only the one this collection cannot prove says why it is left out.
    EXPECT_EQ(failureOf(), "");
    EXPECT_TRUE(out.str().ends_with("  ✓ answers from before the switch replay exactly as they were scheduled\n"
                                    "  – a card written into a deck is scheduled by that deck's preset — skipped: no "
                                    "deck here with FSRS parameters of its own to write a card into\n"))
        << out.str();
}

TEST_F(AnkiRules, ALimitThatDoesNotTakeHoldIsNamedWithTheCountsOffered) {
    write(true);
    // Each settings change is stamped earlier than the one before, so the first limit stays in force.
    double stamp = 1'900'000'000;
    const std::string failure = failureOf([&stamp] { return stamp -= 1; });
    EXPECT_TRUE(std::regex_match(failure, std::regex("a limit of [0-9]+ that the day's reviews fill: 5 new and ([0-9]+) "
                                                     "reviews offered — Anki offers 0 new and \\1 reviews")))
        << failure;
}

} // namespace
} // namespace vellorin
