// Small in-memory collections for the store's tests: cards, states and a
// Store built around them without any file.
#pragma once

#include "core/store/Store.hpp"
#include "tests/core/collection/ReviewLine.hpp"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace vellorin::testing_support {

inline fsrs::SchedulerConfig defaultPreset() {
    fsrs::SchedulerConfig config;
    config.parameters.assign(fsrs::FSRSScheduler::defaultParameters.begin(),
                             fsrs::FSRSScheduler::defaultParameters.end());
    config.desiredRetention = 0.9;
    config.learningSteps = {60, 600};
    config.relearningSteps = {600};
    config.maximumInterval = 36500;
    return config;
}

// A present, askable card that was reviewed once before import.
inline BundleCard makeCard(int64_t cid, std::string deck, int64_t reviews = 1) {
    BundleCard card;
    card.cid = cid;
    card.nid = cid;
    card.home_deck = std::move(deck);
    card.notetype = "Basic";
    card.spoken_question = "question " + std::to_string(cid);
    card.expected_answer = "answer " + std::to_string(cid);
    card.voice_eligible = true;
    card.reviews = reviews;
    return card;
}

inline fsrs::FSRSCard reviewState(double due, double lastReview, double stability = 10,
                                  double difficulty = 5) {
    return fsrs::FSRSCard(fsrs::FSRSState::review, std::nullopt, stability, difficulty, due, lastReview);
}

inline fsrs::FSRSCard learningState(double due, std::optional<double> lastReview,
                                    fsrs::FSRSState state = fsrs::FSRSState::learning) {
    return fsrs::FSRSCard(state, 0, lastReview ? std::optional<double>(2.0) : std::nullopt,
                          lastReview ? std::optional<double>(5.0) : std::nullopt, due, lastReview);
}

inline fsrs::FSRSCard newState(double due = 0) {
    return fsrs::FSRSCard(fsrs::FSRSState::learning, 0, {}, {}, due);
}

// A Store over the cards with the given states (every card without one gets a new state).
inline Store makeStore(std::vector<BundleCard> cards,
                       std::vector<std::pair<int64_t, fsrs::FSRSCard>> states = {},
                       double crt = 1'700'000'000) {
    const fsrs::SchedulerConfig preset = defaultPreset();
    Store store(fsrs::FSRSScheduler(preset, fsrs::Fuzzing::off), fsrs::AnkiScheduler(preset));
    store.deck = "collection";
    store.crt = crt;
    store.dayStart = crt;
    store.cards = std::move(cards);
    for (size_t i = 0; i < store.cards.size(); ++i)
        store.cardsByID.try_emplace(store.cards[i].cid, i);
    for (auto& [cid, state] : states)
        store.states.insert_or_assign(cid, state);
    for (const BundleCard& card : store.cards)
        store.states.try_emplace(card.cid, newState());
    return store;
}

inline std::vector<int64_t> ids(const std::vector<BundleCard>& cards) {
    std::vector<int64_t> out;
    for (const BundleCard& card : cards)
        out.push_back(card.cid);
    return out;
}

// What two stores of one collection must agree on beyond their cards, states
// and trace: the app's counters, the due load and today's counts.
inline void expectSameCounts(const Store& store, const Store& expected) {
    EXPECT_EQ(store.appReviews, expected.appReviews);
    EXPECT_EQ(store.appLapses, expected.appLapses);
    // Days that went back to 0 are kept alike.
    EXPECT_EQ(store.dueLoad, expected.dueLoad);
    EXPECT_EQ(store.newDoneToday, expected.newDoneToday);
    EXPECT_EQ(store.reviewsDoneToday, expected.reviewsDoneToday);
}

} // namespace vellorin::testing_support
