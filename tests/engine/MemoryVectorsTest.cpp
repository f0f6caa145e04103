// Memory updates of both schedulers against exact values from an independent reference
// (memory_vectors.py beside this file). Equal to the last bit: the order of operations
// is part of what makes two devices agree.
#include "engine/AnkiScheduler.hpp"
#include "engine/FSRS.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fsrs::AnkiScheduler;
using fsrs::FSRSCard;
using fsrs::FSRSRating;
using fsrs::FSRSScheduler;
using fsrs::FSRSState;

// Replays fixed memory states through both schedulers and compares the new stability and
// difficulty bit for bit. A row holds the state before the review, the days since the last one,
// the rating, and the two expected results. The plain scheduler is tested through a full review,
// where elapsed days come from the card's timestamps; the Anki one through its memory call, which
// takes the days as an argument. Both tables rest on the default weights and a retention of 0.9,
// so changing either the weights or the order of the arithmetic means regenerating them.
struct MemoryCase {
    double stability;
    double difficulty;
    // Zero selects the same-day formula; the other rows use the long-term one.
    int elapsedDays;
    // The raw rating, 1 for again to 4 for easy, cast to the enum without a check, so a row must
    // stay in that range.
    int rating;
    // Written as hexadecimal floats, which name one exact double with no decimal rounding:
    // 0x1.273b645a1cac1p+1 is the double for 2.3065.
    double nextStability;
    double nextDifficulty;
};

// Output of memory_vectors.py.
const std::vector<MemoryCase> kPlain = {
    {2.3065, 2.1181, 0, 1, 0x1.8cd7cecc09fcfp-1, 0x1.d93f82f3b1afcp+2},
    {2.3065, 2.1181, 0, 2, 0x1.55584ebddb05ap+0, 0x1.302eca508c571p+2},
    {2.3065, 2.1181, 0, 3, 0x1.273b645a1cac1p+1, 0x1.0e3c235acdfcbp+1},
    {2.3065, 2.1181, 0, 4, 0x1.f9184cb9169d1p+1, 0x1.0000000000000p+0},
    {3.7, 6.2, 2, 1, 0x1.7a8a7e9ece073p-1, 0x1.178ee7288de76p+3},
    {3.7, 6.2, 2, 2, 0x1.a603377da291ep+2, 0x1.dd9b6c6192949p+2},
    {3.7, 6.2, 2, 3, 0x1.10626f134ce90p+3, 0x1.8c190a72095a4p+2},
    {3.7, 6.2, 2, 4, 0x1.96cc2e74c5bd1p+3, 0x1.3a96a882801fep+2},
    {12.116, 5.61, 14, 1, 0x1.8c49cad318476p+0, 0x1.115a3c97e74ccp+3},
    {12.116, 5.61, 14, 2, 0x1.b92b5e263a803p+4, 0x1.c48a4f74ae0b8p+2},
    {12.116, 5.61, 14, 3, 0x1.2e8af0cb928dcp+5, 0x1.666025b98d7d5p+2},
    {12.116, 5.61, 14, 4, 0x1.e2061a6851abep+5, 0x1.0835fbfe6cef2p+2},
    {45.0, 8.9, 60, 1, 0x1.5fdc7fbbe7c16p+1, 0x1.33f512154b956p+3},
    {45.0, 8.9, 60, 2, 0x1.033b83629addbp+6, 0x1.2828efb2a0248p+3},
    {45.0, 8.9, 60, 3, 0x1.37bf289e82a87p+6, 0x1.1c5ccd4ff4b3ap+3},
    {45.0, 8.9, 60, 4, 0x1.aabf9870c2472p+6, 0x1.1090aaed4942dp+3},
    {0.4, 9.5, 1, 1, 0x1.45f035eac7e8cp-3, 0x1.3a44a9d82066bp+3},
    {0.4, 9.5, 1, 2, 0x1.9c867af185634p-1, 0x1.34e7e0085e1c2p+3},
    {0.4, 9.5, 1, 3, 0x1.1319f923ca7c5p+0, 0x1.2f8b16389bd19p+3},
    {0.4, 9.5, 1, 4, 0x1.a9da41653818cp+0, 0x1.2a2e4c68d986fp+3},
    {250.0, 1.3, 31, 1, 0x1.3ae2f5b751de6p+2, 0x1.c809ca383273dp+2},
    {250.0, 1.3, 31, 2, 0x1.2f2067e6e4dd5p+8, 0x1.0d6cc193c91d8p+2},
    {250.0, 1.3, 31, 3, 0x1.5256936589271p+8, 0x1.4b3ee3bd7f1cap+0},
    {250.0, 1.3, 31, 4, 0x1.9f72d6c5d21a1p+8, 0x1.0000000000000p+0},
};

