// The record of a walk's turns not heard: what is appended reads back the
// same, and a damaged line, whatever its damage, is skipped with the good
// lines around it kept.
#include "core/log/UnheardLog.hpp"

#include "core/base/Files.hpp"
#include "core/log/ReviewLog.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

UnheardTurn turn(double ts, int64_t card) {
    UnheardTurn made;
    made.ts = ts;
    made.iso = "2026-01-03T00:26:40Z";
    made.card_id = card;
    made.deck = "Géo::Capitales";
    made.device = "atelier-1f3a9c0e";
    made.said = "I still didn't catch that \u2014 let's leave it for now.";
    return made;
}

TEST(UnheardLog, WhatIsAppendedReadsBackTheSame) {
    TemporaryFolder folder("unheard-");
    const fs::path file = folder.path() / "support" / "unheard.jsonl";
    EXPECT_TRUE(UnheardLog::read(file).empty());
    UnheardTurn heard = turn(1'767'400'000.25, 101);
    heard.heard = "Kat\"mandou\n";
    heard.question = "Capitale du Népal ?";
    const std::vector<UnheardTurn> written{turn(1'767'399'000.0, 9'007'199'254'740'993), heard};
    for (const UnheardTurn& one : written) UnheardLog::append(one, file);
    int64_t skipped = -1;
    EXPECT_EQ(UnheardLog::read(file, &skipped), written);
    EXPECT_EQ(skipped, 0);
    // A review log line is no turn, and a turn no review.
    EXPECT_EQ(ReviewLog::parse(readFile(file), "unheard.jsonl").kind, ReviewLog::LogRead::Kind::unreadable);
    // Something other than a file there reads as nothing, without failing.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_TRUE(UnheardLog::read(file).empty());
}

TEST(UnheardLog, ADamagedLineIsSkippedAndTheOthersKept) {
    const std::string good = turn(1'767'400'000.0, 101).encoded();
    const std::string other = turn(1'767'400'010.0, 102).encoded();
    const std::string nested = std::string(5'000, '[') + std::string(5'000, ']');
    const std::string cases[] = {
        good.substr(0, good.size() / 2),                            // cut by a crash
        "not json at all",
        "[1, 2, 3]",
        "{\"card_id\":101,\"ts\":1767400000.0}",                    // keys missing
        "{\"card_id\":\"101\"" + good.substr(good.find(',')),       // a key of the wrong type
        R"({"card_id":101,"deck":"G","device":"d","iso":"i","said":"s","ts":"soon"})",
        R"({"card_id":1.5,"deck":"G","device":"d","iso":"i","said":"s","ts":1.0})",
        R"({"card_id":101,"deck":"G","device":"d","iso":"i","said":"s","ts":1e999})",
        "{\"card_id\":101,\"deck\":\"\xff\xfe\",\"device\":\"d\",\"iso\":\"i\",\"said\":\"s\",\"ts\":1.0}",
        nested,
        std::string("{\"card_id\":101,\0", 16),
    };
    for (const std::string& damaged : cases) {
        SCOPED_TRACE(damaged.substr(0, 60));
        int64_t skipped = 0;
        const auto turns = UnheardLog::parse(good + "\n" + damaged + "\n\n" + other, &skipped);
        ASSERT_EQ(turns.size(), 2u);
        EXPECT_EQ(turns[0].card_id, 101);
        EXPECT_EQ(turns[1].card_id, 102);
        EXPECT_EQ(skipped, 1);
    }
}

} // namespace
} // namespace vellorin
