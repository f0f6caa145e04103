// The loaded collection to the bit: a digest of every card's state and due,
// every counter, the due load, the replay trace and the queues, on generated
// collections and on every Anki fixture package with reviews of this system
// added. The expected digests were taken from the load as it was before its
// records and trace were made compact; any change in what a load computes
// changes them.
#include "core/anki/AnkiImport.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/Files.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vellorin {
namespace {

using testing_support::StoreSandbox;
namespace fs = std::filesystem;

const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";
constexpr double now = 1'797'300'000.0;

class Digest {
public:
    void add(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 0x100000001b3ull;
        }
    }
    void add(int64_t value) { add(static_cast<uint64_t>(value)); }
    void add(bool value) { add(uint64_t{value}); }
    void add(double value) { add(std::bit_cast<uint64_t>(value)); }
    void add(const std::string& text) {
        add(static_cast<uint64_t>(text.size()));
        for (unsigned char c : text)
            add(uint64_t{c});
    }
    template <typename T> void add(const std::optional<T>& value) {
        add(value.has_value());
        if (value) add(*value);
    }
    void add(const fsrs::FSRSCard& card) {
        add(int64_t{fsrs::rawValue(card.state)});
        add(card.step);
        add(card.stability);
        add(card.difficulty);
        add(card.due);
        add(card.lastReview);
    }
    uint64_t value() const { return hash; }

private:
    uint64_t hash = 0xcbf29ce484222325ull;
};