// Needs its own table. On the same day, hard leaves the stability at 2.3065 here, where the plain
// scheduler lowers it to about 1.33. The remaining differences are at most two units in the last
// place, which an exact comparison still notices.
const std::vector<MemoryCase> kAnki = {
    {2.3065, 2.1181, 0, 1, 0x1.8cd7cecc09fcfp-1, 0x1.d93f82f3b1afcp+2},
    {2.3065, 2.1181, 0, 2, 0x1.273b645a1cac1p+1, 0x1.302eca508c571p+2},
    {2.3065, 2.1181, 0, 3, 0x1.273b645a1cac1p+1, 0x1.0e3c235acdfcbp+1},
    {2.3065, 2.1181, 0, 4, 0x1.f9184cb9169d1p+1, 0x1.0000000000000p+0},
    {3.7, 6.2, 2, 1, 0x1.7a8a7e9ece073p-1, 0x1.178ee7288de77p+3},
    {3.7, 6.2, 2, 2, 0x1.a603377da291ep+2, 0x1.dd9b6c6192949p+2},
    {3.7, 6.2, 2, 3, 0x1.10626f134ce90p+3, 0x1.8c190a72095a4p+2},
    {3.7, 6.2, 2, 4, 0x1.96cc2e74c5bd1p+3, 0x1.3a96a882801fep+2},
    {12.116, 5.61, 14, 1, 0x1.8c49cad318474p+0, 0x1.115a3c97e74cdp+3},
    {12.116, 5.61, 14, 2, 0x1.b92b5e263a803p+4, 0x1.c48a4f74ae0b8p+2},
    {12.116, 5.61, 14, 3, 0x1.2e8af0cb928dcp+5, 0x1.666025b98d7d5p+2},
    {12.116, 5.61, 14, 4, 0x1.e2061a6851abep+5, 0x1.0835fbfe6cef2p+2},
    {45.0, 8.9, 60, 1, 0x1.5fdc7fbbe7c16p+1, 0x1.33f512154b956p+3},
    {45.0, 8.9, 60, 2, 0x1.033b83629addbp+6, 0x1.2828efb2a0248p+3},
    {45.0, 8.9, 60, 3, 0x1.37bf289e82a87p+6, 0x1.1c5ccd4ff4b3bp+3},
    {45.0, 8.9, 60, 4, 0x1.aabf9870c2472p+6, 0x1.1090aaed4942dp+3},
    {0.4, 9.5, 1, 1, 0x1.45f035eac7e8cp-3, 0x1.3a44a9d82066cp+3},
    {0.4, 9.5, 1, 2, 0x1.9c867af185634p-1, 0x1.34e7e0085e1c2p+3},
    {0.4, 9.5, 1, 3, 0x1.1319f923ca7c5p+0, 0x1.2f8b16389bd19p+3},
    {0.4, 9.5, 1, 4, 0x1.a9da41653818cp+0, 0x1.2a2e4c68d9870p+3},
    {250.0, 1.3, 31, 1, 0x1.3ae2f5b751de6p+2, 0x1.c809ca383273dp+2},
    {250.0, 1.3, 31, 2, 0x1.2f2067e6e4dd5p+8, 0x1.0d6cc193c91d8p+2},
    {250.0, 1.3, 31, 3, 0x1.5256936589271p+8, 0x1.4b3ee3bd7f1cbp+0},
    {250.0, 1.3, 31, 4, 0x1.9f72d6c5d21a1p+8, 0x1.0000000000000p+0},
};

// The order of the weights must be kept, as the formulas pick them by position.
std::vector<double> defaultWeights() {
    return {FSRSScheduler::defaultParameters.begin(), FSRSScheduler::defaultParameters.end()};
}

// A whole number of seconds far below 2^53, so taking whole days off it is exact and adds no error
// to the elapsed time.
constexpr double kNow = 1'790'000'000.0;

TEST(MemoryVectors, PlainSchedulerReviewCards) {
    // Steps, maximum interval and fuzzing shape the due time, which this test does not compare.
    const FSRSScheduler scheduler(defaultWeights(), 0.9, {60}, {600}, 36500, fsrs::Fuzzing::off);
    for (const MemoryCase& c : kPlain) {
        SCOPED_TRACE(::testing::Message()
                     << c.stability << " " << c.difficulty << " " << c.elapsedDays << " " << c.rating);
        // Turns the day count back into a timestamp: 14 days puts the last review 1,209,600
        // seconds earlier, and 0 days puts it at the review itself.
        const double lastReview = kNow - c.elapsedDays * 86400.0;
        const FSRSCard card(FSRSState::review, std::nullopt, c.stability, c.difficulty, kNow, lastReview);
        const FSRSCard next = scheduler.review(card, static_cast<FSRSRating>(c.rating), kNow);
        // The card's fields are optional, and an empty one compares unequal to a number, so a
        // missing result fails here as well.
        EXPECT_EQ(next.stability, c.nextStability);
        EXPECT_EQ(next.difficulty, c.nextDifficulty);
    }
}

TEST(MemoryVectors, AnkiSchedulerMemory) {
    const AnkiScheduler scheduler(defaultWeights(), 0.9, {60}, {600}, 36500);
    for (const MemoryCase& c : kAnki) {
        SCOPED_TRACE(::testing::Message()
                     << c.stability << " " << c.difficulty << " " << c.elapsedDays << " " << c.rating);
        // The last review is kNow in all rows, even those with 60 elapsed days. The expected
        // values therefore hold only if the days come from the argument below and not from the
        // card.
        const FSRSCard card(FSRSState::review, std::nullopt, c.stability, c.difficulty, kNow, kNow);
        // The card is passed by address, so it has to outlive the call. The result carries the
        // memory values alone, without state or due time.
        const AnkiScheduler::Memory memory =
            scheduler.memory(static_cast<FSRSRating>(c.rating), &card, c.elapsedDays);
        EXPECT_EQ(memory.stability, c.nextStability);
        EXPECT_EQ(memory.difficulty, c.nextDifficulty);
    }
}

} // namespace
