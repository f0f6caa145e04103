// Folding lines just appended into a loaded Store must give what a fresh load
// of the same files gives, on a generated collection of several devices whose
// answers after the scheduler switch balance against the due load.
#include "StoreSandbox.hpp"
#include "StoreTestSupport.hpp"

#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/StoreFold.hpp"
#include "core/store/SyntheticCollection.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace testing_support;

constexpr double foldDay = 1'797'000'900.0;

// The due load without days that count no card: a day that went back to 0 and one never counted are one.
Store::DueLoad countedDays(const Store::DueLoad& load) {
    Store::DueLoad counted;
    for (const auto& [preset, days] : load)
        for (const auto& [day, count] : days)
            if (count != 0) counted[preset][day] = count;
    return counted;
}

void expectSameStore(const Store& folded, const Store& fresh) {
    EXPECT_EQ(folded.cards, fresh.cards);
    EXPECT_EQ(folded.cardsByID, fresh.cardsByID);
    EXPECT_EQ(folded.deckOverrides, fresh.deckOverrides);
    EXPECT_EQ(folded.declaredDecks, fresh.declaredDecks);
    EXPECT_EQ(folded.deckPresets, fresh.deckPresets);
    EXPECT_EQ(folded.loggedIDs, fresh.loggedIDs);
    EXPECT_EQ(folded.importedLimits, fresh.importedLimits);
    EXPECT_EQ(folded.latestContentTs, fresh.latestContentTs);
    EXPECT_EQ(folded.dayStart, fresh.dayStart);
    ASSERT_EQ(folded.states.size(), fresh.states.size());
    for (const auto& [cardID, state] : fresh.states) {
        const auto same = folded.states.find(cardID);
        ASSERT_TRUE(same != folded.states.end() && same->second == state) << "card " << cardID;
    }
    EXPECT_EQ(folded.appReviews, fresh.appReviews);
    EXPECT_EQ(folded.appLapses, fresh.appLapses);
    EXPECT_EQ(folded.newDoneToday, fresh.newDoneToday);
    EXPECT_EQ(folded.reviewsDoneToday, fresh.reviewsDoneToday);
    EXPECT_EQ(countedDays(folded.dueLoad), countedDays(fresh.dueLoad));
    ASSERT_EQ(folded.replay.size(), fresh.replay.size());
    for (size_t k = 0; k < fresh.replay.size(); ++k) {
        ASSERT_EQ(folded.replay.at(k), fresh.replay.at(k)) << "step " << k;
        ASSERT_EQ(folded.replay.cardID(k), fresh.replay.cardID(k)) << "step " << k;
        ASSERT_EQ(folded.replay.grade(k), fresh.replay.grade(k)) << "step " << k;
        ASSERT_EQ(folded.replay.before(k), fresh.replay.before(k)) << "step " << k;
        ASSERT_EQ(folded.replay.after(k), fresh.replay.after(k)) << "step " << k;
    }
    ASSERT_EQ(folded.placedStates.size(), fresh.placedStates.size());
    for (size_t place = 0; place < fresh.placedStates.size(); ++place) {
        const Store::PlacedState& left = folded.placedStates[place];
        const Store::PlacedState& right = fresh.placedStates[place];
        EXPECT_TRUE(left.cid == right.cid && left.noted == right.noted && left.hasState == right.hasState &&
                    left.reviewsHere == right.reviewsHere && left.state == right.state)
            << "place " << place;
    }
    ASSERT_TRUE(folded.topDeckPlaces && fresh.topDeckPlaces);
    EXPECT_EQ(folded.topDeckPlaces->places, fresh.topDeckPlaces->places);
    EXPECT_EQ(folded.topDeckPlaces->names, fresh.topDeckPlaces->names);
    EXPECT_EQ(folded.topDeckPlaces->topDeckOf, fresh.topDeckPlaces->topDeckOf);
    EXPECT_EQ(folded.topDeckPlaces->askable, fresh.topDeckPlaces->askable);
}

