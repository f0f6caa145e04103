/*
 * Checks the way from files on disk to a loaded Store: finding the bundle, reading its values and
 * presets, folding the edits, replaying the logs and counting today's work. The early tests call
 * single StoreLoader functions, the later ones write a bundle and logs into a sandbox and load it
 * whole at a fixed time. A sandbox must be filled before the load, which reads the files as they
 * are then. The last tests query loaded Stores, also after answers and cards were added to them in
 * memory.
 */
#include "core/store/Store.hpp"

#include "StoreSandbox.hpp"
#include "StoreTestSupport.hpp"
#include "core/collection/StoreError.hpp"
#include "core/store/DueQueries.hpp"
#include "core/store/Recorded.hpp"
#include "core/store/StoreDataError.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/store/SyntheticCollection.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include "core/collection/DeckName.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using namespace testing_support;

// The half second is there to be cut off: a load that takes its origin from this time must give
// 1'797'300'000.
constexpr double loadTime = 1'797'300'000.5;
// Returns the same time at every call, so that two loads compared with each other cannot differ by
// the moment they ran.
const Store::Clock fixedClock = [] { return loadTime; };

// --- Finding the bundle -----------------------------------------------------------

struct Folders {
    // The folder tree for one search. locate() is asked only for a path here, so a file holding an
    // empty object is enough.
    TemporaryFolder root;
    // Eight folders below the root, so that the root is just out of reach of a search from the
    // innermost one. The path is only composed; the tests create it.
    fs::path deep() const { return root.path() / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h"; }
    void put(const fs::path& file) const { writeFileAtomically(file, "{}"); }
};

TEST(LocateBundle, MirrorThenDataFolderThenOptionalUpwardSearch) {
    Folders folders;
    fs::create_directories(folders.deep());
    const fs::path data = folders.root.path() / "datadir";
    const fs::path mirror = folders.root.path() / "mirror" / "bundle.json";
    // Three parents above "h" is "e", so this file lies in a/b/c/d/e/data.
    const fs::path threeUp =
        folders.deep().parent_path().parent_path().parent_path() / "data" / "bundle.json";

    // In order: the mirror, the data folder, scratch mode, whether to search upward, and the
    // folder to start from. Nothing has been written yet, so even the widest search finds nothing.
    StoreLoader::BundleSearch search{std::nullopt, data, false, true, folders.deep()};
    EXPECT_EQ(StoreLoader::locate(search), std::nullopt);
    folders.put(threeUp);
    EXPECT_EQ(StoreLoader::locate(search), threeUp);
    // The upward search is a developer's choice, and never made in scratch mode.
    EXPECT_EQ(StoreLoader::locate({std::nullopt, data, false, false, folders.deep()}), std::nullopt);
    EXPECT_EQ(StoreLoader::locate({std::nullopt, data, true, true, folders.deep()}), std::nullopt);

    // The file found by the upward search is still there, so this shows that the data folder goes
    // before it. The files are added from the last choice to the first, and each new one must win
    // over those already present.
    folders.put(data / "bundle.json");
    EXPECT_EQ(StoreLoader::locate(search), data / "bundle.json");
    search.mirror = mirror;
    EXPECT_EQ(StoreLoader::locate(search), data / "bundle.json"); // a mirror that does not exist
    folders.put(mirror);
    EXPECT_EQ(StoreLoader::locate(search), mirror);
}

TEST(LocateBundle, UpwardSearchTriesEightFolders) {
    Folders folders;
    fs::create_directories(folders.deep());
    // The current folder and its seven nearest ancestors: the root of "a/.../h" is the eighth above.
    folders.put(folders.root.path() / "data" / "bundle.json");
    // Starting from "h", the eight folders tried are h, g, f, e, d, c, b and a, and the file lies
    // in the root above them. Starting one folder higher, g to a are seven and the root is the
    // eighth.
    EXPECT_EQ(StoreLoader::locate({std::nullopt, {}, false, true, folders.deep()}), std::nullopt);
    EXPECT_EQ(StoreLoader::locate({std::nullopt, {}, false, true, folders.deep().parent_path()}),
              folders.root.path() / "data" / "bundle.json");
}

TEST(LocateBundle, ReadsTheDeveloperSettingAndScratchMode) {
    StoreSandbox sandbox;
    // The sandbox puts the process in scratch mode with the developer setting off. current() reads
    // the settings anew at each call, so the change below is seen without building anything again.
    EXPECT_FALSE(StoreLoader::BundleSearch::current().searchUpward);
    EXPECT_TRUE(StoreLoader::BundleSearch::current().scratchMode);
    EXPECT_EQ(StoreLoader::BundleSearch::current().dataDir, sandbox.support() / "data");
    sandbox.settings->setBoolean("searchBundleUpward", true);
    EXPECT_TRUE(StoreLoader::BundleSearch::current().searchUpward);
}

// --- Values of the bundle -----------------------------------------------------------

TEST(ImportedLimits, LargestLimitsOfTheKnownPresetsPerTopDeck) {
    BundleCard a1 = makeCard(1, "A::x");
    a1.preset = "P";
    BundleCard a2 = makeCard(2, "A");
    a2.preset = "Q";
    BundleCard b = makeCard(3, "B");
    b.preset = "unknown";
    BundleCard c = makeCard(4, "C");
    c.preset = "NoNew";
    // Each limit is the largest on its own: deck A has P with 10 and 100 and Q with 30 and 50,
    // which gives 30 and 100, a pair no preset holds. A deck with no known preset gets 20 and 200.
    // The 0 of deck C is a limit like others and is not replaced by 20.
    const auto limits = Store::importedLimitsOf({a1, a2, b, c, makeCard(5, "D")},
                                                {{"P", {10, 100}}, {"Q", {30, 50}}, {"NoNew", {0, 200}}});
    EXPECT_EQ(limits, (std::unordered_map<std::string, DeckLimits>{
                          {"A", {30, 100}}, {"B", {20, 200}}, {"C", {0, 200}}, {"D", {20, 200}}}));
}

TEST(ImportedState, StatesStepsAndDates) {
    BundleCardState stored;
    // The due date is written with milliseconds, which the reader must accept.
    stored.due = "2026-09-18T15:00:00.000Z";
    stored.state = 1;
    fsrs::FSRSCard learning = StoreLoader::importedState(stored);
    EXPECT_EQ(learning.state, fsrs::FSRSState::learning);
    EXPECT_EQ(learning.step, 0);
    EXPECT_EQ(learning.due, 1'789'743'600.0);
    EXPECT_EQ(learning.lastReview, std::nullopt);

    // Code 3 carries no step, unlike code 1, which starts at step 0.
    stored.state = 3;
    EXPECT_EQ(StoreLoader::importedState(stored).step, std::nullopt);
    // The codes 0 and 2 read as review, and so do numbers outside the known ones, negative ones
    // included; none of them ends the load.
    for (int64_t code : {0, 2, 4, -7}) {
        stored.state = code;
        EXPECT_EQ(StoreLoader::importedState(stored).state, fsrs::FSRSState::review) << code;
    }
    // Has neither seconds nor a zone. The due date is still a good one, so the error can only come
    // from this field, and its message must quote the text as it was stored.
    stored.last_review = "2026-09-18 15:00";
    try {
        StoreLoader::importedState(stored);
        FAIL() << "a date no reader accepts";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::badDate);
        EXPECT_STREQ(error.what(), "Unparseable date in bundle: 2026-09-18 15:00");
    }
}

TEST(CheckPreset, RefusesSettingsTheEngineCannotRun) {
    // Each case spoils one thing in a preset that passes, and names a part of the message it must
    // cause. Where the number's written form is not to be fixed, only the words before it are
    // given.
    struct Case {
        const char* name;
        std::function<void(fsrs::SchedulerConfig&)> spoil;
        const char* says;
    } cases[] = {
        {"nineteen weights", [](auto& c) { c.parameters.resize(19); }, "19 weights instead of 21"},
        {"negative weight", [](auto& c) { c.parameters[3] = -1; }, "weight w3 is -1"},
        {"infinite weight", [](auto& c) { c.parameters[8] = INFINITY; }, "weight w8 is inf"},
        {"huge weight", [](auto& c) { c.parameters[19] = 1e6; }, "weight w19"},
        {"decay zero", [](auto& c) { c.parameters[20] = 0; }, "weight w20 is 0"},
        {"retention zero", [](auto& c) { c.desiredRetention = 0; }, "desired retention 0"},
        {"retention above one", [](auto& c) { c.desiredRetention = 1.5; }, "desired retention"},
        {"negative step",
         [](auto& c) {
             c.learningSteps = {60, -1};
         },
         "learning step of -1 seconds"},
        {"absurd step", [](auto& c) { c.relearningSteps = {1e300}; }, "relearning step"},
        {"no maximum", [](auto& c) { c.maximumInterval = 0; }, "maximum interval of 0 days"},
        // An again without relearning steps would fall due some 10^21 seconds on.
        {"retention and decay beyond any calendar",
         [](auto& c) {
             c.desiredRetention = 0.01;
             c.parameters[20] = 0.1;
         },
         "desired retention 0.01 with decay 0.1"},
    };
    EXPECT_NO_THROW(StoreLoader::checkPreset("Fine", defaultPreset()));
    // Shows that a decay of 0.1 is not refused for itself. In the forgetting curve the interval
    // grows with the retention to the power of -1/decay: 0.7 to the power of -10 is about 35,
    // while the 0.01 of the last case gives 10^20.
    fsrs::SchedulerConfig steep = defaultPreset();
    steep.desiredRetention = 0.7;
    steep.parameters[20] = 0.1;
    EXPECT_NO_THROW(StoreLoader::checkPreset("Steep", steep));
    for (const Case& test : cases) {
        // A new preset for each case, so that no earlier damage is left in it when the check runs.
        fsrs::SchedulerConfig config = defaultPreset();
        test.spoil(config);
        // The error is caught by hand because its kind and text are examined. ADD_FAILURE notes a
        // preset that was accepted and lets the other cases run.
        try {
            StoreLoader::checkPreset("Lang", config);
            ADD_FAILURE() << test.name;
        } catch (const StoreDataError& error) {
            EXPECT_EQ(error.kind(), StoreDataError::Kind::badPreset) << test.name;
            EXPECT_NE(std::string(error.what()).find("Lang"), std::string::npos) << test.name;
            EXPECT_NE(std::string(error.what()).find(test.says), std::string::npos)
                << test.name << ": " << error.what();
        }
    }
}

// --- Whole loads -----------------------------------------------------------------------

TEST(StoreLoad, NoBundleAnywhere) {
    StoreSandbox sandbox;
    try {
        Store::load(*sandbox.sync, {}, fixedClock);
        FAIL();
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::bundleNotFound);
        // The message must name the place where a bundle was expected, so that the user can tell
        // what is missing.
        EXPECT_NE(std::string(error.what()).find("data/bundle.json"), std::string::npos);
    }
}

