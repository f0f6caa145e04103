// FSRS-6 memory model and the plain scheduler built on it.
//
// A card's scheduling state (FSRSCard) is shared by both schedulers of the engine;
// FSRSScheduler moves it one review at a time: first the memory (stability and
// difficulty), then the next state and step, then the due time. Everything is double
// precision with halves rounded to even, so that two devices replaying the same
// reviews agree bit for bit (the library is built without fused multiply-add).
// Times are Unix seconds, stabilities and intervals days, step delays seconds.
//
// The JSON form of FSRSCard belongs to the collection layer: the engine does no I/O.
#pragma once

#include "engine/SchedulerConfig.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fsrs {

/// Times are seconds and intervals days: the length of a day between them.
inline constexpr double secondsPerDay = 86400.0;

/// The learner's answer; the raw values are those written in review logs.
enum class FSRSRating : int { again = 1, hard = 2, good = 3, easy = 4 };

enum class FSRSState : int { learning = 1, review = 2, relearning = 3 };

/// 1 to 4 give the four ratings; any other value gives none.
std::optional<FSRSRating> ratingFromRaw(std::int64_t raw);
/// 1 to 3 give the three states; any other value gives none.
std::optional<FSRSState> stateFromRaw(std::int64_t raw);

constexpr int rawValue(FSRSRating rating) {
    return static_cast<int>(rating);
}
constexpr int rawValue(FSRSState state) {
    return static_cast<int>(state);
}

/// One card's scheduling state.
struct FSRSCard {
    FSRSState state = FSRSState::learning;
    /// Index into the learning steps (learning) or relearning steps (relearning).
    std::optional<std::int64_t> step;
    /// Days; absent until the first review.
    std::optional<double> stability;
    /// 1 to 10; absent until the first review.
    std::optional<double> difficulty;
    double due = 0;
    std::optional<double> lastReview;

    /// A new card: learning, step 0, no memory, due at 0.
    FSRSCard() : step(0) {}
    /// A learning card given no step starts at step 0. A reader that must keep an absent
    /// step as written sets `step` after construction.
    FSRSCard(FSRSState state, std::optional<std::int64_t> step, std::optional<double> stability,
             std::optional<double> difficulty, double due, std::optional<double> lastReview = std::nullopt);

    friend bool operator==(const FSRSCard&, const FSRSCard&) = default;
};

/// Whether review intervals get a random spread.
enum class Fuzzing { off, on };

/// A uniform draw in [0, 1).
using UnitRandom = std::function<double()>;

/// The system's unseeded source: 53 random bits scaled by 2^-53, one generator per thread.
double systemUnitRandom();

/// FSRS-6 with learning and relearning steps and optional fuzz. A plain value; its
/// weights are set at construction only.
///
/// Cards that break the preconditions (a review or relearning card without memory, a
/// step missing where steps exist, a negative step) are not refused: a card without
/// stability or difficulty gets the initial memory whatever its state, and a missing or
/// negative step counts as step 0.
struct FSRSScheduler {
    static constexpr double stabilityMin = 0.001;
    static constexpr double minDifficulty = 1;
    static constexpr double maxDifficulty = 10;
    /// The published FSRS-6 default weights, w0 to w20.
    static constexpr std::array<double, 21> defaultParameters = {
        0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001,  1.8722, 0.1666, 0.796,
        1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

    double desiredRetention = 0;
    std::vector<double> learningSteps;
    std::vector<double> relearningSteps;
    std::int64_t maximumInterval = 0;
    bool enableFuzzing = false;
    /// Where the fuzz draws from; tests inject a scripted source.
    UnitRandom unitRandom = systemUnitRandom;

    /// Throws EngineError (parameterCount) unless `parameters` holds exactly 21 weights.
    FSRSScheduler(std::vector<double> parameters, double desiredRetention, std::vector<double> learningSteps,
                  std::vector<double> relearningSteps, std::int64_t maximumInterval, Fuzzing fuzzing);
    /// The five scheduling fields of a preset; its daily limits are not the scheduler's.
    FSRSScheduler(const SchedulerConfig& config, Fuzzing fuzzing);

    /// The 21 weights, fixed at construction so that the values below follow them.
    const std::vector<double>& parameters() const { return parameters_; }
    /// Minus w20.
    double decay() const { return decay_; }
    /// 0.9^(1 / decay) - 1.
    double factor() const { return factor_; }

    /// Probability of recall at `at`; 0 for a card without last review or a positive stability.
    double retrievability(const FSRSCard& card, double at) const;
    /// The card after a review at `at`.
    FSRSCard review(const FSRSCard& card, FSRSRating rating, double at) const;

    // The steps of a review, public so that each can be checked on its own.

    /// Whole days between two times taken to the microsecond, rounded toward minus infinity.
    static std::int64_t wholeDays(double from, double to);
    /// Stability after a second review on the same day.
    double shortTermStability(double stability, FSRSRating rating) const;
    double nextDifficulty(double difficulty, FSRSRating rating) const;
    /// Stability after a review `retrievability` into the forgetting curve; `difficulty` is
    /// the one before this review's update.
    double nextStability(double difficulty, double stability, double retrievability, FSRSRating rating) const;
    /// The interval that brings recall down to the desired retention, 1 to maximumInterval days.
    std::int64_t nextIntervalDays(double stability) const;
    /// A review delay in seconds spread at random; delays under 3 days come back unchanged.
    double fuzzedInterval(double delaySeconds) const;

private:
    std::vector<double> parameters_;
    double decay_ = 0;
    double factor_ = 0;
};

} // namespace fsrs