struct StoreFoldTest : ::testing::Test {
    StoreFoldTest() {
        SyntheticCollection plan;
        plan.seed = 75;
        plan.cardCount = 1'500;
        plan.reviewCount = 40'000;
        plan.deviceCount = 3;
        plan.contentEditCount = 150;
        plan.write(sandbox.support(), sandbox.shared());
        store.emplace(load());
    }
    Store load() const {
        return Store::load(*sandbox.sync, {}, [this] { return now; });
    }
    double next() { return now += 7; }
    // Appends the lines as the window does and folds them into the loaded store.
    void write(std::vector<ContentRecord> lines) {
        ContentStore::orderAfter(lines, store->latestContentTs);
        ContentStore::append(lines, sandbox.sync->config.contentURL);
        ASSERT_TRUE(StoreFold::content(*store, lines, now));
    }
    void expectFresh(const std::string& what) {
        SCOPED_TRACE(what);
        expectSameStore(*store, load());
    }
    const BundleCard& card(int64_t id) const { return *store->card(id); }
    // A card still shown whose state counts in the due load and that was answered after the switch.
    int64_t balancedCard() const {
        for (size_t k = store->replay.size(); k-- > 0;) {
            const int64_t id = store->replay.cardID(k);
            const BundleCard& shown = card(id);
            if (store->replay.at(k) > Store::schedulerSwitchAt && !shown.deleted &&
                shown.notetype == "Basic" && store->states.at(id).state == fsrs::FSRSState::review)
                return id;
        }
        return 0;
    }
    std::pair<int64_t, NotetypeMeta> basic() const {
        for (const auto& [id, meta] : store->notetypes)
            if (meta.name == "Basic") return {std::stoll(id), meta};
        return {};
    }
    std::vector<ContentRecord> edit(int64_t id, FieldMap fields, std::string deck) {
        const BundleCard& edited = card(id);
        const auto [notetypeID, meta] = basic();
        return Authoring::update(edited, store->siblings(edited), fields, deck, &meta, store->takenIDs(),
                                 next());
    }

    StoreSandbox sandbox;
    double now = foldDay;
    std::optional<Store> store;
};

TEST_F(StoreFoldTest, EveryEditAndItsUndoFoldsToWhatAFreshLoadGives) {
    const int64_t retired = balancedCard();
    ASSERT_NE(retired, 0);
    const int64_t edited = [&] {
        for (const BundleCard& shown : store->cards)
            if (!shown.deleted && shown.notetype == "Basic" && shown.cid != retired &&
                store->appReviews.contains(shown.cid))
                return shown.cid;
        return int64_t{0};
    }();
    ASSERT_NE(edited, 0);
    const FieldMap fieldsBefore = card(edited).fields;
    const std::string deckBefore = card(edited).home_deck;
    const std::string otherTop = [&] {
        for (const BundleCard& shown : store->cards)
            if (shown.topDeck() != card(edited).topDeck()) return std::string(shown.topDeck());
        return std::string();
    }();
    ASSERT_FALSE(otherTop.empty());
    const std::string renamed = std::string(card(retired).topDeck());
    std::vector<int64_t> created;
    const std::string settingsDeck = renamed;

    // Each step folds into the store that the steps before it left.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"create a note",
         [&] {
             const auto [notetypeID, meta] = basic();
             std::vector<ContentRecord> lines = Authoring::create(
                 deckBefore, notetypeID, meta, {{"Front", "la plume"}, {"Back", "the feather"}},
                 store->takenIDs(), next());
             for (const ContentRecord& line : lines)
                 created.push_back(*line.card_id);
             write(lines);
         }},
        {"update its fields",
         [&] {
             write(edit(created.front(), {{"Front", "la plume"}, {"Back", "the pen"}}, deckBefore));
         }},
        {"undo the create",
         [&] {
             std::vector<ContentRecord> lines;
             for (const int64_t id : created)
                 lines.push_back(ContentRecord::cardLine(id, "delete", next()));
             write(lines);
         }},
        {"update a reviewed card",
         [&] {
             FieldMap fields = fieldsBefore;
             fields["Back"] += " (again)";
             write(edit(edited, fields, deckBefore));
         }},
        {"undo the update", [&] { write(edit(edited, fieldsBefore, deckBefore)); }},
        {"move it to another top deck", [&] { write(edit(edited, fieldsBefore, otherTop + "::Moved")); }},
        {"undo the move", [&] { write(edit(edited, fieldsBefore, deckBefore)); }},
        {"retire a card its preset balanced against",
         [&] { write({ContentRecord::cardLine(retired, "delete", next())}); }},
        {"restore it (the retirement's undo)",
         [&] { write({ContentRecord::cardLine(retired, "restore", next())}); }},
        {"retire it again (the restore's undo)",
         [&] { write({ContentRecord::cardLine(retired, "delete", next())}); }},
        {"restore it again", [&] { write({ContentRecord::cardLine(retired, "restore", next())}); }},
        {"deck settings",
         [&] {
             ContentRecord line = ContentRecord::deckLine(settingsDeck, "", next());
             line.op.reset();
             line.new_per_day = 7;
             line.walk_new = false;
             write({line});
         }},
        {"undo the settings",
         [&] {
             ContentRecord line = ContentRecord::deckLine(settingsDeck, "", next());
             line.op.reset();
             line.new_per_day = 20;
             line.walk_new = true;
             write({line});
         }},
        {"rename a top deck",
         [&] {
             const double at = next();
             std::vector<ContentRecord> lines =
                 Authoring::renameDeck(renamed, renamed + " Renamed", store->cards, at, store->declaredDecks);
             for (ContentRecord& line :
                  Authoring::renamedDeckSettings(renamed, renamed + " Renamed", store->deckOverrides, at))
                 lines.push_back(std::move(line));
             write(lines);
         }},
        {"undo the rename",
         [&] {
             const double at = next();
             std::vector<ContentRecord> lines =
                 Authoring::renameDeck(renamed + " Renamed", renamed, store->cards, at, store->declaredDecks);
             for (ContentRecord& line :
                  Authoring::renamedDeckSettings(renamed + " Renamed", renamed, store->deckOverrides, at))
                 lines.push_back(std::move(line));
             write(lines);
         }},
        {"answer a card, then retire it",
         [&] {
             store->record(review().at(next()).card(retired).grade(3));
             write({ContentRecord::cardLine(retired, "delete", next())});
         }},
        {"restore it", [&] { write({ContentRecord::cardLine(retired, "restore", next())}); }},
        {"undo an answer",
         [&] {
             const ReviewLogEntry answer = review().at(next()).card(edited).grade(1);
             store->record(answer);
             const ReviewLogEntry cancel = review().at(next()).card(edited).grade(0).overrides(answer.ts);
             ReviewLog::append(cancel, store->logURL);
             ASSERT_TRUE(StoreFold::review(*store, cancel, now));
         }},
    };
    for (const auto& [what, step] : steps) {
        step();
        if (HasFatalFailure()) return;
        expectFresh(what);
        if (HasFatalFailure()) return;
    }
}