TEST(StoreLoad, AMinimalBundleLoadsWithTheLoadTimeAsOrigin) {
    StoreSandbox sandbox;
    // The bundle is written without a creation time and without presets, which leaves the load to
    // supply both the origin and the limits.
    sandbox.writeBundle(bundleJson({cardJson(1, "A::B")}, std::nullopt));
    // Falls at 1'797'299'900.5. The origin, and with it the start of the day, becomes
    // 1'797'300'000, so this answer lies 99.5 seconds before today.
    sandbox.appendReview(review().at(loadTime - 100).card(1).grade(3));
    const Store store = Store::load(*sandbox.sync, {}, fixedClock);
    EXPECT_EQ(store.crt, std::trunc(loadTime));
    EXPECT_EQ(store.dayStart, store.crt);
    EXPECT_TRUE(store.schedulers.empty());
    EXPECT_TRUE(store.ankiSchedulers.empty());
    // With no preset to take limits from, the top deck still gets an entry, holding 20 and 200.
    EXPECT_EQ(store.importedLimits, (std::unordered_map<std::string, DeckLimits>{{"A", {20, 200}}}));
    EXPECT_EQ(store.deck, "collection");
    EXPECT_EQ(store.mediaDir, sandbox.support() / "data" / "media");
    EXPECT_EQ(store.logURL, sandbox.support() / "review_log.jsonl");
    EXPECT_EQ(store.contentURL, sandbox.support() / "content.jsonl");
    EXPECT_EQ(store.logs, sandbox.sync.get());
    // The review before the load is not today's.
    EXPECT_EQ(store.appReviews.at(1), 1);
    EXPECT_TRUE(store.reviewsDoneToday.empty());
}

