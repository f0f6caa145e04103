// Scheduling by Anki's rules for FSRS, on the shared FSRSCard.
//
// The memory model is FSRS-6 as in FSRSScheduler, but days are collection days (day
// boundaries crossed, not 24-hour periods), steps follow Anki (hard delay, steps that run
// past the day boundary land on the start of a later day, a small seeded spread within
// the day), review intervals keep hard < good < easy and get Anki's fuzz, and intervals
// up to 90 days are balanced against the due load. Every random draw comes from a fresh
// AnkiRandom on the moment's seed, so an answer is the same on every device and replay.
//
// Precision is part of the contract: fuzz ranges, fuzz and load weights are single
// precision, everything else double; rounding is halves away from zero.
#pragma once

#include "engine/AnkiRandom.hpp"
#include "engine/FSRS.hpp"
#include "engine/SchedulerConfig.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace fsrs {

struct AnkiScheduler {
    /// Given d days, the number of cards of the same preset already due on day today + d.
    using LoadFunction = std::function<std::int64_t(std::int64_t)>;

    /// The time of an answer and what the scheduler needs of the collection then.
    struct Moment {
        double now = 0;
        /// Unix seconds of the start of tomorrow.
        double nextDayAt = 0;
        std::int64_t today = 0;
        std::uint64_t seed = 0;
        /// Empty when there is no load balancing.
        LoadFunction load;
        /// Called, without a load, where an interval would have been balanced against one.
        std::function<void()> unbalanced;

        double startOfDay(std::int64_t day) const;
        std::int64_t day(double time) const;
    };

    /// The card stays in (or enters) steps.
    struct Step {
        FSRSState state = FSRSState::learning;
        std::int64_t index = 0;
        std::int64_t seconds = 0;
        double stability = 0;
        double difficulty = 0;
        friend bool operator==(const Step&, const Step&) = default;
    };

    /// The card goes to (or stays in) review.
    struct Review {
        std::int64_t days = 0;
        double stability = 0;
        double difficulty = 0;
        friend bool operator==(const Review&, const Review&) = default;
    };

    /// What one rating would do to a card.
    using Outcome = std::variant<Step, Review>;

    struct Memory {
        double stability = 0;
        double difficulty = 0;
        friend bool operator==(const Memory&, const Memory&) = default;
    };

    /// Whole-day bounds of a fuzzed interval.
    struct FuzzBounds {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        friend bool operator==(const FuzzBounds&, const FuzzBounds&) = default;
    };

    double desiredRetention = 0;
    std::vector<double> learningSteps;
    std::vector<double> relearningSteps;
    std::int64_t maximumInterval = 0;

    /// Throws EngineError (parameterCount) unless `parameters` holds exactly 21 weights.
    AnkiScheduler(std::vector<double> parameters, double desiredRetention, std::vector<double> learningSteps,
                  std::vector<double> relearningSteps, std::int64_t maximumInterval);
    /// The five scheduling fields of a preset; its daily limits are not the scheduler's.
    explicit AnkiScheduler(const SchedulerConfig& config);

    /// The 21 weights, fixed at construction so that the values below follow them.
    const std::vector<double>& parameters() const { return parameters_; }
    /// Minus w20.
    double decay() const { return decay_; }
    /// 0.9^(1 / decay) - 1.
    double factor() const { return factor_; }

    /// The first non-empty stored weight list made into 21 usable weights (17 and 19 are
    /// upgraded), or none when it cannot be. Later lists are never looked at.
    static std::optional<std::vector<double>>
    parametersFromStored(std::span<const std::vector<double>> stored);

    /// The four outcomes, again to easy.
    std::array<Outcome, 4> outcomes(const FSRSCard& card, const Moment& moment) const;
    FSRSCard apply(const Outcome& outcome, const Moment& moment) const;
    FSRSCard answer(const FSRSCard& card, FSRSRating rating, const Moment& moment) const;
    /// Delays for the answer buttons, again to easy, in seconds; steps get no spread.
    std::array<double, 4> nominalSeconds(const FSRSCard& card, const Moment& moment) const;
    /// The ideal interval of a stability, in days, unrounded.
    double interval(double stability) const;
    /// A step delay spread by up to a quarter, at most 300 s; delays outside 0 to 2^32 - 1
    /// and delays too short to spread come back unchanged.
    static std::int64_t learningFuzz(std::int64_t delaySeconds, std::uint64_t seed);

    // The steps of an answer, public so that each can be checked on its own.

    /// Stability and difficulty after `rating`; `card` may be null (a card never rated).
    Memory memory(FSRSRating rating, const FSRSCard* card, std::int64_t elapsedDays) const;
    /// A review interval in days after fuzz and load balancing, at least `atLeast`.
    std::int64_t fuzzed(double interval, std::int64_t atLeast, const Moment& moment) const;
    /// The lowest interval that still passes a review card whose current interval is `cur`;
    /// 0 when the whole fuzz range lies below it.
    std::int64_t keeping(double interval, std::int64_t cur) const;
    static FuzzBounds fuzzRange(float interval, float minimum, float maximum);
    /// Seconds of the hard step at step `index`; none without steps.
    static std::optional<std::int64_t> hardDelay(std::span<const double> steps, std::int64_t index);

private:
    /// The outcomes, or with `only` that grade's: the intervals of the others are not fuzzed, so
    /// the load is read only where that answer depends on it.
    std::array<Outcome, 4> outcomesFor(const FSRSCard& card, const Moment& moment,
                                       std::optional<FSRSRating> only) const;
    /// `fuzzed` drawing from `fresh`, a generator in the state of a new one from the seed.
    std::int64_t fuzzedWith(double interval, std::int64_t atLeast, const Moment& moment,
                            const AnkiRandom& fresh) const;

private:
    std::vector<double> parameters_;
    double decay_ = 0;
    double factor_ = 0;
};

} // namespace fsrs
