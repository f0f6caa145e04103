// The bundle of a collection that starts with no cards.
#include "core/anki/EmptyBundle.hpp"

#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "engine/FSRS.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vellorin {
namespace {

// Checks the text that emptyBundle() writes for a new collection, mostly by decoding it again with
// decodeBundle() and comparing fields. Clock, identity and time zone come in through SetupSources,
// so fixed sources give values that can be written out here. One test reads the raw JSON instead,
// because decoding would hide layout and extra keys.
SetupSources fixed(double now, std::string id) {
    SetupSources sources;
    // Captured by value: the closures are called after this function has returned.
    sources.now = [now] { return now; };
    sources.newUUID = [id] { return id; };
    sources.timeZone = "Europe/Paris";
    return sources;
}

constexpr const char* someID = "0F2A6C1E-9B3D-4E5F-8A7B-6C5D4E3F2A1B";

TEST(EmptyBundleTest, DecodesAsACollectionWithNothingButTwoNoteTypes) {
    // 2024-03-05 23:59 in Paris.
    const std::string bytes = AnkiImport::emptyBundle(fixed(1709679540.0, someID));
    const ReviewBundle bundle = decodeBundle(bytes);

    EXPECT_EQ(bundle.deck, "collection");
    EXPECT_EQ(bundle.decks, std::vector<std::string>{});
    EXPECT_EQ(bundle.source, "veruduva-empty");
    EXPECT_EQ(bundle.collection_id, someID);
    // 1709679540 - 86340 s (23 h 59 min) = 1709593200. Midnight in UTC would be 3600 s later, so
    // this also shows that the time zone is used.
    EXPECT_EQ(bundle.crt, 1709593200); // that day's midnight, not the next one
    EXPECT_TRUE(bundle.cards.empty());
    EXPECT_FALSE(bundle.schedulers);
    EXPECT_FALSE(bundle.anki_history);

    fsrs::SchedulerConfig defaults;
    // Copied from the engine, so a change of its default parameters needs no edit here.
    defaults.parameters.assign(fsrs::FSRSScheduler::defaultParameters.begin(),
                               fsrs::FSRSScheduler::defaultParameters.end());
    defaults.desiredRetention = 0.9;
    defaults.learningSteps = {60, 600};
    defaults.relearningSteps = {600};
    defaults.maximumInterval = 36500;
    defaults.newPerDay = 20;
    defaults.reviewsPerDay = 200;
    EXPECT_EQ(bundle.scheduler, defaults);

    const std::map<std::string, NotetypeMeta> notetypes = {
        {"1", {"Basic", "", {"Front", "Back"}, {{0, "Card", "{{Front}}", "{{FrontSide}}<hr>{{Back}}"}}}},
        {"2",
         {"Cloze",
          "",
          {"Text", "Back Extra"},
          {{0, "Cloze", "{{cloze:Text}}", "{{cloze:Text}}<br>{{Back Extra}}"}}}},
    };
    EXPECT_EQ(bundle.notetypes, notetypes);
    EXPECT_FALSE(bundle.notetypes->at("1").isCloze());
    EXPECT_TRUE(bundle.notetypes->at("2").isCloze());
}

TEST(EmptyBundleTest, WritesExactlyTheEightRootKeysCompactly) {
    const std::string bytes = AnkiImport::emptyBundle(fixed(1709679540.0, someID));
    // Both searches cover string values too: a template text holding a colon and a space would
    // fail here.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.find(": "), std::string::npos);
    std::vector<std::string> keys;
    // nlohmann::json sorts object keys, so the expected list is alphabetical and says nothing
    // about the order in the text.
    const nlohmann::json root = nlohmann::json::parse(bytes);
    for (const auto& [key, value] : root.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"cards", "collection_id", "crt", "deck", "decks", "notetypes",
                                              "scheduler", "source"}));
}

TEST(EmptyBundleTest, EachCallHasAFreshIdentityAndTheSameDay) {
    SetupSources sources;
    sources.now = [] { return 1709679540.0; };
    sources.timeZone = "Europe/Paris";
    // newUUID keeps its default here, unlike in fixed(), so the identities must differ by
    // themselves.
    const ReviewBundle first = decodeBundle(AnkiImport::emptyBundle(sources));
    const ReviewBundle second = decodeBundle(AnkiImport::emptyBundle(sources));
    // ASSERT, since the next check dereferences both.
    ASSERT_TRUE(first.collection_id && second.collection_id);
    EXPECT_NE(*first.collection_id, *second.collection_id);
    EXPECT_EQ(first.crt, second.crt);
}

} // namespace
} // namespace vellorin