template <typename Map> std::vector<typename Map::key_type> sortedKeys(const Map& map) {
    std::vector<typename Map::key_type> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

uint64_t digestOf(const Store& store) {
    Digest digest;
    digest.add(store.crt);
    digest.add(store.dayStart);
    digest.add(static_cast<uint64_t>(store.cards.size()));
    for (const BundleCard& card : store.cards) {
        digest.add(card.cid);
        digest.add(card.deleted);
        const auto state = store.states.find(card.cid);
        digest.add(state != store.states.end());
        if (state != store.states.end()) digest.add(state->second);
        const auto reviews = store.appReviews.find(card.cid);
        digest.add(reviews == store.appReviews.end() ? int64_t{-1} : reviews->second);
        const auto lapses = store.appLapses.find(card.cid);
        digest.add(lapses == store.appLapses.end() ? int64_t{-1} : lapses->second);
    }
    // States and counters of ids without a card.
    for (int64_t id : sortedKeys(store.states))
        if (!store.cardsByID.contains(id)) {
            digest.add(id);
            digest.add(store.states.at(id));
        }
    for (int64_t id : sortedKeys(store.appReviews))
        if (!store.cardsByID.contains(id)) digest.add(store.appReviews.at(id));
    for (const auto* counts : {&store.newDoneToday, &store.reviewsDoneToday})
        for (const std::string& deck : sortedKeys(*counts)) {
            digest.add(deck);
            digest.add(counts->at(deck));
        }
    for (const std::string& preset : sortedKeys(store.dueLoad))
        for (const auto& [day, count] : store.dueLoad.at(preset)) {
            digest.add(preset);
            digest.add(day);
            digest.add(count);
        }
    digest.add(static_cast<uint64_t>(store.replay.size()));
    for (const Store::ReplayStep& step : store.replay) {
        digest.add(step.entry->ts);
        digest.add(step.entry->card_id.value);
        digest.add(step.entry->final_grade);
        digest.add(step.entry->total_ms);
        digest.add(step.entry->overrides_ts);
        digest.add(step.at);
        digest.add(step.before);
        digest.add(step.after);
    }
    for (bool voiceOnly : {false, true})
        for (const BundleCard& card : store.dueQueue(now, std::nullopt, voiceOnly, Store::learnAheadSeconds, {}))
            digest.add(card.cid);
    for (StudyScope scope : allStudyScopes)
        for (const Store::DeckSummary& summary : StudyQueues(store).summaries(now, true, scope))
            digest.add(static_cast<uint64_t>(std::hash<Store::DeckSummary>{}(summary)));
    return digest.value();
}

// Reviews of every card of a collection, three a card over the days before
// `now`, across the scheduler switch, with a regrade and an undo now and then.
void writeReviews(const Store& store, const fs::path& log) {
    std::string lines;
    const double first = Store::schedulerSwitchAt - 40 * 86'400.0;
    const double step = (now - first) / 3.0;
    int64_t k = 0;
    for (int round = 0; round < 3; ++round)
        for (const BundleCard& card : store.cards) {
            ReviewLogEntry entry;
            entry.ts = std::floor((first + step * round + 37.0 * static_cast<double>(k)) * 1000) / 1000;
            entry.iso = "2026-01-01T00:00:00Z";
            entry.card_id = card.id();
            entry.mode = "visual";
            entry.grade_source = "self";
            entry.final_grade = 1 + (k * 7 + round) % 4;
            lines += encodeJsonLine(entry) + "\n";
            if (k % 5 == 2) {
                ReviewLogEntry correction = entry;
                correction.ts += 1.5;
                correction.grade_source = "override";
                correction.final_grade = k % 10 == 2 ? 0 : 4;
                correction.overrides_ts = entry.ts;
                lines += encodeJsonLine(correction) + "\n";
            }
            ++k;
        }
    if (!lines.empty()) ReviewLog::appendRaw(lines, log);
}

Store loadAtNow(SyncManager& sync) {
    return Store::load(sync, {}, [] { return now; });
}

TEST(LoadDigest, GeneratedCollectionsLoadAsBefore) {
    struct Case {
        SyntheticCollection plan;
        uint64_t digest;
    };
    std::vector<Case> cases(2);
    cases[0].plan.seed = 7;
    cases[0].plan.cardCount = 2'000;
    cases[0].plan.reviewCount = 30'000;
    cases[0].plan.contentEditCount = 300;
    cases[0].digest = 0x43f851900df648dcull;
    // One device, its log not published, the last reviews a day before the load.
    cases[1].plan.seed = 2026;
    cases[1].plan.cardCount = 500;
    cases[1].plan.reviewCount = 12'000;
    cases[1].plan.deviceCount = 1;
    cases[1].plan.publishLocalCopy = false;
    cases[1].plan.lastReviewAt = now - 86'400.0;
    cases[1].digest = 0x9675bee300bc0d74ull;
    for (const Case& c : cases) {
        StoreSandbox sandbox;
        const SyntheticCollection::Files files = c.plan.write(sandbox.support(), sandbox.shared());
        sandbox.sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(sandbox.support(), sandbox.shared(),
                                        DeviceIdentity{files.deviceIDs.front(), "test computer"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
        const Store store = loadAtNow(*sandbox.sync);
        EXPECT_GT(store.replay.size(), 1000u);
        EXPECT_EQ(digestOf(store), c.digest)
            << "seed " << c.plan.seed << ": 0x" << std::hex << digestOf(store);
    }
}

TEST(LoadDigest, FixturePackagesWithReviewsLoadAsBefore) {
    if (!fs::is_directory(fixtures)) GTEST_SKIP() << "no fixtures at " << fixtures;
    const std::map<std::string, uint64_t> expected = {
        {"anki_diffmodeltemplates-1.apkg", 0x86d73976aa3ffceull},
        {"anki_media.apkg", 0xb7eae62798f85b31ull},
        // States no scheduler version: its learning answers are read on the first scheduler's scale.
        {"ankidroid_templates.apkg", 0x3d7ee6c225c13e5ull},
        {"srs_empty-latest.apkg", 0x21907a9a158f0a1aull},
        {"srs_empty-legacy-2.colpkg", 0x21907a9a158f0a1aull},
        {"srs_mixed-legacy-2.apkg", 0x6d9b67d6e5f97363ull},
    };
    std::map<std::string, uint64_t> found;
    for (const auto& file : fs::directory_iterator(fixtures)) {
        const std::string extension = file.path().extension().string();
        if (extension != ".apkg" && extension != ".colpkg") continue;
        StoreSandbox sandbox;
        CollectionSetup::install(AnkiImport::prepare(file.path(), sandbox.support()), sandbox.support());
        writeReviews(loadAtNow(*sandbox.sync), sandbox.sync->config.localLogURL);
        const Store store = loadAtNow(*sandbox.sync);
        found[file.path().filename().string()] = digestOf(store);
    }
    std::string listed;
    for (const auto& [name, digest] : found)
        listed += "        {\"" + name + "\", 0x" + fmt::format("{:x}", digest) + "ull},\n";
    EXPECT_EQ(found, expected) << listed;
}

TEST(LoadDigest, AnswersSplitOverTheCoresEqualThoseOneByOne) {
    SyntheticCollection plan;
    plan.seed = 99;
    plan.cardCount = 2'500;
    plan.reviewCount = 40'000;
    plan.contentEditCount = 400;
    StoreSandbox sandbox;
    const SyntheticCollection::Files files = plan.write(sandbox.support(), sandbox.shared());
    sandbox.sync = std::make_unique<SyncManager>(
        SyncConfig::inSupportFolder(sandbox.support(), sandbox.shared(),
                                    DeviceIdentity{files.deviceIDs.front(), "test computer"}),
        SyncServices{nullptr, nullptr, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
    const Store split = loadAtNow(*sandbox.sync);
    // Answers that are watched are answered one by one.
    size_t watched = 0;
    const Store oneByOne = Store::load(*sandbox.sync, [&](const Store::ReplayStep&) { ++watched; }, [] { return now; });
    ASSERT_EQ(watched, split.replay.size());
    EXPECT_EQ(split.states, oneByOne.states);
    testing_support::expectSameCounts(split, oneByOne);
    EXPECT_EQ(digestOf(split), digestOf(oneByOne));
}

} // namespace
} // namespace vellorin
