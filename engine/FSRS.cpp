// FSRS-6 reviews in double precision. The formulas keep the order of operations of the
// published model: reordering a product changes the last bit, and schedules must agree
// across devices.
#include "engine/FSRS.hpp"

#include "engine/EngineError.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>

namespace fsrs {

namespace {

constexpr std::int64_t microsecondsPerDay = 86'400'000'000;

/// Nearest whole number, halves to even, independent of the floating-point environment.
double roundHalfEven(double x) {
    double r = std::round(x);
    if (std::fabs(r - x) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

double clampDifficulty(double d) {
    return std::clamp(d, FSRSScheduler::minDifficulty, FSRSScheduler::maxDifficulty);
}

} // namespace

std::optional<FSRSRating> ratingFromRaw(std::int64_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<FSRSRating>(raw);
}

std::optional<FSRSState> stateFromRaw(std::int64_t raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<FSRSState>(raw);
}

FSRSCard::FSRSCard(FSRSState state, std::optional<std::int64_t> step, std::optional<double> stability,
                   std::optional<double> difficulty, double due, std::optional<double> lastReview)
    : state(state), step(step), stability(stability), difficulty(difficulty), due(due),
      lastReview(lastReview) {
    if (state == FSRSState::learning && !step) this->step = 0;
}

double systemUnitRandom() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return static_cast<double>(generator() >> 11) * 0x1p-53;
}

FSRSScheduler::FSRSScheduler(std::vector<double> parameters, double desiredRetention,
                             std::vector<double> learningSteps, std::vector<double> relearningSteps,
                             std::int64_t maximumInterval, Fuzzing fuzzing)
    : parameters_(std::move(parameters)), desiredRetention(desiredRetention),
      learningSteps(std::move(learningSteps)), relearningSteps(std::move(relearningSteps)),
      maximumInterval(maximumInterval), enableFuzzing(fuzzing == Fuzzing::on) {
    if (parameters_.size() != 21) {
        throw EngineError(EngineError::Kind::parameterCount,
                          "FSRS scheduler needs exactly 21 parameters, got " +
                              std::to_string(parameters_.size()));
    }
    decay_ = -parameters_[20];
    factor_ = std::pow(0.9, 1.0 / decay_) - 1.0;
}

FSRSScheduler::FSRSScheduler(const SchedulerConfig& config, Fuzzing fuzzing)
    : FSRSScheduler(config.parameters, config.desiredRetention, config.learningSteps, config.relearningSteps,
                    config.maximumInterval, fuzzing) {}

std::int64_t FSRSScheduler::wholeDays(double from, double to) {
    const auto fromUs = static_cast<std::int64_t>(roundHalfEven(from * 1e6));
    const auto toUs = static_cast<std::int64_t>(roundHalfEven(to * 1e6));
    const std::int64_t diff = toUs - fromUs;
    std::int64_t days = diff / microsecondsPerDay;
    if (diff % microsecondsPerDay != 0 && diff < 0) --days;
    return days;
}

double FSRSScheduler::retrievability(const FSRSCard& card, double at) const {
    if (!card.lastReview || !card.stability || !(*card.stability > 0)) return 0;
    const auto t = static_cast<double>(std::max<std::int64_t>(0, wholeDays(*card.lastReview, at)));
    return std::pow(1.0 + factor_ * t / *card.stability, decay_);
}

double FSRSScheduler::shortTermStability(double stability, FSRSRating rating) const {
    const auto& w = parameters_;
    const double g = rawValue(rating);
    double increase = std::exp(w[17] * (g - 3.0 + w[18])) * std::pow(stability, -w[19]);
    if (rating == FSRSRating::good || rating == FSRSRating::easy) increase = std::max(increase, 1.0);
    return std::max(stability * increase, stabilityMin);
}

double FSRSScheduler::nextDifficulty(double difficulty, FSRSRating rating) const {
    const auto& w = parameters_;
    const double g = rawValue(rating);
    const double delta = -w[6] * (g - 3.0);
    const double damped = difficulty + (10.0 - difficulty) * delta / 9.0;
    const double target = w[4] - std::exp(3.0 * w[5]) + 1.0;
    return clampDifficulty(w[7] * target + (1.0 - w[7]) * damped);
}

double FSRSScheduler::nextStability(double difficulty, double stability, double retrievability,
                                    FSRSRating rating) const {
    const auto& w = parameters_;
    const double d = difficulty;
    const double s = stability;
    const double r = retrievability;
    if (rating == FSRSRating::again) {
        const double longTerm =
            w[11] * std::pow(d, -w[12]) * (std::pow(s + 1.0, w[13]) - 1.0) * std::exp((1.0 - r) * w[14]);
        const double shortTerm = s / std::exp(w[17] * w[18]);
        return std::max(std::min(longTerm, shortTerm), stabilityMin);
    }
    const double hard = rating == FSRSRating::hard ? w[15] : 1.0;
    const double easy = rating == FSRSRating::easy ? w[16] : 1.0;
    const double next = s * (1.0 + std::exp(w[8]) * (11.0 - d) * std::pow(s, -w[9]) *
                                       (std::exp((1.0 - r) * w[10]) - 1.0) * hard * easy);
    return std::max(next, stabilityMin);
}

std::int64_t FSRSScheduler::nextIntervalDays(double stability) const {
    const double ideal = stability / factor_ * (std::pow(desiredRetention, 1.0 / decay_) - 1.0);
    double days = roundHalfEven(ideal);
    // Written so that a NaN lands on 1 rather than in an undefined conversion.
    if (!(days >= 1.0)) days = 1.0;
    days = std::min(days, static_cast<double>(maximumInterval));
    return static_cast<std::int64_t>(days);
}

double FSRSScheduler::fuzzedInterval(double delaySeconds) const {
    const double d = std::floor(delaySeconds / secondsPerDay);
    if (d < 3.0) return delaySeconds;
    const double delta = 1.0 + 0.15 * std::max(std::min(d, 7.0) - 2.5, 0.0) +
                         0.1 * std::max(std::min(d, 20.0) - 7.0, 0.0) + 0.05 * std::max(d - 20.0, 0.0);
    const double maximum = static_cast<double>(maximumInterval);
    double lo = roundHalfEven(d - delta);
    double hi = roundHalfEven(d + delta);
    lo = std::max(lo, 2.0);
    hi = std::min(hi, maximum);
    lo = std::min(lo, hi);
    const double u = unitRandom();
    // The top can round to hi + 1; the maximum still holds.
    const double days = std::min(roundHalfEven(u * (hi - lo + 1.0) + lo), maximum);
    return days * secondsPerDay;
}

FSRSCard FSRSScheduler::review(const FSRSCard& card, FSRSRating rating, double at) const {
    const auto& w = parameters_;
    const int g = rawValue(rating);

    double stability;
    double difficulty;
    if (!card.stability || !card.difficulty) {
        stability = std::max(w[static_cast<std::size_t>(g - 1)], stabilityMin);
        difficulty = clampDifficulty(w[4] - std::exp(w[5] * (g - 1)) + 1.0);
    } else {
        if (card.lastReview && wholeDays(*card.lastReview, at) <= 0) {
            stability = shortTermStability(*card.stability, rating);
        } else {
            stability = nextStability(*card.difficulty, *card.stability, retrievability(card, at), rating);
        }
        difficulty = nextDifficulty(*card.difficulty, rating);
    }

    FSRSCard next = card;
    next.stability = stability;
    next.difficulty = difficulty;
    next.lastReview = at;

    const auto reviewDelay = [&] {
        const double delay = static_cast<double>(nextIntervalDays(stability)) * secondsPerDay;
        return enableFuzzing ? fuzzedInterval(delay) : delay;
    };
    const auto graduate = [&] {
        next.state = FSRSState::review;
        next.step = std::nullopt;
        next.due = at + reviewDelay();
        return next;
    };
    const auto stayAt = [&](std::int64_t step, double delaySeconds) {
        next.step = step;
        next.due = at + delaySeconds;
        return next;
    };

    if (card.state == FSRSState::review) {
        if (rating == FSRSRating::again && !relearningSteps.empty()) {
            next.state = FSRSState::relearning;
            return stayAt(0, relearningSteps[0]);
        }
        // Stays in review with its step as it was.
        next.due = at + reviewDelay();
        return next;
    }

    const auto& steps = card.state == FSRSState::learning ? learningSteps : relearningSteps;
    const auto n = static_cast<std::int64_t>(steps.size());
    const std::int64_t s = std::max<std::int64_t>(card.step.value_or(0), 0);
    if (n == 0) return graduate();
    if (rating != FSRSRating::again && s >= n) return graduate();
    switch (rating) {
    case FSRSRating::again:
        return stayAt(0, steps[0]);
    case FSRSRating::hard:
        if (s == 0) return stayAt(0, n == 1 ? steps[0] * 1.5 : (steps[0] + steps[1]) / 2.0);
        return stayAt(s, steps[static_cast<std::size_t>(s)]);
    case FSRSRating::good:
        if (s + 1 < n) return stayAt(s + 1, steps[static_cast<std::size_t>(s + 1)]);
        return graduate();
    case FSRSRating::easy:
        return graduate();
    }
    return graduate();
}

} // namespace fsrs