TEST(StoreLoad, UnreadableBundlesAndPresetsEndTheLoad) {
    StoreSandbox sandbox;
    nlohmann::json badDate = bundleJson({cardJson(1, "A", "tomorrow")});
    sandbox.writeBundle(badDate);
    EXPECT_THROW(Store::load(*sandbox.sync, {}, fixedClock), StoreError);
    // Enough cards for their dates to be read side by side: the first bad one in card order is named.
    nlohmann::json many = nlohmann::json::array();
    // The two bad dates lie far apart, so that a reading in parts may well meet the second one
    // first. The error must name card 3'000's all the same, or the message would change from run
    // to run.
    for (int64_t cid = 1; cid <= 20'000; ++cid)
        many.push_back(cardJson(cid, "A", cid == 3'000 ? "soon" : cid == 15'000 ? "later" : "2026-01-01T00:00:00Z"));
    sandbox.writeBundle(bundleJson(many));
    try {
        Store::load(*sandbox.sync, {}, fixedClock);
        FAIL() << "a date no reader accepts";
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "Unparseable date in bundle: soon");
    }

    // Only the decay of one added preset is bad. The test moves no card to that preset, yet the
    // load must end and name it.
    nlohmann::json badPreset = bundleJson({cardJson(1, "A")});
    badPreset["schedulers"]["Broken"] = presetJson();
    badPreset["schedulers"]["Broken"]["parameters"][20] = -0.5;
    sandbox.writeBundle(badPreset);
    try {
        Store::load(*sandbox.sync, {}, fixedClock);
        FAIL();
    } catch (const StoreDataError& error) {
        EXPECT_NE(std::string(error.what()).find("Broken"), std::string::npos);
    }

    // The number still fits in 64 signed bits, so it is read as an integer and refused for its
    // size, with another error type than a document that cannot be read.
    nlohmann::json farCreation = bundleJson({cardJson(1, "A")}, int64_t{9'000'000'000'000'000'000});
    sandbox.writeBundle(farCreation);
    EXPECT_THROW(Store::load(*sandbox.sync, {}, fixedClock), StoreDataError);

    // Valid JSON that lacks what a bundle needs, which is reported as a reading error.
    sandbox.writeBundle(nlohmann::json{{"deck", "collection"}});
    EXPECT_THROW(Store::load(*sandbox.sync, {}, fixedClock), JsonReadError);
}

