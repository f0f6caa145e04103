// Anki-compatible answers. Products and sums keep the order of Anki's own formulas, and
// each single-precision step converts exactly where the rules say, because a schedule
// must come out the same to the second on every device.
#include "engine/AnkiScheduler.hpp"

#include "engine/AnkiRandom.hpp"
#include "engine/EngineError.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <utility>

namespace fsrs {

namespace {

constexpr std::int64_t wholeSecondsPerDay = 86400;
constexpr double stabilityFloor = 0.001;
constexpr double stabilityCeiling = 36500.0;

// Load balancing covers intervals up to 90 days, whose fuzz range spans at most 15 days.
constexpr std::size_t maxBalancedDays = 32;

std::int64_t truncated(double x) {
    return static_cast<std::int64_t>(x);
}

/// Whole seconds from the start of `now`'s second to the next day boundary.
std::int64_t secondsLeftToday(const AnkiScheduler::Moment& moment) {
    return truncated(std::trunc(moment.nextDayAt)) - truncated(std::floor(moment.now));
}

/// A generator from `seed` with its first block already computed and none of it handed
/// out: a copy draws exactly what a new generator from the seed would. The intervals of
/// one answer share a seed, so they share this block instead of computing it each time.
AnkiRandom primedGenerator(std::uint64_t seed) {
    AnkiRandom random(seed);
    random.nextU32();
    random.index = 0;
    return random;
}

/// Day boundaries crossed since the last review.
std::int64_t elapsedDays(const FSRSCard& card, const AnkiScheduler::Moment& moment) {
    if (!card.lastReview) return 0;
    const std::int64_t seconds =
        truncated(std::trunc(moment.nextDayAt)) - truncated(std::floor(*card.lastReview));
    return std::max<std::int64_t>(seconds, 0) / wholeSecondsPerDay;
}

} // namespace

double AnkiScheduler::Moment::startOfDay(std::int64_t day) const {
    return nextDayAt + static_cast<double>(day - today - 1) * secondsPerDay;
}

std::int64_t AnkiScheduler::Moment::day(double time) const {
    return today + truncated(std::floor((time - nextDayAt) / secondsPerDay)) + 1;
}

AnkiScheduler::AnkiScheduler(std::vector<double> parameters, double desiredRetention,
                             std::vector<double> learningSteps, std::vector<double> relearningSteps,
                             std::int64_t maximumInterval)
    : parameters_(std::move(parameters)), desiredRetention(desiredRetention),
      learningSteps(std::move(learningSteps)), relearningSteps(std::move(relearningSteps)),
      maximumInterval(maximumInterval) {
    if (parameters_.size() != 21) {
        throw EngineError(EngineError::Kind::parameterCount,
                          "Anki scheduler needs exactly 21 parameters, got " +
                              std::to_string(parameters_.size()));
    }
    decay_ = -parameters_[20];
    factor_ = std::pow(0.9, 1.0 / decay_) - 1.0;
}

AnkiScheduler::AnkiScheduler(const SchedulerConfig& config)
    : AnkiScheduler(config.parameters, config.desiredRetention, config.learningSteps, config.relearningSteps,
                    config.maximumInterval) {}

std::optional<std::vector<double>>
AnkiScheduler::parametersFromStored(std::span<const std::vector<double>> stored) {
    const auto first =
        std::find_if(stored.begin(), stored.end(), [](const auto& list) { return !list.empty(); });
    if (first == stored.end()) return std::nullopt;
    std::vector<double> w = *first;
    for (double v : w) {
        if (std::isnan(v) || std::isinf(v) || v < 0.0) return std::nullopt;
    }
    if (w.size() == 17) {
        const double w5 = w[5];
        w[4] = w[4] + 2.0 * w5;
        w[5] = std::log(3.0 * w5 + 1.0) / 3.0;
        w[6] = w[6] + 0.5;
        w.insert(w.end(), {0.0, 0.0, 0.0, 0.5});
    } else if (w.size() == 19) {
        w.insert(w.end(), {0.0, 0.5});
    } else if (w.size() != 21) {
        return std::nullopt;
    }
    if (!(w[20] > 0.0)) return std::nullopt;
    return w;
}

double AnkiScheduler::interval(double stability) const {
    return stability / factor_ * (std::pow(desiredRetention, 1.0 / decay_) - 1.0);
}

AnkiScheduler::Memory AnkiScheduler::memory(FSRSRating rating, const FSRSCard* card,
                                            std::int64_t elapsedDays) const {
    const auto& w = parameters_;
    const int g = rawValue(rating);
    if (card == nullptr || !card->stability || !card->difficulty) {
        return {std::clamp(w[static_cast<std::size_t>(g - 1)], stabilityFloor, stabilityCeiling),
                std::clamp(w[4] - std::exp(w[5] * (g - 1)) + 1.0, 1.0, 10.0)};
    }
    const double s = std::clamp(*card->stability, stabilityFloor, stabilityCeiling);
    const double d = std::clamp(*card->difficulty, 1.0, 10.0);
    const double rel = static_cast<double>(g - 3);

    double next;
    if (elapsedDays == 0) {
        double sinc = std::exp(w[17] * (rel + w[18])) * std::pow(s, -w[19]);
        if (sinc <= 1.0 && g > 1) sinc = 1.0;
        next = s * sinc;
    } else {
        const double t = static_cast<double>(elapsedDays);
        const double r = std::pow((t / s) * factor_ + 1.0, decay_);
        if (rating == FSRSRating::again) {
            const double longTerm = ((w[11] * std::pow(d, -w[12])) * (std::pow(s + 1.0, w[13]) - 1.0)) *
                                    std::exp((1.0 - r) * w[14]);
            const double shortTerm = s / std::exp(w[17] * w[18]);
            next = shortTerm < longTerm ? shortTerm : longTerm;
        } else {
            const double hard = g == 2 ? w[15] : 1.0;
            const double easy = g == 4 ? w[16] : 1.0;
            next = s * (1.0 + easy * (hard * (((11.0 - d) * std::exp(w[8])) * std::pow(s, -w[9]) *
                                              (std::exp((1.0 - r) * w[10]) - 1.0))));
        }
    }
    const double d1 = d + ((10.0 - d) * (rel * w[6])) / -9.0;
    const double d2 = d1 + w[7] * ((w[4] - std::exp(3.0 * w[5]) + 1.0) - d1);
    return {std::clamp(next, stabilityFloor, stabilityCeiling), std::clamp(d2, 1.0, 10.0)};
}

AnkiScheduler::FuzzBounds AnkiScheduler::fuzzRange(float interval, float minimum, float maximum) {
    minimum = std::min(minimum, maximum);
    const float x = std::min(std::max(interval, minimum), maximum);
    float delta;
    if (x < 2.5f) {
        delta = 0.0f;
    } else if (x <= 7.0f) {
        delta = 1.0f + 0.15f * (x - 2.5f);
    } else {
        // The first band is complete here: its 1 + 0.15 x 4.5 is taken as 1.675.
        delta = 1.675f + 0.1f * (std::min(x, 20.0f) - 7.0f) + 0.05f * std::max(x - 20.0f, 0.0f);
    }
    float lower = std::max(std::round(x - delta), 0.0f);
    float upper = std::max(std::round(x + delta), 0.0f);
    lower = std::min(std::max(lower, minimum), maximum);
    const float upperRaised = std::max(upper, minimum);
    upper = std::min(upperRaised, maximum);
    if (upper == lower && upper >= 3.0f && upperRaised < maximum) upper = lower + 1.0f;
    return {truncated(lower), truncated(upper)};
}

std::int64_t AnkiScheduler::keeping(double interval, std::int64_t cur) const {
    const float r = std::max(std::round(static_cast<float>(interval)), 0.0f);
    const FuzzBounds bounds =
        fuzzRange(static_cast<float>(interval), 1.0f, static_cast<float>(maximumInterval));
    if (static_cast<float>(cur) < r) return cur + 1;
    if (bounds.upper < cur) return 0;
    return cur;
}

std::int64_t AnkiScheduler::fuzzed(double interval, std::int64_t atLeast, const Moment& moment) const {
    return fuzzedWith(interval, atLeast, moment, primedGenerator(moment.seed));
}

std::int64_t AnkiScheduler::fuzzedWith(double interval, std::int64_t atLeast, const Moment& moment,
                                       const AnkiRandom& fresh) const {
    const std::int64_t maximum = std::max<std::int64_t>(maximumInterval, 1);
    const std::int64_t minimum = std::min(std::max<std::int64_t>(atLeast, 1), maximum);
    const float x = static_cast<float>(interval);
    const auto minimumF = static_cast<float>(minimum);
    const auto maximumF = static_cast<float>(maximum);

    const bool balanced = std::trunc(std::max(x, 0.0f)) <= 90.0f && minimum <= 90;
    if (!moment.load && balanced && moment.unbalanced) moment.unbalanced();
    if (moment.load && balanced) {
        const FuzzBounds bounds = fuzzRange(x, minimumF, maximumF);
        std::array<float, maxBalancedDays> weights{};
        std::size_t count = 0;
        for (std::int64_t d = bounds.lower; d <= bounds.upper; ++d) {
            assert(count < weights.size());
            const std::int64_t c = moment.load(d);
            if (c < 1) {
                weights[count++] = 1.0f;
            } else {
                const float inverseDay = 1.0f / static_cast<float>(d);
                weights[count++] =
                    (inverseDay * (inverseDay * inverseDay)) * std::pow(1.0f / static_cast<float>(c), 2.15f);
            }
        }
        AnkiRandom random = fresh;
        if (const auto k = random.weightedIndex(std::span<const float>(weights.data(), count))) {
            return bounds.lower + static_cast<std::int64_t>(*k);
        }
    }

    const FuzzBounds bounds = fuzzRange(x, minimumF, maximumF);
    AnkiRandom random = fresh;
    const float u = random.unitFloat();
    return truncated(std::floor(u * static_cast<float>(bounds.upper - bounds.lower + 1) +
                                static_cast<float>(bounds.lower)));
}

std::optional<std::int64_t> AnkiScheduler::hardDelay(std::span<const double> steps, std::int64_t index) {
    if (steps.empty()) return std::nullopt;
    const auto n = static_cast<std::int64_t>(steps.size());
    const std::int64_t b = truncated(steps[static_cast<std::size_t>(std::min(index, n - 1))]);
    if (index != 0) return b;
    std::int64_t d;
    if (n == 1) {
        d = std::min(b + wholeSecondsPerDay, 3 * b / 2);
    } else {
        d = (b + truncated(steps[1])) / 2;
    }
    if (d > wholeSecondsPerDay) {
        d = truncated(std::round(static_cast<float>(d) / 86400.0f)) * wholeSecondsPerDay;
    }
    return d;
}

std::int64_t AnkiScheduler::learningFuzz(std::int64_t delaySeconds, std::uint64_t seed) {
    const auto c = static_cast<std::uint32_t>(std::clamp<std::int64_t>(delaySeconds, 0, 4294967295));
    const auto spread =
        static_cast<std::uint32_t>(std::floor(std::min(static_cast<float>(c) / 4.0f, 300.0f)));
    const std::uint32_t top = c + spread; // wraps near the top of the range
    if (c >= top) return delaySeconds;
    AnkiRandom random(seed);
    return random.uniform(c, top);
}

std::array<AnkiScheduler::Outcome, 4> AnkiScheduler::outcomes(const FSRSCard& card,
                                                              const Moment& moment) const {
    return outcomesFor(card, moment, std::nullopt);
}

std::array<AnkiScheduler::Outcome, 4> AnkiScheduler::outcomesFor(const FSRSCard& card, const Moment& moment,
                                                                 std::optional<FSRSRating> only) const {
    // A grade's outcome is made when it is asked for or a later one is bounded by it.
    const auto needs = [&](FSRSRating rating) { return !only || *only == rating; };
    const auto needsFrom = [&](FSRSRating rating) { return !only || rawValue(*only) >= rawValue(rating); };
    const bool hasMemory = card.stability && card.difficulty;
    const std::int64_t elapsed = elapsedDays(card, moment);
    const AnkiRandom fresh = primedGenerator(moment.seed);
    const auto fuzz = [&](double interval, std::int64_t atLeast) {
        return fuzzedWith(interval, atLeast, moment, fresh);
    };
    std::array<Memory, 4> memories;
    std::array<double, 4> ideal;
    for (int g = 1; g <= 4; ++g) {
        memories[g - 1] = memory(static_cast<FSRSRating>(g), &card, elapsed);
        ideal[g - 1] = interval(memories[g - 1].stability);
    }
    const auto& w = parameters_;
    const bool shortTermWeights = w[17] > 0.0 && w[18] > 0.0;
    const auto roundedDays = [](double days) { return std::max(std::round(days), 1.0); };
    const auto subDaySeconds = [&](int k) { return truncated(static_cast<float>(ideal[k]) * 86400.0f); };
    const auto step = [&](FSRSState state, std::int64_t index, std::int64_t seconds, int k) -> Outcome {
        return Step{state, index, seconds, memories[k].stability, memories[k].difficulty};
    };
    const auto review = [&](std::int64_t days, int k) -> Outcome {
        return Review{days, memories[k].stability, memories[k].difficulty};
    };

    if (hasMemory && card.state == FSRSState::review) {
        const std::int64_t cur =
            std::max<std::int64_t>(moment.day(card.due) - moment.day(card.lastReview.value_or(card.due)), 0);
        const bool subDay = shortTermWeights && relearningSteps.empty() && ideal[0] < 0.5;
        Outcome again = !relearningSteps.empty()
                            ? step(FSRSState::relearning, 0, truncated(relearningSteps[0]), 0)
                        : subDay ? step(FSRSState::relearning, 0, subDaySeconds(0), 0)
                                 : review(truncated(roundedDays(ideal[0])), 0);
        std::array<Outcome, 4> all{again, Review{}, Review{}, Review{}};
        if (!needsFrom(FSRSRating::hard)) return all;
        const std::int64_t h = fuzz(ideal[1], std::max<std::int64_t>(keeping(ideal[1], cur), 1));
        all[1] = review(h, 1);
        if (!needsFrom(FSRSRating::good)) return all;
        const std::int64_t g = fuzz(ideal[2], std::max(keeping(ideal[2], cur), h + 1));
        all[2] = review(g, 2);
        if (!needsFrom(FSRSRating::easy)) return all;
        all[3] = review(fuzz(ideal[3], std::max(keeping(ideal[3], cur), g + 1)), 3);
        return all;
    }

    // Steps: a card without memory is new, at the first learning step whatever its state.
    const bool relearning = hasMemory && card.state == FSRSState::relearning;
    const FSRSState state = relearning ? FSRSState::relearning : FSRSState::learning;
    const std::vector<double>& steps = relearning ? relearningSteps : learningSteps;
    const auto n = static_cast<std::int64_t>(steps.size());
    std::int64_t i = 0;
    if (hasMemory && card.step && n > 0) i = std::clamp<std::int64_t>(*card.step, 0, n - 1);
    const auto subDay = [&](int k) { return shortTermWeights && n == 0 && ideal[k] < 0.5; };

    std::array<Outcome, 4> all{Review{}, Review{}, Review{}, Review{}};
    if (needs(FSRSRating::again))
        all[0] = n > 0       ? step(state, 0, truncated(steps[0]), 0)
                 : subDay(0) ? step(state, 0, subDaySeconds(0), 0)
                             : review(fuzz(roundedDays(ideal[0]), 1), 0);
    if (needs(FSRSRating::hard))
        all[1] = n > 0       ? step(state, i, *hardDelay(steps, i), 1)
                 : subDay(1) ? step(state, i, subDaySeconds(1), 1)
                             : review(fuzz(roundedDays(ideal[1]), 1), 1);
    if (needs(FSRSRating::good))
        all[2] = i + 1 < n   ? step(state, i + 1, truncated(steps[static_cast<std::size_t>(i + 1)]), 2)
                 : subDay(2) ? step(state, i, subDaySeconds(2), 2)
                             : review(fuzz(roundedDays(ideal[2]), 1), 2);
    if (needs(FSRSRating::easy)) {
        const std::int64_t goodDays = fuzz(ideal[2], 1);
        all[3] = review(fuzz(roundedDays(ideal[3]), goodDays + 1), 3);
    }
    return all;
}

FSRSCard AnkiScheduler::apply(const Outcome& outcome, const Moment& moment) const {
    if (const auto* r = std::get_if<Review>(&outcome)) {
        return FSRSCard(FSRSState::review, std::nullopt, r->stability, r->difficulty,
                        moment.now + static_cast<double>(r->days) * secondsPerDay, moment.now);
    }
    const auto& s = std::get<Step>(outcome);
    const std::int64_t left = secondsLeftToday(moment);
    double due;
    if (s.seconds < left) {
        due = moment.now + static_cast<double>(learningFuzz(s.seconds, moment.seed));
    } else {
        // Past the day boundary: the start of that later day, unspread.
        due = moment.nextDayAt +
              static_cast<double>((s.seconds - left) / wholeSecondsPerDay * wholeSecondsPerDay);
    }
    return FSRSCard(s.state, s.index, s.stability, s.difficulty, due, moment.now);
}

FSRSCard AnkiScheduler::answer(const FSRSCard& card, FSRSRating rating, const Moment& moment) const {
    return apply(outcomesFor(card, moment, rating)[static_cast<std::size_t>(rawValue(rating) - 1)], moment);
}

std::array<double, 4> AnkiScheduler::nominalSeconds(const FSRSCard& card, const Moment& moment) const {
    const std::int64_t left = secondsLeftToday(moment);
    const std::array<Outcome, 4> all = outcomes(card, moment);
    std::array<double, 4> seconds{};
    for (std::size_t k = 0; k < 4; ++k) {
        if (const auto* r = std::get_if<Review>(&all[k])) {
            seconds[k] = static_cast<double>(r->days) * secondsPerDay;
        } else {
            const std::int64_t s = std::get<Step>(all[k]).seconds;
            seconds[k] =
                s < left ? static_cast<double>(s)
                         : static_cast<double>(((s - left) / wholeSecondsPerDay + 1) * wholeSecondsPerDay);
        }
    }
    return seconds;
}

} // namespace fsrs
