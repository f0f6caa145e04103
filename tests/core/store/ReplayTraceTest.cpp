// A copy of the replay trace shares the steps so far with the trace it was
// taken from: whatever either side then answers again, adds or takes back,
// the other reads its own steps as they were.
#include "core/store/ReplayTrace.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorin {
namespace {

fsrs::FSRSCard stateDue(double due) {
    fsrs::FSRSCard card;
    card.state = fsrs::FSRSState::review;
    card.due = due;
    card.stability = due / 10;
    card.difficulty = 5;
    card.lastReview = due - 86'400;
    return card;
}

// A step given whole, as an answer recorded in a session.
ReplayStep given(double at, double dueAfter) {
    auto entry = std::make_shared<ReviewLogEntry>();
    entry->ts = at;
    entry->card_id = CardID(7);
    entry->final_grade = 3;
    return {entry, at, stateDue(dueAfter - 1), stateDue(dueAfter)};
}

// The load's days an answer given again read.
constexpr ReplayTrace::LoadRead readAgain{40, 60};

// What a reader sees of every step: its time, state before and state after (as their due times), and
// the load's days its answer read.
std::vector<std::vector<double>> seen(const ReplayTrace& trace) {
    std::vector<std::vector<double>> steps;
    for (size_t k = 0; k < trace.size(); ++k)
        steps.push_back({trace.at(k), trace.before(k).due, trace.after(k).due,
                         static_cast<double>(trace.loadRead(k).first), static_cast<double>(trace.loadRead(k).last)});
    return steps;
}

// Four answers of one card as the load answers them (each step's before is the previous one's after), then one given.
ReplayTrace loaded() {
    ReplayTrace trace;
    uint32_t previous = trace.startedAt(stateDue(100));
    for (int k = 0; k < 4; ++k)
        previous = trace.answered(k, 10.0 + k, previous, stateDue(100 + k), stateDue(101 + k),
                                  {static_cast<uint8_t>(k), static_cast<uint8_t>(k + 2)});
    trace.push_back(given(20, 200));
    return trace;
}

TEST(ReplayTraceTest, ACopyAndItsOriginalEachKeepTheirOwnSteps) {
    using Change = std::function<void(ReplayTrace&)>;
    const Change answerAgainALoadedStep = [](ReplayTrace& trace) { trace.answerAgain(1, stateDue(101), stateDue(555), readAgain); };
    const Change answerAgainTheGivenStep = [](ReplayTrace& trace) { trace.answerAgain(4, stateDue(666), stateDue(777), readAgain); };
    const Change addAnAnswer = [](ReplayTrace& trace) { trace.push_back(given(30, 300)); };
    const Change takeBackTwo = [](ReplayTrace& trace) {
        trace.pop_back();
        trace.pop_back();
    };
    const Change takeBackTwoAndAddOne = [&](ReplayTrace& trace) {
        takeBackTwo(trace);
        trace.push_back(given(40, 400));
    };
    const Change answerAgainThenTakeItBack = [](ReplayTrace& trace) {
        trace.answerAgain(4, stateDue(666), stateDue(777), readAgain);
        trace.answerAgain(3, stateDue(103), stateDue(888), readAgain);
        trace.pop_back();
        trace.pop_back();
        trace.push_back(given(50, 500));
    };
    struct Case {
        const char* name;
        Change onCopy;
        Change onOriginal;
    };
    for (const Case& example : {
             Case{"the copy answers a loaded step again", answerAgainALoadedStep, {}},
             Case{"the original answers a loaded step again", {}, answerAgainALoadedStep},
             Case{"both answer steps again", answerAgainALoadedStep, answerAgainTheGivenStep},
             Case{"each adds an answer", addAnAnswer, addAnAnswer},
             Case{"the copy takes back steps it shares, then adds one", takeBackTwoAndAddOne, addAnAnswer},
             Case{"the original takes back steps it shares, then adds one", addAnAnswer, takeBackTwoAndAddOne},
             Case{"a step answered again, then taken back, then another added", answerAgainThenTakeItBack,
                  answerAgainALoadedStep},
         }) {
        SCOPED_TRACE(example.name);
        // Each side's changes, made on a trace of its own, are what it must read.
        ReplayTrace aloneCopy = loaded();
        ReplayTrace aloneOriginal = loaded();
        if (example.onCopy) example.onCopy(aloneCopy);
        if (example.onOriginal) example.onOriginal(aloneOriginal);

        ReplayTrace original = loaded();
        ReplayTrace copy = original;
        if (example.onCopy) example.onCopy(copy);
        if (example.onOriginal) example.onOriginal(original);
        EXPECT_EQ(seen(copy), seen(aloneCopy));
        EXPECT_EQ(seen(original), seen(aloneOriginal));
        // A copy of a copy shares again what its source holds by then.
        ReplayTrace again = copy;
        again.answerAgain(0, stateDue(100), stateDue(999), readAgain);
        EXPECT_EQ(seen(copy), seen(aloneCopy));
        EXPECT_EQ(again.after(0).due, 999);
        EXPECT_EQ(again.before(1).due, 999);
    }
}

TEST(ReplayTraceTest, AStepAnsweredAgainIsTheNextStepsStateBefore) {
    ReplayTrace original = loaded();
    ReplayTrace copy = original;
    copy.answerAgain(2, stateDue(102), stateDue(432), readAgain);
    EXPECT_EQ(copy.after(2).due, 432);
    EXPECT_EQ(copy.before(3).due, 432);
    EXPECT_EQ(original.before(3).due, 103);
    // Once the copy is the only holder, it writes in place and reads the same.
    original = ReplayTrace();
    copy.answerAgain(2, stateDue(102), stateDue(433), readAgain);
    copy.answerAgain(1, stateDue(101), stateDue(321), readAgain);
    EXPECT_EQ(copy.before(3).due, 433);
    EXPECT_EQ(copy.before(2).due, 321);
}

} // namespace
} // namespace vellorin
