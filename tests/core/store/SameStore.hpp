// Two Stores compared whole: what a fold or a change in flight left against a fresh load.
#pragma once

#include "core/store/Store.hpp"

#include <gtest/gtest.h>

namespace vellorin::testing_support {

// The due load without days that count no card: a day that went back to 0 and one never counted are one.
inline Store::DueLoad countedDays(const Store::DueLoad& load) {
    // Days are added only when their count is not 0, so a preset without such a day gets no entry
    // either: {P: {3: 0, 4: 2}} becomes {P: {4: 2}}, and {P: {3: 0}} becomes an empty load.
    Store::DueLoad counted;
    for (const auto& [preset, days] : load)
        for (const auto& [day, count] : days)
            if (count != 0) counted[preset][day] = count;
    return counted;
}

// Compares exactly, with no tolerance for times or memory values. An ASSERT here returns from this
// helper alone, so a test that goes on after it has to ask HasFatalFailure itself.
inline void expectSameStore(const Store& folded, const Store& fresh) {
    EXPECT_EQ(folded.cards, fresh.cards);
    EXPECT_EQ(folded.cardsByID, fresh.cardsByID);
    EXPECT_EQ(folded.deckOverrides, fresh.deckOverrides);
    EXPECT_EQ(folded.declaredDecks, fresh.declaredDecks);
    EXPECT_EQ(folded.deckPresets, fresh.deckPresets);
    EXPECT_EQ(folded.loggedIDs, fresh.loggedIDs);
    EXPECT_EQ(folded.importedLimits, fresh.importedLimits);
    EXPECT_EQ(folded.latestContentTs, fresh.latestContentTs);
    EXPECT_EQ(folded.dayStart, fresh.dayStart);
    // With the sizes equal, finding each fresh card in the folded map is enough: a card that only
    // the folded side holds would leave one of the fresh cards missing.
    ASSERT_EQ(folded.states.size(), fresh.states.size());
    for (const auto& [cardID, state] : fresh.states) {
        const auto same = folded.states.find(cardID);
        ASSERT_TRUE(same != folded.states.end() && same->second == state) << "card " << cardID;
    }
    EXPECT_EQ(folded.appReviews, fresh.appReviews);
    EXPECT_EQ(folded.appLapses, fresh.appLapses);
    EXPECT_EQ(folded.newDoneToday, fresh.newDoneToday);
    EXPECT_EQ(folded.reviewsDoneToday, fresh.reviewsDoneToday);
    // Only the due load is compared after dropping its zeros. The other counters are compared as
    // they stand, so a fold that leaves a 0 where a fresh load has no entry fails there.
    EXPECT_EQ(countedDays(folded.dueLoad), countedDays(fresh.dueLoad));
    ASSERT_EQ(folded.replay.size(), fresh.replay.size());
    // The steps are read by index on both sides, which the size check above allows. The ASSERTs
    // stop at the first step that differs, so one early divergence does not print a failure for
    // each step after it.
    for (size_t k = 0; k < fresh.replay.size(); ++k) {
        ASSERT_EQ(folded.replay.at(k), fresh.replay.at(k)) << "step " << k;
        ASSERT_EQ(folded.replay.cardID(k), fresh.replay.cardID(k)) << "step " << k;
        ASSERT_EQ(folded.replay.grade(k), fresh.replay.grade(k)) << "step " << k;
        ASSERT_EQ(folded.replay.before(k), fresh.replay.before(k)) << "step " << k;
        ASSERT_EQ(folded.replay.after(k), fresh.replay.after(k)) << "step " << k;
        ASSERT_TRUE(folded.replay.loadRead(k) == fresh.replay.loadRead(k)) << "step " << k;
    }
    // Places are compared one by one, so the same states in another order count as a difference.
    ASSERT_EQ(folded.placedStates.size(), fresh.placedStates.size());
    for (size_t place = 0; place < fresh.placedStates.size(); ++place) {
        const Store::PlacedState& left = folded.placedStates[place];
        const Store::PlacedState& right = fresh.placedStates[place];
        EXPECT_TRUE(left.cid == right.cid && left.noted == right.noted && left.hasState == right.hasState &&
                    left.reviewsHere == right.reviewsHere && left.state == right.state)
            << "place " << place;
    }
    // Both sides must hold their places before either is dereferenced below.
    ASSERT_TRUE(folded.topDeckPlaces && fresh.topDeckPlaces);
    EXPECT_EQ(folded.topDeckPlaces->places, fresh.topDeckPlaces->places);
    EXPECT_EQ(folded.topDeckPlaces->names, fresh.topDeckPlaces->names);
    EXPECT_EQ(folded.topDeckPlaces->topDeckOf, fresh.topDeckPlaces->topDeckOf);
    EXPECT_EQ(folded.topDeckPlaces->askable, fresh.topDeckPlaces->askable);
}

} // namespace vellorin::testing_support