TEST(StoreLoad, PresetsLimitsAndTheInitialDueLoad) {
    StoreSandbox sandbox;
    nlohmann::json cards = nlohmann::json::array();
    // Due on day 782 counted from the origin. A deleted card must keep its state and yet not count
    // there.
    nlohmann::json deleted = cardJson(1, "Lang::French", "2026-01-05T00:00:00Z");
    deleted["deleted"] = true;
    cards.push_back(deleted);
    // Cards 2 and 3 are both learning cards and differ only in the id and the due date. Of the
    // two, only the one due on the 22nd is expected in the load.
    nlohmann::json sameDay = cardJson(2, "Lang", "2025-12-20T10:00:00Z");
    sameDay["state"]["state"] = 1;
    nlohmann::json laterDay = sameDay;
    laterDay["cid"] = 3;
    laterDay["state"]["due"] = "2025-12-22T10:00:00Z";
    nlohmann::json preset = cardJson(4, "Music", "2026-01-05T00:00:00Z");
    preset["preset"] = "Light";
    // Has a due date but no stability or difficulty. It is read as a review card, and must not
    // count in the load although its date lies ahead.
    nlohmann::json noMemory = cardJson(5, "Music", "2026-01-05T00:00:00Z");
    noMemory["state"] = {{"state", 0}, {"due", "2026-01-05T00:00:00Z"}};
    cards.insert(cards.end(), {sameDay, laterDay, preset, noMemory});
    nlohmann::json bundle = bundleJson(cards);
    bundle["schedulers"]["Light"] = presetJson();
    bundle["scheduler"]["new_per_day"] = 99; // the default preset's limits change nothing
    sandbox.writeBundle(bundle);

    const Store store = Store::load(*sandbox.sync, {}, fixedClock);
    // Music also holds a card of the default preset, whose limit was set to 99 above. Only the
    // limits of Light decide here.
    EXPECT_EQ(store.importedLimits.at("Music"), (DeckLimits{0, 200}));
    EXPECT_EQ(store.importedLimits.at("Lang"), (DeckLimits{20, 200}));
    EXPECT_EQ(store.states.size(), 5u);
    EXPECT_EQ(store.cardsByID.size(), 5u);
    EXPECT_TRUE(store.cards[0].deleted);
    // The seconds between the 22nd at 10:00 UTC and the origin, in whole days: 66'397'600 / 86'400
    // is 768.49, so day 768.
    const int64_t day22 = static_cast<int64_t>(std::floor((1'766'397'600.0 - 1'700'000'000.0) / 86'400));
    // The whole map is compared, so the deleted card and the one without memory would show as a
    // second day if they were counted.
    EXPECT_EQ(store.dueLoad.at(""), (std::map<int64_t, int64_t>{{day22, 1}}));
    EXPECT_EQ(store.dueLoad.at("Light").size(), 1u);
    EXPECT_EQ(store.states.at(5).state, fsrs::FSRSState::review);
    EXPECT_FALSE(store.states.at(5).stability);
}

TEST(StoreLoad, TextsWithRawFieldListsAreDerivedBeforeTheEditsFold) {
    StoreSandbox sandbox;
    nlohmann::json raw = cardJson(1, "A");
    raw["fields"] = {{"Front", "Bonjour"}, {"Back", "Hello"}};
    // The two fields joined by the separator 0x1f, which marks the text as a raw list. The escape
    // ends at the H because that is no hexadecimal digit; a text beginning with a letter from A to
    // F would be taken into it.
    raw["spoken_question"] = "Bonjour\x1fHello";
    nlohmann::json kept = cardJson(2, "A");
    kept["fields"] = {{"Front", "Chat"}, {"Back", "Cat"}};
    nlohmann::json bundle = bundleJson({raw, kept});
    // Gives both cards the templates from which a text can be derived. Only card 1 needs it: its
    // question becomes the front alone, while card 2's text has no separator and stays as the
    // bundle wrote it.
    bundle["notetypes"]["7"] = {
        {"name", "Basic"},
        {"css", ""},
        {"fields", {"Front", "Back"}},
        {"templates", {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", "{{Front}}"}, {"afmt", "{{Back}}"}}}}};
    bundle["cards"][0]["notetype_id"] = 7;
    bundle["cards"][1]["notetype_id"] = 7;
    sandbox.writeBundle(bundle);
    // The one edit concerns deck B, where neither card is, so the derived texts cannot have come
    // from it. It shows that the edits are still folded after the derivation.
    sandbox.appendContent(
        R"({"deck":"B","iso":"2026-01-01T00:00:00Z","kind":"deck","ts":1767225600.0,"walk_new":true})");

    const Store store = Store::load(*sandbox.sync, {}, fixedClock);
    EXPECT_EQ(store.card(1)->spoken_question, "Bonjour");
    EXPECT_EQ(store.card(1)->expected_answer, "Hello");
    EXPECT_EQ(store.card(2)->spoken_question, "q2");
    EXPECT_TRUE(store.deckOverrides.at("B").walkNew.value_or(false));
}

TEST(StoreLoad, TodaysCountersUseTheDeckACardWasMovedTo) {
    StoreSandbox sandbox;
    sandbox.writeBundle(bundleJson({cardJson(1, "Lang::French")}));
    // The card was moved long before this answer, but the bundle still names its old deck.
    // Counting before the edits are folded would put the answer under Lang.
    sandbox.appendReview(review().at(loadTime - 60).card(1).grade(3));
    sandbox.appendContent(R"({"card_id":1,"deck":"Music::Piano","iso":"2026-01-01T00:00:00Z",)"
                          R"("kind":"card","op":"update","ts":1767225600.0})");
    const Store store = Store::load(*sandbox.sync, {}, fixedClock);
    EXPECT_EQ(store.card(1)->home_deck, "Music::Piano");
    // Compared whole, so that a count left under Lang fails as well.
    EXPECT_EQ(store.reviewsDoneToday, (std::unordered_map<std::string, int64_t>{{"Music", 1}}));
}

// A row of an Anki review log, as an export from here writes an answer.
nlohmann::json revlogRow(int64_t card, int64_t id) {
    // The id is the time of the answer in milliseconds, and together with the card it is what a
    // recorded answer is matched by. The other columns are the same in every row made here.
    return nlohmann::json{{"id", id},     {"cid", card},    {"usn", -1}, {"ease", 3}, {"ivl", 1},
                          {"lastIvl", 0}, {"factor", 2500}, {"time", 0}, {"type", 1}};
}

// A collection exported from here and imported on another device that shares
// the folder: the exporting device's answers that the imported Anki history
// holds (same card, same millisecond) are in the imported states already.
TEST(StoreLoad, AnswersTheImportedHistoryHoldsAreNotAnsweredAgain) {
    StoreSandbox sandbox;
    // In milliseconds this is 1'766'188'800'250.4, so the fraction must be dropped for the answer
    // to meet its row. Card 2's row lies almost 100 seconds later and therefore does not hold card
    // 2's answer.
    constexpr double exported = 1'766'188'800.2504; // its history id is ...250
    nlohmann::json bundle = bundleJson({cardJson(1, "Lang"), cardJson(2, "Lang")});
    bundle["anki_history"] = {revlogRow(1, 1'766'188'800'250), revlogRow(2, 1'766'188'900'000)};
    sandbox.writeBundle(bundle);
    fs::create_directories(sandbox.shared() / "devices");
    // Card 1's answer is the history's; card 2's comes at another millisecond; then one made since.
    for (const ReviewLogEntry& answer : {review().at(exported).card(1).grade(3), review().at(exported).card(2).grade(3)})
        sandbox.appendReview(answer, sandbox.shared() / "devices" / "EXPORTER.jsonl");
    sandbox.appendReview(review().at(loadTime - 60).card(1).grade(1));
    const Store store = Store::load(*sandbox.sync, {}, fixedClock);
    std::vector<std::pair<int64_t, double>> replayed;
    for (const Store::ReplayStep& step : store.replay)
        replayed.emplace_back(step.entry->card_id.value, step.at);
    // Steps come in order of time, so card 2's answer is first although card 1 was written first.
    // Card 1's own answer of that time is missing, and the count below sees only the one made
    // since.
    EXPECT_EQ(replayed, (std::vector<std::pair<int64_t, double>>{{2, exported}, {1, loadTime - 60}}));
    EXPECT_EQ(store.appReviews.at(1), 1);
}

// An export gives each answer its millisecond, or the next one free when an
// earlier answer took it: cards 1 and 2 answered in one millisecond are rows
// ...250 and ...251. Card 3's answer here at ...251 is in no row.
TEST(StoreLoad, AnAnswerTheExportMovedToTheNextMillisecondIsHeldToo) {
    StoreSandbox sandbox;
    // Both answers below have this time. Card 1 takes the row ending in 250, so card 2's answer
    // has to be recognised in the row ending in 251.
    constexpr double exported = 1'766'188'800.2504;
    nlohmann::json bundle = bundleJson({cardJson(1, "Lang"), cardJson(2, "Lang"), cardJson(3, "Lang")});
    bundle["anki_history"] = {revlogRow(1, 1'766'188'800'250), revlogRow(2, 1'766'188'800'251)};
    sandbox.writeBundle(bundle);
    fs::create_directories(sandbox.shared() / "devices");
    for (const ReviewLogEntry& answer : {review().at(exported).card(1).grade(3), review().at(exported).card(2).grade(3)})
        sandbox.appendReview(answer, sandbox.shared() / "devices" / "EXPORTER.jsonl");
    // Its millisecond ends in 251, the same as card 2's row. A match by time alone would drop it,
    // so the card has to agree too.
    sandbox.appendReview(review().at(exported + 0.001).card(3).grade(3));
    const Store store = Store::load(*sandbox.sync, {}, fixedClock);
    std::vector<std::pair<int64_t, double>> replayed;
    for (const Store::ReplayStep& step : store.replay)
        replayed.emplace_back(step.entry->card_id.value, step.at);
    EXPECT_EQ(replayed, (std::vector<std::pair<int64_t, double>>{{3, exported + 0.001}}));
}

// A load's watch hears of the replay as it begins, once, with the reviews
// the logs merge to (a repeat counts once): a watcher set before the load
// when it begins, one set while it runs at once, one set after it never. A
// replay that fails has ended too; a load that fails before it never begins one.
TEST(StoreLoad, ItsWatchHearsOfTheReplayWhileItRunsAndNeverAfter) {
    StoreSandbox sandbox;
    sandbox.writeBundle(bundleJson({cardJson(1, "Lang"), cardJson(2, "Lang")}));
    fs::create_directories(sandbox.shared() / "devices");
    // Written to the local log and to another device's, which makes four lines but three reviews.
    const ReviewLogEntry repeated = review().at(loadTime - 300).card(1).grade(3);
    sandbox.appendReview(repeated);
    sandbox.appendReview(review().at(loadTime - 200).card(2).grade(3));
    sandbox.appendReview(repeated, sandbox.shared() / "devices" / "OTHER.jsonl");
    sandbox.appendReview(review().at(loadTime - 100).card(1).grade(1), sandbox.shared() / "devices" / "OTHER.jsonl");
    enum class Set { beforeTheLoad, duringTheReplay, afterTheLoad };
    for (const Set set : {Set::beforeTheLoad, Set::duringTheReplay, Set::afterTheLoad}) {
        SCOPED_TRACE(static_cast<int>(set));
        // A new watch for each round, since one whose replay has ended no longer calls a listener.
        LoadWatch watch;
        // What was heard: the reviews, and whether the replay had ended.
        std::vector<std::pair<size_t, bool>> heard;
        // Notes at the moment of the call whether the replay had ended, because asking after the
        // load would give true in each case.
        const auto listen = [&] { watch.onReplay([&](size_t reviews) { heard.emplace_back(reviews, watch.replayEnded()); }); };
        if (set == Set::beforeTheLoad) listen();
        bool during = false;
        // Called for each step, but std::exchange returns the earlier value, so the listener is
        // set at the first step only. Setting it at every step would be heard three times.
        const Store::ReplayObserver observing = [&](const Store::ReplayStep&) {
            if (set == Set::duringTheReplay && !std::exchange(during, true)) listen();
        };
        const Store store = StoreLoader::load(*sandbox.sync, observing, fixedClock, {}, &watch);
        EXPECT_EQ(store.replay.size(), 3u);
        EXPECT_TRUE(watch.replayEnded());
        if (set == Set::afterTheLoad) listen();
        if (set == Set::afterTheLoad)
            EXPECT_TRUE(heard.empty());
        else
            EXPECT_EQ(heard, (std::vector<std::pair<size_t, bool>>{{3, false}}));
    }

    LoadWatch failed;
    // Throws at the first step. The exception must come out of the load unchanged, and the watch
    // must still learn that the replay is over, or whoever waits on it would wait for good.
    const Store::ReplayObserver failing = [](const Store::ReplayStep&) { throw std::runtime_error("stopped"); };
    EXPECT_THROW(StoreLoader::load(*sandbox.sync, failing, fixedClock, {}, &failed), std::runtime_error);
    EXPECT_TRUE(failed.replayEnded());
    // Without a bundle the load fails before there is anything to replay, so the listener set
    // beforehand stays silent.
    StoreSandbox empty;
    LoadWatch none;
    bool heard = false;
    none.onReplay([&](size_t) { heard = true; });
    EXPECT_THROW(StoreLoader::load(*empty.sync, {}, fixedClock, {}, &none), StoreError);
    EXPECT_FALSE(heard);
}

TEST(StoreLoad, TwoCardsWithOneIDShareTheFirstOnesState) {
    StoreSandbox sandbox;
    // Has a later due date than the first card, so the state that was kept can be told from it.
    nlohmann::json twin = cardJson(1, "Second", "2026-03-01T00:00:00Z");
    sandbox.writeBundle(bundleJson({cardJson(1, "First"), twin}));
    const Store store = Store::load(*sandbox.sync, {}, fixedClock);
    EXPECT_EQ(store.card(1)->home_deck, "First");
    EXPECT_EQ(store.states.at(1).due, 1'767'225'600.0);
    // Adds up all days, so the count shows both a twin counted on its own date and one counted
    // twice on the first card's.
    int64_t loaded = 0;
    for (const auto& [day, count] : store.dueLoad.at(""))
        loaded += count;
    EXPECT_EQ(loaded, 1);
}

// Compares the stored bytes. Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to the same
// NaN, which is what agreement to the bit asks for.
bool sameBits(double left, double right) {
    return std::memcmp(&left, &right, sizeof left) == 0;
}

// Two absent values are equal, and one absent value differs from any present one. The values are
// read only once both are known to exist.
bool sameBits(const std::optional<double>& left, const std::optional<double>& right) {
    return left.has_value() == right.has_value() && (!left || sameBits(*left, *right));
}

// The equal sizes make a walk over one side sufficient. A card missing on the right makes at()
// throw, which also ends the test.
void expectSameStates(const Store& left, const Store& right) {
    ASSERT_EQ(left.states.size(), right.states.size());
    for (const auto& [cid, state] : left.states) {
        const fsrs::FSRSCard& other = right.states.at(cid);
        EXPECT_TRUE(state.state == other.state && state.step == other.step &&
                    sameBits(state.stability, other.stability) &&
                    sameBits(state.difficulty, other.difficulty) && sameBits(state.due, other.due) &&
                    sameBits(state.lastReview, other.lastReview))
            << "card " << cid;
    }
}

// Small enough to be written and loaded several times. The seed is fixed, so each test that calls
// this plans the same collection.
SyntheticCollection smallCollection() {
    SyntheticCollection plan;
    plan.seed = 11;
    plan.cardCount = 400;
    plan.reviewCount = 6'000;
    plan.contentEditCount = 90;
    return plan;
}

TEST(StoreLoad, LoadingTwiceGivesTheSameStore) {
    StoreSandbox sandbox;
    smallCollection().write(sandbox.support(), sandbox.shared());
    const Store first = Store::load(*sandbox.sync, {}, fixedClock);
    const Store second = Store::load(*sandbox.sync, {}, fixedClock);
    EXPECT_EQ(first.cards, second.cards);
    expectSameStates(first, second);
    expectSameCounts(first, second);
    EXPECT_EQ(first.deckOverrides, second.deckOverrides);
    ASSERT_EQ(first.replay.size(), second.replay.size());
    // The entries are compared by value, since each load holds its own and the pointers would
    // differ.
    for (size_t i = 0; i < first.replay.size(); ++i)
        EXPECT_EQ(*first.replay[i].entry, *second.replay[i].entry);
    // Every card has a state, and the replay answered most of the log.
    EXPECT_EQ(first.states.size(), first.cardsByID.size());
    // Of 6'000 planned reviews more than 5'000 must be replayed. Two loads that both skipped the
    // log would agree with each other and prove nothing.
    EXPECT_GT(first.replay.size(), 5'000u);
}

TEST(StoreLoad, TwoDevicesReplayingTheSameLogsAgreeToTheBit) {
    StoreSandbox deviceA("A");
    const SyntheticCollection plan = smallCollection();
    const SyntheticCollection::Files files = plan.write(deviceA.support(), deviceA.shared());
    const Store onA = Store::load(*deviceA.sync, {}, fixedClock);

    // Device B sees the same bundle and shared folder, with its own log as the local one.
    StoreSandbox deviceB("B");
    // copy_file does not create folders, so the bundle's own has to be there first.
    fs::create_directories(deviceB.bundlePath().parent_path());
    fs::copy_file(files.bundle, deviceB.bundlePath());
    fs::copy(deviceA.shared(), deviceB.shared(), fs::copy_options::recursive);
    const fs::path devices = deviceB.shared() / "devices";
    // This device's lines are now on B twice, in the shared folder and as the local log. The merge
    // must count each once, and the order in which the files are read must not reach the results.
    fs::copy_file(devices / (files.deviceIDs[1] + ".jsonl"), deviceB.support() / "review_log.jsonl");
    fs::copy_file(devices / (files.deviceIDs[1] + ".content.jsonl"), deviceB.support() / "content.jsonl");
    const Store onB = Store::load(*deviceB.sync, {}, fixedClock);

    expectSameStates(onA, onB);
    // Compared without dropping zeros, since both sides ran the same replay.
    EXPECT_EQ(onA.dueLoad, onB.dueLoad);
    EXPECT_EQ(onA.replay.size(), onB.replay.size());
}

TEST(StoreLoad, ObserverSeesEveryReplayedStep) {
    StoreSandbox sandbox;
    smallCollection().write(sandbox.support(), sandbox.shared());
    // Counted by the observer during the load and compared with what the store kept, so a step
    // that was replayed unseen or reported twice shows.
    size_t seen = 0;
    const Store store = Store::load(
        *sandbox.sync, [&](const Store::ReplayStep&) { ++seen; }, fixedClock);
    EXPECT_EQ(seen, store.replay.size());
}

// A query of one deck reads its top deck's cards alone, and each card's state
// and answers by its place, and answers as a reading of every card by id does:
// for subdecks, names that only begin alike, other spellings of a name, cards
// of every state, after answers recorded since the load (a new card's first
// among them), for a later card of a shared id, and for a Store whose cards
// changed in number since.
TEST(StoreLoad, AQueryOfOneDeckAnswersAsAReadingOfEveryCard) {
    const double now = loadTime;
    auto ids = [](const std::vector<const BundleCard*>& cards) {
        std::vector<int64_t> out;
        for (const BundleCard* card : cards) out.push_back(card->cid);
        return out;
    };
    // The same Store read without what the load noted.
    auto everyCard = [](const Store& noted) {
        // A copy, so the indexed Store keeps its own notes. Taking both the places and the placed
        // states away leaves the queries no way but to read every card and look its state up by
        // id.
        Store scanned = noted;
        scanned.topDeckPlaces.reset();
        scanned.placedStates.clear();
        return scanned;
    };
    // Asks both Stores the same questions for each deck and scope. Agreement is what is tested, so
    // a change to how a query counts passes as long as both ways make it.
    auto expectAlike = [&](const Store& noted, const Store& scanned, const std::vector<std::optional<std::string>>& decks) {
        for (const auto& deck : decks) {
            SCOPED_TRACE(deck.value_or("(all)"));
            for (StudyScope scope : {StudyScope::all, StudyScope::visualOnly}) {
                EXPECT_EQ(StudyQueues(noted).studyCounts(deck, now, scope),
                          StudyQueues(scanned).studyCounts(deck, now, scope));
                EXPECT_EQ(StudyQueues(noted).deckSummary(deck, now, scope),
                          StudyQueues(scanned).deckSummary(deck, now, scope));
                // The cards are pointers into two different Stores and cannot be compared
                // themselves. Their ids are, in order, so a queue sorted otherwise fails too.
                const Store::StudyQueueCards fast = StudyQueues(noted).studyQueueCards(deck, now, scope);
                const Store::StudyQueueCards slow = StudyQueues(scanned).studyQueueCards(deck, now, scope);
                EXPECT_EQ(ids(fast.learning), ids(slow.learning));
                EXPECT_EQ(ids(fast.main), ids(slow.main));
            }
            EXPECT_EQ(ids(noted.dueCards(now, deck, true, Store::learnAheadSeconds, std::nullopt)),
                      ids(scanned.dueCards(now, deck, true, Store::learnAheadSeconds, std::nullopt)));
            EXPECT_EQ(noted.cardsIn(deck), scanned.cardsIn(deck));
            if (deck) EXPECT_EQ(noted.cardCount(*deck), scanned.cardCount(*deck));
        }
    };

    StoreSandbox sandbox;
    smallCollection().write(sandbox.support(), sandbox.shared());
    Store indexed = Store::load(*sandbox.sync, {}, fixedClock);
    // Without these notes both Stores would scan, and every comparison below would hold without
    // testing the index.
    ASSERT_TRUE(indexed.topDeckPlaces);
    ASSERT_EQ(indexed.placedStates.size(), indexed.cards.size());
    Store scanned = everyCard(indexed);
    // All decks, a name that only begins like a real one, an unknown name, an empty one, and a
    // decomposed spelling. The check further down makes sure that this spelling does find cards.
    std::vector<std::optional<std::string>> decks = {std::nullopt, "Fran", "Nowhere", "", "Franc\u0327ais"};
    for (const std::string& name : indexed.deckNames()) decks.emplace_back(name);
    ASSERT_GT(decks.size(), 12u);
    EXPECT_GT(indexed.cardCount("Franc\u0327ais"), 0);
    // The queue holds new, learning and review cards alike.
    const Store::StudyCounts whole = StudyQueues(indexed).studyCounts(std::nullopt, now, StudyScope::all);
    ASSERT_GT(whole.new_, 0);
    ASSERT_GT(whole.learning, 0);
    ASSERT_GT(whole.review, 0);
    expectAlike(indexed, scanned, decks);

    // Answers since the load: new cards' first, learning and review cards', and lapses.
    const DueQueries due(indexed);
    std::vector<ReviewLogEntry> answers;
    int newCards = 0, others = 0;
    for (const BundleCard& card : indexed.cards) {
        if (card.deleted || !due.stateOf(card)) continue;
        const bool isNew = due.isNew(card);
        // The counter is raised in the test itself, so the first 4 new cards and the first 8
        // others pass and the rest are skipped, which makes the 12 asserted below.
        if (isNew ? newCards++ >= 4 : others++ >= 8) continue;
        // The number of answers so far sets both values: the times run from 60 to 49 seconds
        // before now, and the answers at 0, 3, 6 and 9 get grade 1.
        answers.push_back(review().at(now - 60 + static_cast<double>(answers.size())).card(card.cid).grade(answers.size() % 3 == 0 ? 1 : 3));
    }
    ASSERT_EQ(answers.size(), 12u);
    for (const ReviewLogEntry& answer : answers) {
        // Both Stores get the same answer, one keeping its placed states up to date and the other
        // only its maps.
        applyRecorded(indexed, answer);
        applyRecorded(scanned, answer);
    }
    expectAlike(indexed, scanned, decks);

    // Names that end in a colon hold cards whose top deck is another name;
    // the last card shares its id with the second.
    StoreSandbox colons;
    nlohmann::json cards = nlohmann::json::array();
    int64_t cid = 0;
    for (const char* home : {"Vocab:", "Vocab:::Nouns", "Vocab", ":", ":::X", "Vocab::Verbs:"})
        cards.push_back(cardJson(++cid, home));
    // Takes the id of "Vocab:::Nouns" but lies in another deck and has its own number of reviews.
    // Two places thus read one state, and a query must give each place what a lookup by id would.
    nlohmann::json shared = cardJson(2, "Vocab::Verbs", "2030-01-01T00:00:00Z");
    shared["reviews"] = 0;
    cards.push_back(std::move(shared));
    colons.writeBundle(bundleJson(cards));
    Store read = Store::load(*colons.sync, {}, fixedClock);
    ASSERT_TRUE(read.topDeckPlaces);
    Store readAll = everyCard(read);
    const std::vector<std::optional<std::string>> colonDecks = {
        std::nullopt, "Vocab:", "Vocab", ":", "Vocab::Verbs:", "Vocab::Verbs", "Vocab:::Nouns"};
    expectAlike(read, readAll, colonDecks);
    // Counts "Vocab:" itself and "Vocab:::Nouns". The latter's first "::" follows "Vocab", so its
    // top deck is Vocab, yet it also begins with "Vocab:" and "::". Looking only at the cards
    // whose top deck is "Vocab:" would miss it.
    EXPECT_EQ(read.cardCount("Vocab:"), 2);
    // One answer to the shared id, which has to reach both places that hold it.
    applyRecorded(read, review().at(now - 10).card(2).grade(1));
    applyRecorded(readAll, review().at(now - 10).card(2).grade(1));
    expectAlike(read, readAll, colonDecks);

    Store grown = indexed;
    BundleCard extra = indexed.cards[0];
    extra.cid = 9'999'999;
    // Adds a card behind the index's back: there are now more cards than placed states. The id map
    // is set after the push, when the last index is the new card's.
    grown.cards.edit().push_back(extra);
    grown.cardsByID[extra.cid] = grown.cards.size() - 1;
    grown.states.emplace(extra.cid, indexed.states.at(indexed.cards[0].cid));
    EXPECT_EQ(grown.cardCount(extra.home_deck), indexed.cardCount(extra.home_deck) + 1);
    // Grown, it reads the maps again, and so sees what was written to them by hand.
    const std::vector<const BundleCard*> dueNow = indexed.dueCards(now, std::nullopt, false, 0, std::nullopt);
    ASSERT_FALSE(dueNow.empty());
    // Changes the state in the map only. The placed state copied from the load still says that the
    // card is due, so a query that used it would go on listing the card.
    fsrs::FSRSCard& later = grown.states.at(dueNow.front()->cid);
    later.state = fsrs::FSRSState::review;
    later.due = now + 400 * 86'400.0;
    expectAlike(grown, everyCard(grown), {std::nullopt, extra.home_deck, std::string(dueNow.front()->topDeck())});
    const std::vector<int64_t> dueGrown = ids(grown.dueCards(now, std::nullopt, false, 0, std::nullopt));
    // Due 400 days from now, the card must be gone from the list, which shows that the map was
    // read.
    EXPECT_EQ(std::count(dueGrown.begin(), dueGrown.end(), dueNow.front()->cid), 0);
}

// Composed and decomposed spellings of one name are one deck: one name, one
// set of limits, and one count of what was studied today.
TEST(StoreLoad, CanonicallyEqualDeckNamesAreOneDeck) {
    const std::string composed = "Caf\u00e9";
    const std::string decomposed = "Cafe\u0301";
    StoreSandbox sandbox;
    nlohmann::json cards = nlohmann::json::array();
    for (int64_t cid = 1; cid <= 8; ++cid) {
        // Odd ids lie in the composed name itself and even ids in a subdeck of the decomposed one,
        // so each spelling holds four cards.
        nlohmann::json card = cardJson(cid, cid % 2 == 1 ? composed : decomposed + "::Sub");
        card["reviews"] = 0;
        // Code 0 with no reviews makes the cards new, which the daily limit for new cards needs.
        card["state"] = {{"state", 0}, {"due", "2026-01-01T00:00:00Z"}};
        cards.push_back(std::move(card));
    }
    sandbox.writeBundle(bundleJson(cards));
    // The limit is set under the decomposed spelling, while the answer below belongs to a card of
    // the composed one. The two meet only if both are counted under one name.
    sandbox.appendContent(R"({"ts":1,"iso":"1970-01-01T00:00:01Z","kind":"deck","deck":")" + decomposed +
                          R"(","new_per_day":3})");
    sandbox.appendReview(review().at(loadTime - 10).card(1).grade(3));
    const Store store = Store::load(*sandbox.sync, {}, fixedClock);

    // The one name shown is the spelling of the first card.
    EXPECT_EQ(store.topDecks(), std::vector<std::string>{composed});
    const std::vector<std::string> names = store.deckNames();
    ASSERT_EQ(names.size(), 2u);
    // The subdeck may be listed as it was written, so it is brought to the canonical form before
    // it is compared.
    EXPECT_EQ(canonicalDeckName(names[1]), composed + "::Sub");
    for (const std::string& spelling : {composed, decomposed}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(store.deckLimits(spelling), (DeckLimits{3, 200}));
        // Three a day, one of them already studied in the other spelling.
        EXPECT_EQ(StudyQueues(store).studyCounts(spelling, loadTime, StudyScope::all).new_, 2);
    }
    // The whole collection has 7 new cards left, but its single top deck allows 3 - 1 = 2. Two
    // separate decks would add up to more.
    EXPECT_EQ(StudyQueues(store).studyCounts(std::nullopt, loadTime, StudyScope::all).new_, 2);
}

} // namespace
} // namespace vellorin