TEST_F(StoreFoldTest, WhatOnlyAFreshLoadCanTellIsRefused) {
    const int64_t answered = store->replay.cardID(store->replay.size() - 1);
    const int64_t logged = *store->loggedIDs.begin();
    const struct {
        const char* what;
        std::function<bool(Store&)> fold;
    } cases[] = {
        {"a line not ordered after the log",
         [&](Store& copy) {
             return StoreFold::content(
                 copy, {ContentRecord::cardLine(answered, "delete", copy.latestContentTs - 1)}, now);
         }},
        {"a line folded on another day",
         [&](Store& copy) {
             return StoreFold::content(
                 copy, {ContentRecord::cardLine(answered, "delete", copy.latestContentTs + 1)}, now + 86'400);
         }},
        {"a create of an id the log already names",
         [&](Store& copy) {
             const auto [notetypeID, meta] = basic();
             std::vector<ContentRecord> lines = Authoring::create(card(answered).home_deck, notetypeID, meta,
                                                                  {{"Front", "a"}, {"Back", "b"}},
                                                                  copy.takenIDs(), copy.latestContentTs + 1);
             lines.front().card_id = logged;
             return StoreFold::content(copy, lines, now);
         }},
        {"an undo of an answer that is not the last",
         [&](Store& copy) {
             const size_t earlier = copy.replay.size() - 2;
             return StoreFold::review(
                 copy, review().at(next()).card(copy.replay.cardID(earlier)).grade(0).overrides(copy.replay[earlier].entry->ts), now);
         }},
        {"a regrade rather than an undo",
         [&](Store& copy) {
             const size_t last = copy.replay.size() - 1;
             return StoreFold::review(copy, review().at(next()).card(answered).grade(2).overrides(copy.replay[last].entry->ts), now);
         }},
    };
    for (const auto& refused : cases) {
        Store copy = *store;
        EXPECT_FALSE(refused.fold(copy)) << refused.what;
    }
}

} // namespace
} // namespace vellorin
